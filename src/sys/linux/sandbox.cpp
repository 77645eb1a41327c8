/*
 * Detects the sandbox and the desktop from files and environment variables, and names them for
 * messages and debug output. Any .flatpak-info under the root that is not reported missing means a
 * Flatpak. Its keyfile text is parsed strictly to learn whether the dconf bus name may be talked
 * to. Otherwise SNAP leads to a snap.yaml, whose confinement line decides. The desktop comes from
 * the colon-separated XDG_CURRENT_DESKTOP list, then from DESKTOP_SESSION and two presence-only
 * variables.
 */
#include "sys/linux/sandbox.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "sys/linux/regular_file.h"
#include "util/debug.h"
#include "util/unicode.h"

namespace corvane {
namespace {

// The well-known bus name under which the dconf service owns the session bus.
constexpr std::string_view kDconfBusName = "ca.desrt.dconf";
// The group of .flatpak-info whose keys are bus names with their permissions.
constexpr std::string_view kSessionBusPolicy = "Session Bus Policy";

// Space, tab, line feed, form feed, carriage return.
constexpr bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::string_view trim_start(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  return s;
}
std::string_view trim_end(std::string_view s) {
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// Calls `each` with every line of `text`: split at '\n', a '\r' before the '\n' removed;
// a last line without '\n' keeps its '\r'. `each` returns false to stop.
template <class F>
void for_each_line(std::string_view text, F each) {
  // Example: "a\r\nb\r" yields "a" and then "b\r"; empty text makes no call, and text ending in
  // '\n' gives no trailing empty line.
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl == std::string_view::npos) {
      text = {};
    } else {
      text.remove_prefix(nl + 1);
      if (line.ends_with('\r')) line.remove_suffix(1);
    }
    if (!each(line)) return;
  }
}

bool valid_group_name(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const auto b = static_cast<unsigned char>(c);
    // Control bytes, DEL and '[' reject a name; ']' cannot appear because the name ends at the
    // first ']'.
    if (b < 0x20 || b == 0x7F || c == '[') return false;
  }
  return true;
}

