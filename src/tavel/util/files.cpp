/*
 * Replaces files by writing a temporary neighbour and renaming it over the target, and clears away
 * what earlier runs left behind. temporary_path puts host, process id and a counter into the name;
 * temporary_owner reads host and process id back, and remove_orphaned_temporaries uses them to
 * tell a dead process's file from one still being written. The format in temporary_name and the
 * parsing in temporary_owner must therefore change together.
 */
#include "tavel/util/files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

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
  // One byte is held back because gethostname may leave a truncated name without its terminating
  // zero.
  if (::gethostname(name, sizeof name - 1) != 0) return "host";
  return name;
}

// The length of the longest front of `text` of at most `limit` bytes that
// ends between two UTF-8 sequences.
std::size_t utf8_cut(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  // text[cut] is the first byte left out; while it is a continuation byte, the cut would split a
  // character. "aé" with a limit of 2 is cut to 1 byte.
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

// The machine as a temporary name carries it.
std::string host_part(std::string_view host) {
  std::string machine = fitted_name(host, MAX_HOST_BYTES);
  // A slash would make the name point into another folder. Swapping one byte for another keeps the
  // length within MAX_HOST_BYTES.
  for (char& c : machine) {
    if (c == '/') c = '_';
  }
  return machine;
}

constexpr std::string_view TEMPORARY_MARK = ".tmp-";

std::optional<long> whole_number(std::string_view text) {
  long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Signal 0 delivers nothing and only checks that the process exists. EPERM means it exists but
// belongs to another user, so it counts as running.
bool process_running(long pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

}  // namespace

std::string fitted_name(std::string_view name, std::size_t limit) {
  if (name.size() <= limit) return std::string(name);
  char hash[18];
  std::snprintf(hash, sizeof hash, "~%016llx", static_cast<unsigned long long>(fnv1a(name)));
  // "~" and 16 digits take 17 bytes; a smaller limit would wrap the unsigned subtraction.
  return std::string(name.substr(0, utf8_cut(name, limit - 17))) + hash;
}

std::string temporary_name(std::string_view name, std::string_view host, long pid, unsigned long n) {
  const std::string suffix =
      std::string(TEMPORARY_MARK) + host_part(host) + "-" + std::to_string(pid) + "-" + std::to_string(n);
  // Only the front of the name is cut, since the suffix must stay whole for temporary_owner.
  return std::string(name.substr(0, utf8_cut(name, MAX_NAME_BYTES - suffix.size()))) + suffix;
}

std::filesystem::path temporary_path(const std::filesystem::path& path) {
  // Unique per machine, process and call, so concurrent writers never share one.
  static const std::string host = host_name();
  static std::atomic<unsigned long> counter{0};
  // Staying in the target's folder lets the later rename work within one file system. The process
  // id is asked for on each call, so a forked child does not reuse its parent's names.
  return path.parent_path() / temporary_name(path.filename().string(), host, ::getpid(), counter++);
}

std::optional<TemporaryOwner> temporary_owner(std::string_view file_name) {
  const auto mark = file_name.rfind(TEMPORARY_MARK);
  if (mark == std::string_view::npos) return std::nullopt;
  const std::string_view rest = file_name.substr(mark + TEMPORARY_MARK.size());
  // Read from the right, because a host name may itself contain "-": "my-mac-812-3" gives host
  // "my-mac" and process 812. The test for position 0 keeps last - 1 from wrapping.
  const auto last = rest.rfind('-');
  if (last == std::string_view::npos || last == 0) return std::nullopt;
  const auto before = rest.rfind('-', last - 1);
  if (before == std::string_view::npos || before == 0) return std::nullopt;
  const auto pid = whole_number(rest.substr(before + 1, last - before - 1));
  // kill treats 0 and negative ids as process groups, so they must not get through to
  // process_running.
  if (!pid || *pid <= 0 || !whole_number(rest.substr(last + 1))) return std::nullopt;
  return TemporaryOwner{std::string(rest.substr(0, before)), *pid};
}

std::size_t remove_orphaned_temporaries(const std::filesystem::path& dir) {
  // Passed through host_part like the names on disk; the raw host name would not match once it had
  // been cut or had a slash replaced.
  static const std::string host = host_part(host_name());
  std::size_t removed = 0;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const auto owner = temporary_owner(it->path().filename().native());
    if (!owner || owner->host != host || process_running(owner->pid)) continue;
    // A separate error code, because ec ends the walk: one file that cannot be removed must not
    // stop the rest.
    std::error_code remove_ec;
    if (it->is_regular_file(remove_ec) && std::filesystem::remove(it->path(), remove_ec)) ++removed;
  }
  return removed;
}

int write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const auto n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 sets no errno; reporting EIO avoids looping forever without progress.
    if (n <= 0) return n < 0 ? errno : EIO;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

void remove_files_except(const std::filesystem::path& dir, std::string_view suffix,
                         const std::set<std::string, std::less<>>& keep) {
  // Paths are gathered first, since it is unspecified whether a directory iterator notices entries
  // removed during the walk.
  std::vector<std::filesystem::path> stale;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code type_ec;
    // Directories are skipped explicitly because filesystem::remove would delete an empty one.
    if (!name.ends_with(suffix) || keep.contains(name) || it->is_directory(type_ec)) continue;
    stale.push_back(it->path());
  }
  for (const auto& path : stale) std::filesystem::remove(path, ec);
}

void replace_file(const std::filesystem::path& path, std::string_view bytes, Flush flush) {
  const auto tmp = temporary_path(path);

  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) fail(path, errno);
  // The error number arrives as an argument, read before close and unlink can overwrite errno.
  const auto abandon = [&](int error) {
    ::close(fd);
    ::unlink(tmp.c_str());
    fail(path, error);
  };
  if (const int error = write_all(fd, bytes)) abandon(error);
  // The flush must precede the rename, or a power cut could leave the final name on data that
  // never reached the disk.
  if (flush == Flush::to_disk && ::fsync(fd) != 0) abandon(errno);
  // Some file systems report a failed write only at close, so this is checked before the old file
  // is replaced. abandon is not used here because it would close the descriptor twice.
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
