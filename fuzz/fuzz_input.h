// The input format shared by the fuzz targets, and the checks they apply to every text
// the library shows.
//
// An input is bytes. Its first byte is the mode: bit 0 set plants a password, bits 1 and 2
// choose a variant that each target reads its own way (a dialect, a default port), bit 3
// splices an '@' and, after it, a space into the planted password (as a password like
// ‘p@ss word’ holds them). The rest:
//   - without a planted password, the text itself;
//   - with one, fields separated by 0x1F: prefix, user name, separator, password, rest.
//     The text becomes prefix + user name + (":" or "%3A") + password + "@" + rest.
// A planted password may hold anything but the marker '~', which every three of its
// characters carry, so that any 4-character piece of it holds a '~'. Nothing else in the
// text holds one (nor "%7E", which decodes to it), and no text of the library does, so a
// piece of the password in a shown text is a leak whatever case or position it takes.
// The user name holds no blank (space, tab, line feed, carriage return), '@' or credential
// separator: that is what delimits a password from the text before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::fuzz {

struct Input {
  std::string text;
  std::string password;  // empty when none is planted
  unsigned variant = 0;  // 0 to 3
};

struct PlantRules {
  // Characters the password may not hold, because the target splits its text at them
  // into independent items (a ',' in a bypass list); they become '.'.
  std::string_view password_excludes;
  // Characters the prefix and the user name may not hold (they become '_'): for a URL,
  // those that would end the authority before the credentials.
  std::string_view prefix_excludes;
};

Input read_input(const std::uint8_t* data, std::size_t size, PlantRules rules = {});

// Stops the run (abort, so libFuzzer saves the input) when `shown` holds any 4-character
// piece of the planted password, compared without regard to ASCII case, or is no valid
// UTF-8. `what` names the text in the report.
void check_shown(const Input& input, std::string_view shown, std::string_view what);

// Stops the run with a report.
[[noreturn]] void fail(std::string_view what, std::string_view detail);

}  // namespace corvane::fuzz
