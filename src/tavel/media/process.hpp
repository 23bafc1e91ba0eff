// Child processes: argument vectors (never a shell), captured output, exit
// status, time limits, and a distinct error when the tool cannot be started.
#pragma once

#include <chrono>
#include <cstddef>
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
  // When set, standard output goes to this callback chunk by chunk as it
  // arrives (from the calling thread) and ProcessResult::out stays empty:
  // for outputs too large to hold twice, such as decoded sound.
  std::function<void(std::string_view)> on_stdout;
  // Further outputs: the child finds one pipe per callback open for writing
  // on descriptors 3, 4, ... (ffmpeg's "pipe:3"), each drained like standard
  // output into its callback.
  std::vector<std::function<void(std::string_view)>> on_more_outputs;
  // After the time limit, how long the child has to end on SIGTERM before it
  // gets SIGKILL.
  std::chrono::milliseconds kill_grace{2000};
};

struct ProcessResult {
  int exit_status = -1;  // the exit code, or 128 + signal number when killed
  bool timed_out = false;
  std::string out;
  std::string err;
};

// Runs `argv` to the end, draining stdout and stderr together so neither can
// block the child. argv[0] without a slash is looked up on the PATH the child
// gets (an override in `env` counts); empty PATH entries are skipped.
// Throws ToolNotFound when the program cannot be started, std::system_error
// when `cwd` is not a folder or the system refuses a pipe or process.
// If a callback throws, the child is killed and collected before the
// exception leaves run().
// Safe to call from several threads at once; each call owns its child.
ProcessResult run(const std::vector<std::string>& argv, const RunOptions& options = {});

// Sends SIGTERM to every child that run() has started and not yet collected,
// from any thread. Async-signal-safe, so a SIGINT handler may call it; the
// run() calls concerned then return as usual, with exit_status 128 + 15.
// Children started afterwards are not affected. Reaches up to 256 children
// running at the same moment.
void terminate_all() noexcept;

// How many children run() has started and not yet collected.
std::size_t running_children() noexcept;

}  // namespace tavel::media
