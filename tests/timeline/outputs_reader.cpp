/*
 * Turns CSV and xmeml text into maps and structs by plain string scanning, without a parser
 * library; the two readers share no state, and XML entities stay undecoded.
 */
#include "outputs_reader.hpp"

namespace tavel::timeline::testing_outputs {

// report.csv as rows of named cells (fields may be quoted).
std::vector<std::map<std::string, std::string>> read_csv(std::string text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  // One empty cell is there from the start, so rows.back().back() is valid before the first
  // character.
  std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // Inside quotes a doubled quote stands for one: "a""b" gives a"b, and ++i skips the second.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        rows.back().back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        rows.back().back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      rows.back().emplace_back();
    } else if (c == '\n') {
      rows.emplace_back(1);
    } else if (c != '\r') {
      rows.back().back() += c;
    }
  }
  std::vector<std::map<std::string, std::string>> out;
  for (std::size_t r = 1; r < rows.size(); ++r) {
    // Drops rows that don't match the header's width, such as the lone empty cell a final newline
    // leaves under several columns.
    if (rows[r].size() != rows[0].size()) continue;
    std::map<std::string, std::string> row;
    for (std::size_t c = 0; c < rows[0].size(); ++c) row[rows[0][c]] = rows[r][c];
    out.push_back(std::move(row));
  }
  return out;
}

namespace {

// Matches only a tag without attributes; if it is absent the result is empty, on which std::stoll
// in clip_items throws.
std::string first(const std::string& text, const std::string& tag) {
  const auto from = text.find("<" + tag + ">");
  if (from == std::string::npos) return "";
  const auto start = from + tag.size() + 2;
  return text.substr(start, text.find("</" + tag + ">", start) - start);
}
}  // namespace

std::vector<Item> clip_items(const std::string& xml) {
  std::vector<Item> items;
  for (auto at = xml.find("<clipitem"); at != std::string::npos; at = xml.find("<clipitem", at + 1)) {
    const std::string block = xml.substr(at, xml.find("</clipitem>", at) - at);
    items.push_back({first(block, "name"), std::stoll(first(block, "start")), std::stoll(first(block, "end")),
                     std::stoll(first(block, "in")), std::stoll(first(block, "out")),
                     std::stoll(first(block, "duration"))});
  }
  return items;
}

}  // namespace tavel::timeline::testing_outputs
