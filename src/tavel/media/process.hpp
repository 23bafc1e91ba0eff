// Child processes: argument vectors (never a shell), captured output, exit
// status, time limits, and a distinct error when the tool cannot be started.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavel::media {

// The program could not be started at all (not found, not executable). The
// message names the program and carries the system's error text.
class ToolNotFound : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct RunOptions {
  // Killed (SIGTERM, then SIGKILL) when it runs longer; `timed_out` is then set.
  std::optional<std::chrono::milliseconds> timeout;
  // Working folder of the child; empty keeps ours.
  std::filesystem::path cwd;
  // Variables set (or replaced) in the child's environment; the rest is inherited.
  std::vector<std::pair<std::string, std::string>> env;
  // Names removed from the child's environment.
  std::vector<std::string> unset_env;
  // Written to the child's standard input, which is then closed. Without it
  // the child's standard input is /dev/null.
  std::optional<std::string> input;
  // Called with each complete line (without its newline) of standard error as
  // it arrives, from the calling thread. The whole stderr is still captured.
  std::function<void(std::string_view)> on_stderr_line;
};

struct ProcessResult {
  int exit_status = -1;  // the exit code, or 128 + signal number when killed
  bool timed_out = false;
  std::string out;
  std::string err;
};

// Runs `argv` (argv[0] is looked up on PATH when it has no slash) to the end,
// draining stdout and stderr together so neither can block the child.
// Throws ToolNotFound when the program cannot be started.
ProcessResult run(const std::vector<std::string>& argv, const RunOptions& options = {});

}  // namespace tavel::media
