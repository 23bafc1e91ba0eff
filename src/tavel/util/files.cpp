#include "tavel/util/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include "tavel/util/hash.hpp"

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
  return name;
}

// The length of the longest front of `text` of at most `limit` bytes that
// ends between two UTF-8 sequences.
std::size_t utf8_cut(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

}  // namespace

std::string temporary_name(std::string_view name, std::string_view host, long pid, unsigned long n) {
  std::string machine;
  if (host.size() <= MAX_HOST_BYTES) {
    machine = host;
  } else {
    char hash[18];
    std::snprintf(hash, sizeof hash, "~%016llx", static_cast<unsigned long long>(fnv1a(host)));
    machine = std::string(host.substr(0, utf8_cut(host, MAX_HOST_BYTES - 17))) + hash;
  }
  for (char& c : machine) {
    if (c == '/') c = '_';
  }
  const std::string suffix = ".tmp-" + machine + "-" + std::to_string(pid) + "-" + std::to_string(n);
  return std::string(name.substr(0, utf8_cut(name, MAX_NAME_BYTES - suffix.size()))) + suffix;
}

std::filesystem::path temporary_path(const std::filesystem::path& path) {
  // Unique per machine, process and call, so concurrent writers never share one.
  static const std::string host = host_name();
  static std::atomic<unsigned long> counter{0};
  return path.parent_path() / temporary_name(path.filename().string(), host, ::getpid(), counter++);
}

void replace_file(const std::filesystem::path& path, std::string_view bytes, Flush flush) {
  const auto tmp = temporary_path(path);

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
