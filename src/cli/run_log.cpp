#include "cli/run_log.hpp"

#include <cerrno>
#include <string>
#include <system_error>

#include "tavel/util/clock.hpp"

namespace fs = std::filesystem;

namespace tavel::cli {

RunLog::RunLog(const fs::path& out, std::FILE* console, Clock clock)
    : path_(out / RUN_LOG_NAME), console_(console), clock_(std::move(clock)) {
  fs::create_directories(out);
  file_ = std::fopen(path_.c_str(), "ab");
  if (!file_) throw std::system_error(errno, std::generic_category(), "cannot open " + path_.string());
}

RunLog::~RunLog() {
  if (file_) std::fclose(file_);
}

void RunLog::operator()(std::string_view message) {
  if (console_) {
    // A closed or full standard output must not stop the run; run.log still gets the entry.
    std::fwrite(message.data(), 1, message.size(), console_);
    std::fputc('\n', console_);
    std::fflush(console_);
  }
  std::string entry = util::format_jst(clock_());
  entry += ' ';
  entry += message;
  entry += '\n';
  if (std::fwrite(entry.data(), 1, entry.size(), file_) != entry.size() || std::fflush(file_) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot write " + path_.string());
  }
}

Log RunLog::callback() {
  return [this](std::string_view message) { (*this)(message); };
}

}  // namespace tavel::cli
