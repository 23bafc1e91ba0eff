// Small readers of the build's outputs for the end-to-end tests: report.csv
// as rows of named cells, and the xmeml's clip items with their frames.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace tavel::timeline::testing_outputs {

// report.csv as rows of named cells (fields may be quoted).
std::vector<std::map<std::string, std::string>> read_csv(std::string text);

// One <clipitem>: its own name, start, end, in and out, and its file's duration.
struct Item {
  std::string name;
  long long start = 0, end = 0, in = 0, out = 0, duration = 0;
};
// Every <clipitem> of an xmeml text, in document order.
std::vector<Item> clip_items(const std::string& xml);

}  // namespace tavel::timeline::testing_outputs
