// Times one project scan of a folder, for comparison with `find` on the same
// tree (scripts/bench-scan). Prints the summary line, the scan's own time and,
// for the record, how much of it goes into building and freeing the
// std::filesystem::path objects of the result lists alone.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tavel/intake/scan.hpp"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: scan_bench <project folder>\n");
    return 2;
  }
  const std::filesystem::path root = argv[1];
  using Clock = std::chrono::steady_clock;

  // The scan, and the freeing of its lists, as a run would do them.
  auto start = Clock::now();
  auto sources = std::make_unique<tavel::intake::Sources>(tavel::intake::scan(root));
  double scan_seconds = seconds_since(start);
  const std::string summary = tavel::intake::summary(*sources);
  std::vector<std::string> texts;
  for (const auto* list : {&sources->videos, &sources->wavs, &sources->sheets}) {
    for (const auto& path : *list) texts.push_back(path.native());
  }
  start = Clock::now();
  sources.reset();
  scan_seconds += seconds_since(start);

  // The same number of path objects built from ready text and freed again.
  start = Clock::now();
  {
    std::vector<std::filesystem::path> paths;
    paths.reserve(texts.size());
    for (const auto& text : texts) paths.emplace_back(text);
  }
  const double path_seconds = seconds_since(start);

  std::printf("%s in %.1f ms (path objects alone: %.1f ms)\n", summary.c_str(), scan_seconds * 1000,
              path_seconds * 1000);
  return 0;
}
