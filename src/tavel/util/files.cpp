#include "tavel/util/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>

namespace tavel::util {
namespace {

[[noreturn]] void fail(const std::filesystem::path& path, int error) {
  throw std::filesystem::filesystem_error("cannot write file", path,
                                          std::error_code(error != 0 ? error : EIO, std::generic_category()));
}

// This machine's name, for temporary file names; process ids repeat between machines.
std::string host_name() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "host";
  std::string text(name);
  for (char& c : text) {
    if (c == '/') c = '_';
  }
  return text;
}

}  // namespace

void replace_file(const std::filesystem::path& path, std::string_view bytes, Flush flush) {
  // Unique per machine, process and call, so concurrent writers never share one.
  static const std::string host = host_name();
  static std::atomic<unsigned long> counter{0};
  auto tmp = path;
  tmp += ".tmp-" + host + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);

  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) fail(path, errno);
  const auto abandon = [&](int error) {
    ::close(fd);
    ::unlink(tmp.c_str());
    fail(path, error);
  };
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const auto n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      abandon(errno);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (flush == Flush::to_disk && ::fsync(fd) != 0) abandon(errno);
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(tmp.c_str());
    fail(path, error);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(tmp.c_str());
    fail(path, error);
  }
}

}  // namespace tavel::util
