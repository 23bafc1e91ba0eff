// One process that reads a script sheet, for the side-by-side comparison in
// scripts/bench-sheet, where /usr/bin/time gives its peak memory:
//
//   sheet_read write OUT.xlsx          writes the 20,000-row sheet
//   sheet_read read SHEET.xlsx REPEAT  reads it REPEAT times with read_sheet
//
// "read" prints one JSON object: the seconds of each repeat and the rows read.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "big_sheet.hpp"
#include "tavel/intake/sheet.hpp"

int main(int argc, char** argv) {
  const std::string_view mode = argc > 2 ? argv[1] : "";
  if (mode == "write" && argc == 3) {
    tavel::bench::write_big_sheet(argv[2]);
    return 0;
  }
  if (mode != "read" || argc != 4) {
    std::fprintf(stderr, "usage: sheet_read write OUT.xlsx | sheet_read read SHEET.xlsx REPEAT\n");
    return 2;
  }
  const int repeat = std::atoi(argv[3]);
  std::string seconds;
  std::size_t rows = 0;
  for (int i = 0; i < repeat; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const auto data = tavel::intake::read_sheet(argv[2]);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    rows = data.rows.size();
    seconds += (i ? ", " : "") + std::to_string(took.count());
  }
  std::printf("{\"seconds\": [%s], \"rows\": %zu}\n", seconds.c_str(), rows);
  return 0;
}
