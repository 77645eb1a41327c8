// UTF-8 decoding and the few Unicode properties the text rules need.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::unicode {

// Decodes the scalar value that starts at `pos` and advances `pos` past it.
// `text` must be valid UTF-8 and `pos` must be at the start of a scalar. On ill-formed
// input it still stays inside the text: it gives U+FFFD and skips the maximal ill-formed
// subpart (at least one byte); at or past the end it gives U+FFFD and leaves `pos`.
char32_t decode(std::string_view text, std::size_t& pos);

void append_utf8(std::string& out, char32_t cp);

// Number of Unicode scalar values in valid UTF-8 text.
std::size_t count_chars(std::string_view text);

// Byte offset just past the first `n` scalar values (or the size of the text).
std::size_t offset_of_char(std::string_view text, std::size_t n);

bool is_valid_utf8(std::string_view bytes);

// Bytes as text: every ill-formed sequence becomes U+FFFD.
std::string to_valid_utf8_lossy(std::string_view bytes);

// The Unicode White_Space property.
bool is_white_space(char32_t cp);

// The Unicode Grapheme_Extend property (combining marks and the few other characters
// that never start a grapheme cluster).
bool is_grapheme_extend(char32_t cp);

// General category Cc.
constexpr bool is_control(char32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

// Removes White_Space characters from both ends.
std::string_view trim_white_space(std::string_view text);

bool contains_white_space(std::string_view text);

// Folds ASCII letters to lower or upper case; other characters are unchanged.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);
bool is_ascii(std::string_view text);

}  // namespace corvane::unicode
