/*
 * Parses KConfig key flags and merges key lines into KioslavercGroup. kconfig_map_key and
 * kconfig_key_flags split one raw key into its map key and its flag text. insert uses both to
 * replace or add an entry, unless an immutable entry already holds the key.
 */
#include "sys/linux/kioslaverc_group.h"

#include <utility>

namespace corvane {
namespace {

constexpr bool is_kconfig_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

}  // namespace

std::string_view kconfig_key_flags(std::string_view raw_key) {
  const auto open = raw_key.find("[$");
  if (open == std::string_view::npos) return {};
  // Example: "httpProxy[$ie]" gives the flags "ie", while "a[$i" gives none.
  const auto close = raw_key.find(']', open + 2);
  if (close == std::string_view::npos) return {};
  return raw_key.substr(open + 2, close - open - 2);
}

std::string_view kconfig_map_key(std::string_view raw_key) {
  while (!raw_key.empty() && is_kconfig_blank(raw_key.front())) raw_key.remove_prefix(1);
  while (!raw_key.empty() && is_kconfig_blank(raw_key.back())) raw_key.remove_suffix(1);
  // Flags are cut only when the key ends with ']', so "key[$i]x" keeps its whole text as the map
  // key.
  if (raw_key.ends_with(']')) {
    const auto open = raw_key.find("[$");
    if (open != std::string_view::npos) raw_key = raw_key.substr(0, open);
  }
  return raw_key;
}

bool kconfig_key_has_flag(std::string_view raw_key, char flag) {
  return kconfig_key_flags(raw_key).find(flag) != std::string_view::npos;
}

void KioslavercGroup::insert(std::string_view raw_key, std::optional<std::string> value, bool lock) {
  const std::string_view key = kconfig_map_key(raw_key);
  auto it = entries.find(key);
  // An immutable entry blocks every later insert, deletions included.
  if (it != entries.end() && it->second.immutable) return;

  const std::string_view flags = kconfig_key_flags(raw_key);
  const auto d = flags.find('d');
  const auto i = flags.find('i');
  const bool deleted = d != std::string_view::npos;
  KioslavercEntry entry;
  if (!deleted) entry.value = std::move(value);
  // An 'i' before the 'd' keeps a deleted entry immutable, so "[$id]" deletes and locks while
  // "[$di]" deletes without locking; `lock` comes from a group or file marker.
  entry.immutable = lock || (i != std::string_view::npos && (!deleted || i < d));
  entry.expand = flags.find('e') != std::string_view::npos;

  if (it != entries.end()) {
    // Replacement resets every field, so a later line without 'e' clears expand.
    it->second = std::move(entry);
  } else {
    entries.emplace(std::string(key), std::move(entry));
  }
}

const KioslavercEntry* KioslavercGroup::find(std::string_view map_key) const {
  const auto it = entries.find(map_key);
  return it == entries.end() ? nullptr : &it->second;
}

}  // namespace corvane
