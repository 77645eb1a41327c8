// The check every kioslaverc passes before it is scanned: an INI reader with '#' as the
// only comment mark, '=' as the only separator, case-sensitive names, and neither inline
// comments nor values over several lines. Only whether it accepts the text counts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// None when the INI reader accepts the UTF-8 text; otherwise its refusal, naming the
// line (counted from 1) of the first of the two faults it knows:
//   "line {}: Found opening bracket for section name but no closing bracket"
//   "line {}:{}: Key cannot be empty"  (the second number is the column of the '=',
//                                       counted in characters from 1 on the line as written)
// Lines are trimmed of white space first; blank lines and '#' comments pass, and so do
// lines without '=' (keys without value).
std::optional<std::string> ini_refusal(std::string_view text);

}  // namespace corvane
