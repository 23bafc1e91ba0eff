#include "cli/run_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "tavel/util/clock.hpp"
#include "tavel/util/unicode.hpp"

namespace fs = std::filesystem;

namespace tavel::cli {

RunLog::RunLog(const fs::path& out, std::FILE* console, Clock clock)
    : path_(out / RUN_LOG_NAME), console_(console), clock_(std::move(clock)) {
  fs::create_directories(out);
  fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + path_.string());
}

RunLog::~RunLog() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// Takes (F_WRLCK) or gives back (F_UNLCK) the whole file, waiting for other
// writers. A file system without locks only loses the guard between machines.
void set_lock(int fd, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  while (::fcntl(fd, F_SETLKW, &lock) != 0 && errno == EINTR) {
  }
}

}  // namespace

void RunLog::operator()(std::string_view line) {
  // A file name holding an escape sequence would retitle or clear the terminal.
  const std::string message = util::printable(line);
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
  // One write per entry in append mode keeps processes sharing run.log from
  // splitting each other's lines on one machine. Over NFS, appending is not
  // atomic between machines; the lock around the write makes it so (taking
  // it refreshes the file's size, giving it back sends the write).
  set_lock(fd_, F_WRLCK);
  const char* p = entry.data();
  std::size_t left = entry.size();
  while (left > 0) {
    const auto n = ::write(fd_, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      set_lock(fd_, F_UNLCK);
      throw std::system_error(error, std::generic_category(), "cannot write " + path_.string());
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  set_lock(fd_, F_UNLCK);
}

Log RunLog::callback() {
  return [this](std::string_view message) { (*this)(message); };
}

}  // namespace tavel::cli
