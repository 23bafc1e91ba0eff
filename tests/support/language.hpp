// Keeps the process-wide message language at one value for the scope of a test.
#pragma once

#include <string_view>

#include "tavel/i18n/messages.hpp"

namespace tavel::testing {

class Language {
 public:
  explicit Language(std::string_view lang) { i18n::set_language(lang); }
  ~Language() { i18n::set_language("ja"); }
  Language(const Language&) = delete;
  Language& operator=(const Language&) = delete;
};

}  // namespace tavel::testing
