// Kept apart from testing.cpp so that only the tests that run the executable
// link the child-process module.
#include <chrono>

#include "support/testing.hpp"

namespace tavel::testing {

media::ProcessResult run_binary(const std::vector<std::string>& args, media::RunOptions options) {
  if (!options.timeout) options.timeout = std::chrono::seconds(60);
  std::vector<std::string> argv{binary_path().string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return media::run(argv, options);
}

}  // namespace tavel::testing
