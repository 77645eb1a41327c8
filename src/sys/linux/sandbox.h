// Whether the process runs in a Flatpak or Snap sandbox, and which desktop family the
// session belongs to. Both look only at the SystemEnv of the reading (and, for the
// sandbox, at two files); neither fails: every problem is folded into the answer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "system_env.h"

namespace corvane {

struct Sandbox {
  struct Unsandboxed {
    friend bool operator==(const Unsandboxed&, const Unsandboxed&) = default;
  };
  struct Flatpak {
    // The Flatpak's session bus policy lets the process talk to the dconf service.
    bool dconf_talk = false;
    friend bool operator==(const Flatpak&, const Flatpak&) = default;
  };
  struct Snap {
    friend bool operator==(const Snap&, const Snap&) = default;
  };

  std::variant<Unsandboxed, Flatpak, Snap> value;

  static Sandbox unsandboxed() { return Sandbox{Unsandboxed{}}; }
  static Sandbox flatpak(bool dconf_talk) { return Sandbox{Flatpak{dconf_talk}}; }
  static Sandbox snap() { return Sandbox{Snap{}}; }

  friend bool operator==(const Sandbox&, const Sandbox&) = default;
};

// The name an error gives the sandbox: "unsandboxed", "Flatpak" (whatever its grant), "Snap".
std::string_view display_name(const Sandbox& s);
// Unsandboxed, Flatpak { dconf_talk: true }, Snap.
std::string debug_string(const Sandbox& s);

enum class Desktop : std::uint8_t {
  Gnome,  // the GNOME family: its store is GSettings
  Kde,    // the KDE family: its store is kioslaverc
  Other,
};

std::string_view debug_name(Desktop d);  // "Gnome", "Kde", "Other"

// Reads "/.flatpak-info", and inside no Flatpak the Snap's "meta/snap.yaml" under $SNAP.
Sandbox detect_sandbox(const SystemEnv& env);

// From XDG_CURRENT_DESKTOP, DESKTOP_SESSION, GNOME_DESKTOP_SESSION_ID and KDE_FULL_SESSION.
Desktop detect_desktop(const SystemEnv& env);

// The pieces of the sandbox detection, apart for tests.
namespace sandbox_detail {

// detect_sandbox with the Flatpak file looked up as `root` joined with ".flatpak-info";
// detect_sandbox passes "/". Only tests pass another directory.
Sandbox detect_sandbox_under(std::string_view root, const SystemEnv& env);

// The dconf grant of the text of ".flatpak-info": the value of the dconf service's bus
// name in the group "Session Bus Policy" is "talk", and no line breaks the file's rules.
bool flatpak_info_grants_dconf(std::string_view text);

// Whether the text of "meta/snap.yaml" confines the snap (its first "confinement:" line
// is not "classic", or there is none).
bool snap_yaml_confines(std::string_view text);

// $SNAP joined with "meta/snap.yaml": "meta/snap.yaml" for an empty value, no second '/'
// after a value that ends in '/'.
std::string snap_yaml_path(std::string_view snap);

}  // namespace sandbox_detail

}  // namespace corvane
