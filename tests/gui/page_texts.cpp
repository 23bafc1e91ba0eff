// Prints both message tables as one JSON object {"ja": {...}, "en": {...}},
// so the page test feeds the page exactly the texts the host would send.
#include <iostream>

#include <nlohmann/json.hpp>

#include "tavel/i18n/messages.hpp"

int main() {
  nlohmann::ordered_json tables;
  for (const char* lang : {"ja", "en"}) {
    nlohmann::ordered_json table = nlohmann::ordered_json::object();
    for (const auto& [key, text] : tavel::i18n::table(lang)) table[key] = text;
    tables[lang] = std::move(table);
  }
  std::cout << tables.dump(1, ' ', false) << '\n';
  return 0;
}
