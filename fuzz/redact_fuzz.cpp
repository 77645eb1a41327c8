// redact and sanitize_message on any text: no piece of a planted password shows; a
// rejected value is either the masked text or withheld whole; a message is valid text
// without control characters, at most 257 characters long, and sanitising it again
// changes nothing.
//
// A message keeps its words, so sanitize_message answers only for a password it can tell
// from the words around it: one that holds no "//" after an '@' of its own, and where it
// holds a space, no separator between its last space and the next '@' (‘see u:p@h and
// v:q@i’ is two URLs, ‘Error: see http://u:p@h’ is words and a URL). Control characters
// count as replaced by '.', as the message is masked.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "util/redact.h"
#include "util/sanitize.h"
#include "util/unicode.h"
#include "../tests/util/message_can_tell.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane;
  const fuzz::Input input = fuzz::read_input(data, size);
  // Values reach redact as text; messages reach sanitize_message as any bytes.
  const std::string value = unicode::to_valid_utf8_lossy(input.text);

  const std::string redacted = redact(value);
  fuzz::check_shown(input, redacted, "redact");
  const std::string masked = redact_userinfo(value);
  if (redacted != masked && redacted != withheld_form(masked)) fuzz::fail("redact", "neither masked nor withheld");

  const std::string message = sanitize_message(input.text);
  if (testing::message_can_tell(input.password)) {
    fuzz::check_shown(input, message, "sanitize_message");
  } else {
    fuzz::Input unplanted = input;  // still valid text
    unplanted.password.clear();
    fuzz::check_shown(unplanted, message, "sanitize_message");
  }
  if (unicode::count_chars(message) > 257) fuzz::fail("sanitize_message", "longer than 257 characters");
  for (std::size_t pos = 0; pos < message.size();) {
    if (unicode::is_control(unicode::decode(message, pos))) fuzz::fail("sanitize_message", "holds a control character");
  }
  if (sanitize_message(message) != message) fuzz::fail("sanitize_message", "not stable: " + message);
  // A message without an '@' holds no password to mask: only control characters and the
  // length change.
  if (value.find('@') == std::string::npos && unicode::count_chars(value) <= 256 &&
      message != replace_control_chars(value)) {
    fuzz::fail("sanitize_message", "changed a message without '@': " + message);
  }
  return 0;
}
