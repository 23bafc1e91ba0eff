// Unicode text helpers of the intake: normalisation for heading comparison,
// letter case for matching keys, and white-space stripping of cell text.
// Invalid UTF-8 never throws: it comes back unchanged (or ASCII-mapped).
#pragma once

#include <string>
#include <string_view>

namespace tavel::intake::text {

// Unicode NFKC normal form.
std::string nfkc(std::string_view s);
// Unicode full case folding.
std::string casefold(std::string_view s);
// Simple (one-to-one) upper and lower case of every character.
std::string upper(std::string_view s);
std::string lower(std::string_view s);
// True for the characters Unicode calls white space (also U+3000 and the
// information separators U+001C..U+001F).
bool is_space(char32_t c);
// `s` without leading and trailing white space.
std::string strip(std::string_view s);

}  // namespace tavel::intake::text
