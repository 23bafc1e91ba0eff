/*
 * Turns ALE text into heading fields, column names and rows by walking its lines with a section
 * state. Each line either switches the section or is split at tabs for the current one. Sections
 * out of order throw, so a malformed log fails its test instead of giving half a table.
 */
#include "ale_reader.hpp"

#include <algorithm>
#include <stdexcept>

namespace tavel::timeline::testing_ale {

namespace {

std::vector<std::string> split(std::string_view line, char sep) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  while (true) {
    // Empty fields are kept, so that cells stay under their columns: "a", two tabs and "b" give
    // three parts. In the last round at is npos, and substr cuts the oversized length to what is
    // left.
    const auto at = line.find(sep, from);
    parts.emplace_back(line.substr(from, at - from));
    if (at == std::string_view::npos) break;
    from = at + 1;
  }
  return parts;
}

bool blank(std::string_view line) {
  return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t'; });
}

}  // namespace

std::optional<std::string> Ale::value(std::size_t row, std::string_view column) const {
  const auto it = std::find(columns.begin(), columns.end(), column);
  if (it == columns.end()) return std::nullopt;
  const auto index = static_cast<std::size_t>(it - columns.begin());
  // A row number past the end throws std::out_of_range from at().
  return index < rows.at(row).size() ? rows.at(row)[index] : std::string();
}

Ale read_ale(std::string_view text) {
  std::vector<std::string> lines;
  for (auto line : split(text, '\n')) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
  }
  enum class Section { before, heading, column, data } section = Section::before;
  Ale ale;
  // Tells the keyword Column from the line of names after it, which must come before Data.
  bool columns_read = false;
  for (const auto& line : lines) {
    if (line == "Heading") {
      if (section != Section::before) throw std::runtime_error("Heading out of order");
      section = Section::heading;
      continue;
    }
    if (line == "Column") {
      if (section != Section::heading) throw std::runtime_error("Column before Heading");
      section = Section::column;
      continue;
    }
    if (line == "Data") {
      if (section != Section::column || !columns_read) throw std::runtime_error("Data before the columns");
      section = Section::data;
      continue;
    }
    if (blank(line)) continue;
    switch (section) {
      case Section::before:
        throw std::runtime_error("text before Heading: " + line);
      case Section::heading: {
        const auto fields = split(line, '\t');
        // Names and values alternate, so one pair per line and all pairs on one line both work. A
        // last field without a partner is ignored: FPS, 24 and an empty field give one pair.
        for (std::size_t i = 0; i + 1 < fields.size(); i += 2) ale.heading[fields[i]] = fields[i + 1];
        break;
      }
      case Section::column:
        if (columns_read) throw std::runtime_error("a second column line");
        ale.columns = split(line, '\t');
        columns_read = true;
        break;
      case Section::data:
        ale.rows.push_back(split(line, '\t'));
        break;
    }
  }
  // The Data line is required, but it may have no rows after it.
  if (section != Section::data) throw std::runtime_error("no Data section");
  return ale;
}

}  // namespace tavel::timeline::testing_ale
