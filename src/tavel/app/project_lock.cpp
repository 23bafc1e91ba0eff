#include "tavel/app/project_lock.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "tavel/i18n/messages.hpp"
#include "tavel/util/errors.hpp"

namespace fs = std::filesystem;

namespace tavel::app {
namespace {

// Byte 0 stands for the folder: a whole run locks it for writing, every shard
// for reading. Byte 1 + K stands for shard K, locked for writing by it.
constexpr off_t FOLDER_BYTE = 0;

[[noreturn]] void lock_failed(const fs::path& file, int error) {
  throw StopError(i18n::t("err_lock_failed",
                          {{"path", file.string()}, {"reason", std::generic_category().message(error)}}));
}

// Sets a lock on `length` bytes from `start` (0: to the end and beyond); false
// when another process holds a conflicting one.
bool try_set(int fd, short type, off_t start, off_t length, const fs::path& file) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  while (::fcntl(fd, F_SETLK, &lock) != 0) {
    if (errno == EINTR) continue;
    if (errno == EACCES || errno == EAGAIN) return false;
    lock_failed(file, errno);
  }
  return true;
}

}  // namespace

ProjectLock::ProjectLock(ProjectLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ProjectLock& ProjectLock::operator=(ProjectLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

// Closing the descriptor drops every record lock of this process on the file.
ProjectLock::~ProjectLock() {
  if (fd_ >= 0) ::close(fd_);
}

ProjectLock lock_project(const fs::path& out, const std::optional<analysis::Shard>& shard) {
  const fs::path file = out / LOCK_NAME;
  std::error_code ec;
  fs::create_directories(out, ec);
  if (ec) lock_failed(file, ec.value());
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) lock_failed(file, errno);
  ProjectLock held(fd);
  const auto busy = [&](std::string_view key) {
    i18n::Values values = {{"path", out.string()}};
    if (shard) values.emplace_back("shard", analysis::shard_text(*shard));
    return StopError(i18n::t(key, values));
  };
  if (!shard) {
    if (!try_set(fd, F_WRLCK, FOLDER_BYTE, 0, file)) throw busy("err_project_busy");
  } else {
    if (!try_set(fd, F_RDLCK, FOLDER_BYTE, 1, file)) throw busy("err_project_busy");
    if (!try_set(fd, F_WRLCK, FOLDER_BYTE + 1 + shard->index, 1, file)) throw busy("err_shard_busy");
  }
  return held;
}

}  // namespace tavel::app
