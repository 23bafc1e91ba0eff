// Base64 with the standard alphabet and "=" padding (RFC 4648, section 4).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavel::util {

std::string base64_encode(std::string_view bytes);

// The bytes of padded text as base64_encode writes it; nothing for text of
// another length or with a character outside the alphabet.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace tavel::util
