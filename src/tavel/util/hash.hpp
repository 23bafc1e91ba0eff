// A small stable hash for naming files after texts: the same text gives the
// same name in every run and on every machine, unlike std::hash.
#pragma once

#include <cstdint>
#include <string_view>

namespace tavel::util {

// 64-bit FNV-1a of the bytes of `text`.
constexpr std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t h = 14695981039346656037ull;
  for (const char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return h;
}

}  // namespace tavel::util
