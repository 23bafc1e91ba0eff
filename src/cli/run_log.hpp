// The command line's run log: each entry goes to standard output and is
// appended, with a UTC+9 timestamp, to run.log in the output folder, which
// keeps the history of every command-line run on that folder. Processes that
// share the folder (the shards of one analysis, on one machine or several)
// append whole entries: one never lands inside another.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string_view>

#include "tavel/util/log.hpp"

namespace tavel::cli {

inline constexpr std::string_view RUN_LOG_NAME = "run.log";

class RunLog {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // Creates `out` with missing parents and opens out/run.log for appending.
  // Throws std::system_error when that fails. `console` receives each entry
  // as well; `clock` gives the time of each entry.
  explicit RunLog(
      const std::filesystem::path& out, std::FILE* console = stdout,
      Clock clock = [] { return std::chrono::system_clock::now(); });
  ~RunLog();
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;

  // Writes one entry, flushing both outputs so that the file is complete up
  // to the last line even if the process dies; the file gets the entry in
  // one write, under a record lock on run.log. A message of several lines is
  // written with the timestamp only before its first line; other control
  // characters are spelled out (util::printable). Throws std::system_error
  // when run.log cannot be written.
  void operator()(std::string_view message);

  // This log as the callback the stages take; valid while this object lives.
  Log callback();

 private:
  std::filesystem::path path_;
  int fd_ = -1;  // run.log, opened for appending
  std::FILE* console_;
  Clock clock_;
};

}  // namespace tavel::cli
