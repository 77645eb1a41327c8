#include "util/glob.h"

#include <cstring>

namespace corvane {
namespace {

// Leftmost occurrence of `needle` in `hay`, or npos. glibc's memmem runs in linear time
// whatever the inputs, so long star-separated segments cannot make matching quadratic.
std::size_t find_segment(std::string_view hay, std::string_view needle) {
  if (needle.empty()) return 0;
  const void* hit = memmem(hay.data(), hay.size(), needle.data(), needle.size());
  if (hit == nullptr) return std::string_view::npos;
  return static_cast<std::size_t>(static_cast<const char*>(hit) - hay.data());
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) {
  const std::size_t first_star = pattern.find('*');
  if (first_star == std::string_view::npos) return pattern == text;
  const std::size_t last_star = pattern.rfind('*');

  const std::string_view prefix = pattern.substr(0, first_star);
  const std::string_view suffix = pattern.substr(last_star + 1);
  // Empty when the pattern holds a single '*'.
  std::string_view middle =
      last_star > first_star ? pattern.substr(first_star + 1, last_star - first_star - 1) : std::string_view{};

  if (!text.starts_with(prefix)) return false;
  std::string_view rest = text.substr(prefix.size());

  // Each segment takes its leftmost place: with '*' as the only wildcard, an earlier
  // place never leaves less room for what follows than a later one.
  while (!middle.empty()) {
    const std::size_t star = middle.find('*');
    const std::string_view segment = middle.substr(0, star);
    const std::size_t at = find_segment(rest, segment);
    if (at == std::string_view::npos) return false;
    rest.remove_prefix(at + segment.size());
    if (star == std::string_view::npos) break;
    middle.remove_prefix(star + 1);
  }

  return rest.size() >= suffix.size() && rest.ends_with(suffix);
}

}  // namespace corvane
