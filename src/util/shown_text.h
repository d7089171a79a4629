#pragma once
// Text that comes from outside the program (a server's reply, a reason
// phrase, a link) made fit to reach a page, a message box or a file.
// Pure functions, any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace vantrel {

// The longest error text the program shows for a failed upload or update
// check: enough for a sentence and its causes, and a page that polls the
// status every 100 ms never carries more.
inline constexpr std::size_t kMaxShownErrorBytes = 400;

// Whether every byte of s belongs to a well-formed UTF-8 sequence (no
// overlong form, surrogate or code point past U+10FFFF).
bool is_valid_utf8(std::string_view s);

// s as valid UTF-8: each byte that does not belong to a well-formed
// sequence becomes U+FFFD. When the result is longer than max_bytes it is
// cut at a character boundary and ends in "…" (the whole stays within
// max_bytes; max_bytes below 3 gives an empty text for a long one).
std::string shown_text(std::string_view s, std::size_t max_bytes = std::string::npos);

}  // namespace vantrel
