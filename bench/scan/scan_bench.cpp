// Times one project scan of a folder, for comparison with `find` on the same
// tree (scripts/bench-scan): prints the summary line and the scan's own time.
// With --paths it also times building and freeing as many
// std::filesystem::path objects from ready text, the share of the scan that
// goes into the result lists' type rather than the walk.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tavel/intake/scan.hpp"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const bool paths_too = argc == 3 && std::string_view(argv[1]) == "--paths";
  if (argc != 2 && !paths_too) {
    std::fprintf(stderr, "usage: scan_bench [--paths] <project folder>\n");
    return 2;
  }
  const std::filesystem::path root = argv[argc - 1];
  using Clock = std::chrono::steady_clock;

  // The scan, and the freeing of its lists, as a run would do them.
  auto start = Clock::now();
  auto sources = std::make_unique<tavel::intake::Sources>(tavel::intake::scan(root));
  double scan_seconds = seconds_since(start);
  const std::string summary = tavel::intake::summary(*sources);
  std::vector<std::string> texts;
  if (paths_too) {
    for (const auto* list : {&sources->videos, &sources->wavs, &sources->sheets}) {
      for (const auto& path : *list) texts.push_back(path.native());
    }
  }
  start = Clock::now();
  sources.reset();
  scan_seconds += seconds_since(start);

  std::printf("%s in %.1f ms\n", summary.c_str(), scan_seconds * 1000);
  if (!paths_too) return 0;

  // The same number of path objects built from ready text and freed again.
  start = Clock::now();
  {
    std::vector<std::filesystem::path> paths;
    paths.reserve(texts.size());
    for (const auto& text : texts) paths.emplace_back(text);
  }
  const double path_seconds = seconds_since(start);

  std::printf("of which building and freeing %zu path objects: about %.1f ms\n", texts.size(),
              path_seconds * 1000);
  return 0;
}
