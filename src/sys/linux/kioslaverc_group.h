// The keys of the kioslaverc group "Proxy Settings" merged across files by the KDE
// configuration rules: later lines and files override earlier ones unless an entry is
// immutable, and a key may carry flags in a suffix that begins with "[$".
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace corvane {

// One merged key.
struct KioslavercEntry {
  std::optional<std::string> value;  // none when the key was deleted (flag 'd')
  bool immutable = false;            // never replaced again, by this file or a later one
  bool expand = false;               // flag 'e': the value asks for $VARIABLE expansion

  friend bool operator==(const KioslavercEntry&, const KioslavercEntry&) = default;
};

struct KioslavercGroup {
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Entries = std::unordered_map<std::string, KioslavercEntry, KeyHash, std::equal_to<>>;

  // By map key, exact and case-sensitive.
  Entries entries;
  // Set after a file that locked the group; every key line of later files is ignored then.
  bool sealed = false;

  // Merges one key line: `raw_key` as written (flags included), the value (none for a
  // line without '='), and whether the line stands under a lock. An immutable entry
  // under the same map key stays as it is.
  void insert(std::string_view raw_key, std::optional<std::string> value, bool lock);

  // The entry under `map_key`, or null.
  const KioslavercEntry* find(std::string_view map_key) const;

  friend bool operator==(const KioslavercGroup&, const KioslavercGroup&) = default;
};

// The text between the first "[$" of the key and the next ']' after it; empty when the
// key holds no "[$" or no ']' after it.
std::string_view kconfig_key_flags(std::string_view raw_key);

// The key with ASCII white space (not vertical tab) removed at both ends, then, when it
// ends with ']' and holds "[$", cut before its first "[$". A locale suffix such as "[de]"
// stays: "httpProxy[de]" is a key of its own.
std::string_view kconfig_map_key(std::string_view raw_key);

// Whether the key's flags hold `flag`.
bool kconfig_key_has_flag(std::string_view raw_key, char flag);

}  // namespace corvane
