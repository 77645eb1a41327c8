// Keeping credentials out of every text the system shows.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane {

struct CredentialSeparator {
  bool found = false;
  std::size_t end = 0;  // just past the earliest ':' or "%3A" (either case of the A)
};

CredentialSeparator find_credential_separator(std::string_view text);

// The text after the first "://", unless the text before it holds a credential separator.
std::string_view strip_scheme(std::string_view text);

// Masks the password of every user-information part with "***".
std::string redact_userinfo(std::string_view text);

// Whether a value, after masking, may still show a user:password fragment.
bool may_hold_credentials(std::string_view text);

// "<N characters, withheld: it may hold a user:password fragment>", N counted in characters.
std::string withheld_form(std::string_view text);

// Where a password closed by an '@' at `before` may begin at the earliest: just past the
// first credential separator before `before`, or npos when there is none. The ':' of a
// word's first "://" is a scheme's, not a separator (words end at a space, a tab and a
// line feed); so a password is taken not to begin with "//".
std::size_t earliest_password_start(std::string_view text, std::size_t before);

// redact_userinfo, then everything from earliest_password_start up to the last '@' as one
// "***": the masking of texts that are shown rather than withheld (foreign messages, the
// parts of a URL after its user information).
std::string mask_passwords(std::string_view text);

// The form in which every input value is stored in an error or a rejected value.
std::string redact(std::string_view text);

}  // namespace corvane
