/*
 * Finds the directories that may hold kioslaverc and folds the "Proxy Settings" lines of each file
 * into one KioslavercGroup. kioslaverc_dirs lists the directories highest priority first, and
 * scan_kioslaverc walks them in reverse, so later files override earlier ones through
 * KioslavercGroup::insert. Each file passes a UTF-8 check and ini_refusal before scan_text parses
 * it line by line with parse_header. KioslavercScan carries the state shared across files: the
 * group with its sealed flag, the count of files read and whether the group header appeared. A
 * file lock marker stops the walk.
 */
#include "sys/linux/kde.h"

#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "sys/linux/ini_check.h"
#include "sys/linux/kconfig_escape.h"
#include "sys/linux/regular_file.h"
#include "util/unicode.h"

namespace corvane {
namespace {

constexpr std::string_view kProxySettings = "Proxy Settings";
constexpr std::string_view kDefaultConfigDir = "/etc/xdg";
// Joins the segments of a group name such as "[a][b]".
constexpr char kGroupSeparator = '\x1d';

constexpr bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// An absolute path reduced to the components that count for equality: "." and the
// empty components of repeated or trailing separators are dropped. No component holds a
// '/', so two paths are equal exactly when their reduced forms are.
std::string reduced_path(std::string_view path) {
  std::string out;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    // Example: "/etc//xdg/./" reduces to "/etc/xdg".
    if (!part.empty() && part != ".") {
      out += '/';
      out += part;
    }
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

std::string join(std::string_view dir, std::string_view name) {
  std::string out(dir);
  // A '/' is added only when `dir` lacks one, so an empty `dir` gives "/name".
  if (!out.ends_with('/')) out += '/';
  out += name;
  return out;
}

std::optional<std::string> user_config_dir(const SystemEnv& env) {
  // A relative or empty XDG_CONFIG_HOME is ignored in favour of HOME.
  if (auto xdg = env.get("XDG_CONFIG_HOME"); xdg && xdg->starts_with('/')) return std::move(*xdg);
  const auto home = env.get("HOME");
  if (!home || home->empty()) return std::nullopt;
  std::string dir = join(*home, ".config");
  // A relative HOME gives a relative directory, which is refused, so the user entry is always
  // absolute.
  if (!dir.starts_with('/')) return std::nullopt;
  return dir;
}

// A path may hold any bytes; error messages show it as UTF-8, with bytes that are not UTF-8
// replaced.
std::string shown_path(std::string_view path) { return unicode::to_valid_utf8_lossy(path); }

// What one header line does.
struct Header {
  // `malformed` means no closing ']' or a trailing "]["; `name` is the segments joined by
  // kGroupSeparator; `file_marker` is "[$i]" as the whole header; `group_marker` is "[$i]" as the
  // last segment after a name.
  bool malformed = false;
  std::string name;
  bool file_marker = false;
  bool group_marker = false;
};

// `line` is trimmed and begins with '['.
Header parse_header(std::string_view line) {
  // Example: "[Proxy Settings][$i]" yields the name "Proxy Settings" with group_marker set, while
  // "[$i]" alone yields file_marker with an empty name.
  Header h;
  std::size_t start = 1;
  for (;;) {
    const auto close = line.find(']', start);
    if (close == std::string_view::npos) {
      h.malformed = true;
      return h;
    }
    const std::string_view segment = line.substr(start, close - start);
    // "$i" is a marker only as the final segment. Anywhere else it becomes part of the name.
    if (segment == "$i" && close + 1 == line.size()) {
      (h.name.empty() ? h.file_marker : h.group_marker) = true;
      return h;
    }
    if (!h.name.empty()) h.name += kGroupSeparator;
    // Only a segment that holds a backslash is trimmed and unescaped. Every other segment is kept
    // verbatim, blanks included.
    if (segment.find('\\') != std::string_view::npos) {
      h.name += unescape_kconfig_value(trim(segment));
    } else {
      h.name += segment;
    }
    // Text after ']' that does not start with '[' is ignored, so "[a]x" names the group "a".
    if (close + 1 < line.size() && line[close + 1] == '[') {
      if (close + 2 == line.size()) {
        h.malformed = true;
        return h;
      }
      start = close + 2;
      continue;
    }
    return h;
  }
}

// `group_seen` means a well-formed "Proxy Settings" header appeared; `file_marker` means a header
// consisting of "[$i]" appeared.
struct FileOutcome {
  bool group_seen = false;
  bool file_marker = false;
};

// Merges the "Proxy Settings" lines of one file's text into `group`.
FileOutcome scan_text(std::string_view text, KioslavercGroup& group) {
  // in_group tracks whether the current header is "Proxy Settings". file_locked, once set by
  // "[$i]", locks every later group of this file. cur_lock is the lock passed to insert for the
  // current key lines.
  FileOutcome out;
  bool in_group = false;
  bool file_locked = false;
  bool cur_lock = false;
  bool saw_locked_group = false;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    const std::string_view line = trim(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    // Lines are trimmed of blanks, and empty lines and '#' comments are skipped before header
    // detection.
    if (line.empty() || line.front() == '#') continue;

    if (line.front() == '[') {
      const Header h = parse_header(line);
      if (h.malformed) {
        // A malformed header keeps the current group but drops a group-level lock, keeping only
        // the file lock.
        cur_lock = in_group && file_locked;
        continue;
      }
      file_locked = file_locked || h.file_marker;
      // The name is compared exactly, so "[Proxy Settings][x]" or a differently cased name is
      // another group.
      in_group = h.name == kProxySettings;
      cur_lock = in_group && (file_locked || h.group_marker);
      saw_locked_group = saw_locked_group || cur_lock;
      out.group_seen = out.group_seen || in_group;
      continue;
    }

    // After an earlier file sealed the group, key lines are ignored. Headers are still parsed so
    // that the markers and group_seen are reported.
    if (group.sealed || !in_group) continue;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) {
      // A line without '=' matters only when it deletes the key with the 'd' flag, as in
      // "httpProxy[$d]".
      if (kconfig_key_has_flag(line, 'd')) group.insert(line, std::nullopt, cur_lock);
      continue;
    }
    // The key is passed raw with its flags, and the value is trimmed and then unescaped. Example:
    // "httpProxy[$e]= $HOME " stores "$HOME" with expand set.
    group.insert(line.substr(0, eq), unescape_kconfig_value(trim(line.substr(eq + 1))), cur_lock);
  }
  // Sealing happens after the whole file, so the lines of the locking file itself still merge.
  if (saw_locked_group) group.sealed = true;
  out.file_marker = file_locked;
  return out;
}

}  // namespace

// Example: "/etc/xdg::rel:/opt/x/" gives "/etc/xdg" and "/opt/x/"; the trailing slash is kept.
std::vector<std::string> split_absolute_dirs(std::string_view text) {
  std::vector<std::string> dirs;
  for (;;) {
    const auto colon = text.find(':');
    const std::string_view piece = text.substr(0, colon);
    if (piece.starts_with('/')) dirs.emplace_back(piece);
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
  }
  return dirs;
}

std::vector<std::string> kioslaverc_dirs(const SystemEnv& env) {
  std::vector<std::string> dirs;
  if (auto user = user_config_dir(env)) dirs.push_back(std::move(*user));

  // An unset or empty XDG_CONFIG_DIRS means "/etc/xdg". A value with no absolute piece also falls
  // back to it.
  auto config_dirs = env.get("XDG_CONFIG_DIRS");
  std::vector<std::string> system =
      split_absolute_dirs(config_dirs && !config_dirs->empty() ? std::string_view(*config_dirs) : kDefaultConfigDir);
  if (system.empty()) system.emplace_back(kDefaultConfigDir);

  std::vector<std::string> seen;
  // The user directory seeds `seen` first, so it wins. Duplicates are found on reduced forms:
  // "/etc/xdg/" is dropped when "/etc/xdg" is already listed.
  for (const auto& d : dirs) seen.push_back(reduced_path(d));
  for (auto& dir : system) {
    std::string reduced = reduced_path(dir);
    bool duplicate = false;
    for (const auto& r : seen) duplicate = duplicate || r == reduced;
    if (duplicate) continue;
    dirs.push_back(std::move(dir));
    seen.push_back(std::move(reduced));
  }
  return dirs;
}

std::expected<bool, Error> scan_kioslaverc_file(KioslavercScan& scan, std::string_view path,
                                                std::string_view bytes) {
  // Both checks run before `scan` is touched, so a refused file leaves the scan as it was.
  if (!unicode::is_valid_utf8(bytes))
    return std::unexpected(Error::io("reading " + shown_path(path), std::make_error_code(std::errc::illegal_byte_sequence),
                                     "stream did not contain valid UTF-8"));
  if (auto refusal = ini_refusal(bytes))
    return std::unexpected(Error::io("parsing " + shown_path(path), std::make_error_code(std::errc::invalid_argument),
                                     std::move(*refusal)));
  const FileOutcome file = scan_text(bytes, scan.group);
  // A file is counted only after both checks pass, so files_read counts accepted files.
  ++scan.files_read;
  scan.group_seen = scan.group_seen || file.group_seen;
  return file.file_marker;
}

std::expected<KioslavercScan, Error> scan_kioslaverc_texts(std::span<const KioslavercText> files) {
  KioslavercScan scan;
  for (const auto& f : files) {
    // The order matches scan_kioslaverc: a lock marker stops the loop, and an error aborts it.
    auto stop = scan_kioslaverc_file(scan, f.path, f.bytes);
    if (!stop) return std::unexpected(std::move(stop.error()));
    if (*stop) break;
  }
  return scan;
}

std::expected<KioslavercScan, Error> scan_kioslaverc(const SystemEnv& env) {
  const std::vector<std::string> dirs = kioslaverc_dirs(env);
  KioslavercScan scan;
  // The walk starts from the lowest priority, the last system directory, and reads the user
  // directory last, so each later file can override through insert.
  for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) {
    const std::string path = join(*it, "kioslaverc");
    auto bytes = read_regular_file(path);
    if (!bytes) {
      // Only a missing file is skipped; any other read error aborts the whole scan.
      if (is_missing_file(bytes.error())) continue;
      return std::unexpected(Error::io("reading " + shown_path(path), bytes.error()));
    }
    auto stop = scan_kioslaverc_file(scan, path, *bytes);
    if (!stop) return std::unexpected(std::move(stop.error()));
    // A file lock marker stops the walk before the higher-priority files, so their settings never
    // apply.
    if (*stop) break;
  }
  return scan;
}

}  // namespace corvane
