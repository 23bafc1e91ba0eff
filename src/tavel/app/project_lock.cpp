#include "tavel/app/project_lock.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "tavel/i18n/messages.hpp"
#include "tavel/util/errors.hpp"

namespace fs = std::filesystem;

namespace tavel::app {
namespace {

// Byte 0 stands for the folder: a whole run locks it for writing, every shard
// for reading. Byte 1 + K stands for shard K, locked for writing by it. Byte
// COUNT_BYTES + N stands for a split into N shards, locked for reading by
// each of them.
constexpr off_t FOLDER_BYTE = 0;
constexpr off_t COUNT_BYTES = 1 + analysis::MAX_SHARDS;

[[noreturn]] void lock_failed(const fs::path& file, int error) {
  throw StopError(i18n::t("err_lock_failed",
                          {{"path", file.string()}, {"reason", std::generic_category().message(error)}}));
}

enum class Outcome { set, conflict, unsupported };

// Sets a lock on `length` bytes from `start` (0: to the end and beyond).
Outcome try_set(int fd, short type, off_t start, off_t length, const fs::path& file) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  while (::fcntl(fd, F_SETLK, &lock) != 0) {
    if (errno == EINTR) continue;
    if (errno == EACCES || errno == EAGAIN) return Outcome::conflict;
    if (errno == ENOLCK) return Outcome::unsupported;
    lock_failed(file, errno);
  }
  return Outcome::set;
}

// The first byte from `start` on `length` bytes that another process holds a
// lock on, if any.
std::optional<off_t> held_by_another(int fd, off_t start, off_t length, const fs::path& file) {
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = start;
  probe.l_len = length;
  while (::fcntl(fd, F_GETLK, &probe) != 0) {
    if (errno != EINTR) lock_failed(file, errno);
  }
  if (probe.l_type == F_UNLCK) return std::nullopt;
  return std::max(probe.l_start, start);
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
  const auto must_set = [&](short type, off_t start, off_t length, std::string_view refusal) {
    const Outcome outcome = try_set(fd, type, start, length, file);
    if (outcome == Outcome::conflict) throw busy(refusal);
    if (outcome == Outcome::unsupported) lock_failed(file, ENOLCK);
  };
  if (!shard) {
    const Outcome outcome = try_set(fd, F_WRLCK, FOLDER_BYTE, 0, file);
    if (outcome == Outcome::conflict) throw busy("err_project_busy");
    if (outcome == Outcome::unsupported)
      held.warning_ = i18n::t("warn_lock_unsupported", {{"path", out.string()}});
    return held;
  }
  must_set(F_RDLCK, FOLDER_BYTE, 1, "err_project_busy");
  // The count first, then a look for any other: of two shards of different
  // counts starting together, at least the later one sees the other.
  const off_t own_count = COUNT_BYTES + shard->count;
  must_set(F_RDLCK, own_count, 1, "err_project_busy");
  auto other = held_by_another(fd, COUNT_BYTES, own_count - COUNT_BYTES, file);
  if (!other) other = held_by_another(fd, own_count + 1, 0, file);
  if (other) {
    throw StopError(i18n::t("err_shard_count_busy", {{"path", out.string()},
                                                     {"running", std::to_string(*other - COUNT_BYTES)},
                                                     {"shard", analysis::shard_text(*shard)}}));
  }
  must_set(F_WRLCK, FOLDER_BYTE + 1 + shard->index, 1, "err_shard_busy");
  return held;
}

}  // namespace tavel::app