std::optional<std::string> read_utf8_file(const std::string& path, bool& missing) {
  auto bytes = read_regular_file(path);
  // missing is true only for ENOENT or ENOTDIR; an unreadable file, or one that is not valid
  // UTF-8, gives nullopt with missing false.
  missing = !bytes && is_missing_file(bytes.error());
  if (!bytes || !unicode::is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

// Invalid bytes are replaced rather than rejected, and an absent value gives an empty string.
std::string text_of(std::optional<std::string> bytes) { return bytes ? unicode::to_valid_utf8_lossy(*bytes) : ""; }

}  // namespace

std::string_view display_name(const Sandbox& s) {
  if (std::holds_alternative<Sandbox::Flatpak>(s.value)) return "Flatpak";
  if (std::holds_alternative<Sandbox::Snap>(s.value)) return "Snap";
  return "unsandboxed";
}

std::string debug_string(const Sandbox& s) {
  if (const auto* f = std::get_if<Sandbox::Flatpak>(&s.value))
    return debug::record("Flatpak", {{"dconf_talk", debug::boolean(f->dconf_talk)}});
  if (std::holds_alternative<Sandbox::Snap>(s.value)) return "Snap";
  return "Unsandboxed";
}

std::string_view debug_name(Desktop d) {
  switch (d) {
    case Desktop::Gnome: return "Gnome";
    case Desktop::Kde: return "Kde";
    case Desktop::Other: return "Other";
  }
  // Reached only for a value outside the three enumerators.
  return "Other";
}

namespace sandbox_detail {

bool flatpak_info_grants_dconf(std::string_view text) {
  bool grant = false;
  bool broken = false;
  bool have_group = false;
  bool in_policy = false;
  // A malformed line stops the scan and makes the answer false, even if a grant was already seen.
  for_each_line(text, [&](std::string_view line) {
    const std::string_view rest = trim_start(line);
    if (rest.empty() || rest.front() == '#') return true;
    if (rest.front() == '[') {
      const auto close = rest.find(']');
      // !(broken = true) sets broken and returns false, which ends for_each_line.
      if (close == std::string_view::npos) return !(broken = true);
      const std::string_view name = rest.substr(1, close - 1);
      if (!valid_group_name(name)) return !(broken = true);
      for (const char c : rest.substr(close + 1))
        if (c != ' ' && c != '\t') return !(broken = true);
      have_group = true;
      in_policy = name == kSessionBusPolicy;
      return true;
    }
    const auto eq = rest.find('=');
    if (eq == std::string_view::npos) return !(broken = true);
    const std::string_view key = trim_end(rest.substr(0, eq));
    // A key before any group header counts as malformed.
    if (key.empty() || key.find_first_of("[]") != std::string_view::npos || !have_group) return !(broken = true);
    // A later line for the same key overrides an earlier one, so "talk" followed by "none" gives
    // false.
    if (in_policy && key == kDconfBusName) grant = trim_start(rest.substr(eq + 1)) == "talk";
    return true;
  });
  return grant && !broken;
}

bool snap_yaml_confines(std::string_view text) {
  constexpr std::string_view kConfinement = "confinement:";
  // With no confinement line the snap counts as confined. Only the first such line, starting at
  // column 0, is read, and only "classic" lifts the confinement.
  bool confines = true;
  for_each_line(text, [&](std::string_view line) {
    if (!line.starts_with(kConfinement)) return true;
    confines = trim_end(trim_start(line.substr(kConfinement.size()))) != "classic";
    return false;
  });
  return confines;
}

std::string snap_yaml_path(std::string_view snap) {
  std::string path(snap);
  // SNAP "/snap/x/1" gives "/snap/x/1/meta/snap.yaml"; an empty SNAP gives the relative
  // "meta/snap.yaml".
  if (!path.empty() && !path.ends_with('/')) path += '/';
  path += "meta/snap.yaml";
  return path;
}

Sandbox detect_sandbox_under(std::string_view root, const SystemEnv& env) {
  std::string info_path(root);
  if (!info_path.ends_with('/')) info_path += '/';
  info_path += ".flatpak-info";

  bool missing = false;
  const auto info = read_utf8_file(info_path, missing);
  // A .flatpak-info that exists but is unreadable or not UTF-8 still marks a Flatpak, only without
  // dconf access.
  if (!missing) return Sandbox::flatpak(info && flatpak_info_grants_dconf(*info));

  const auto snap = env.get("SNAP");
  if (!snap) return Sandbox::unsandboxed();
  const auto yaml = read_utf8_file(snap_yaml_path(*snap), missing);
  // A missing or unusable snap.yaml means no snap sandbox.
  if (!yaml) return Sandbox::unsandboxed();
  return snap_yaml_confines(*yaml) ? Sandbox::snap() : Sandbox::unsandboxed();
}

}  // namespace sandbox_detail

Sandbox detect_sandbox(const SystemEnv& env) { return sandbox_detail::detect_sandbox_under("/", env); }

Desktop detect_desktop(const SystemEnv& env) {
  if (const auto raw = env.get("XDG_CURRENT_DESKTOP")) {
    const std::string value = unicode::to_valid_utf8_lossy(*raw);
    bool gnome = false;
    std::string_view rest = value;
    for (;;) {
      const auto colon = rest.find(':');
      // Each piece is trimmed and lowercased, so " KDE :GNOME" returns Kde at its first piece; a
      // KDE piece anywhere wins over GNOME-family pieces before it.
      const std::string piece = unicode::ascii_lower(unicode::trim_white_space(rest.substr(0, colon)));
      if (piece == "kde" || piece == "plasma") return Desktop::Kde;
      static constexpr std::array<std::string_view, 8> kGnomeFamily = {
          "gnome", "gnome-classic", "gnome-flashback", "unity", "x-cinnamon", "cinnamon", "pantheon", "mate"};
      for (const auto name : kGnomeFamily) gnome = gnome || piece == name;
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
    if (gnome) return Desktop::Gnome;
    // A non-blank value that names neither family is Other, with no fallback consulted; a blank or
    // absent value falls through to DESKTOP_SESSION.
    if (!unicode::trim_white_space(value).empty()) return Desktop::Other;
  }
  const std::string session =
      unicode::ascii_lower(unicode::trim_white_space(text_of(env.get("DESKTOP_SESSION"))));
  if (session == "kde" || session == "kde4" || session == "kde-plasma") return Desktop::Kde;
  if (session == "gnome" || session == "mate") return Desktop::Gnome;
  // These last two variables are checked only for presence; their values are never read.
  if (env.get("GNOME_DESKTOP_SESSION_ID")) return Desktop::Gnome;
  if (env.get("KDE_FULL_SESSION")) return Desktop::Kde;
  return Desktop::Other;
}

}  // namespace corvane
