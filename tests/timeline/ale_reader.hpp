// A small reader of ALE files for the tests: the heading's fields, the column
// names and the data rows, as Avid's log format lays them out. It accepts
// what real logs do: CR LF or LF line ends, blank lines anywhere, a heading
// whose fields all stand on one line, rows shorter than the column line.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavel::timeline::testing_ale {

struct Ale {
  std::map<std::string, std::string> heading;
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;

  // The value of `column` in row `row`; empty when the row is short; nothing
  // when there is no such column.
  std::optional<std::string> value(std::size_t row, std::string_view column) const;
};

// Throws std::runtime_error when a section is missing or out of order.
Ale read_ale(std::string_view text);

}  // namespace tavel::timeline::testing_ale
