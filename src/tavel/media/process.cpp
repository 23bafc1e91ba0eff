// POSIX implementation of child processes: posix_spawn (which reports exec
// failures as its return value), close-on-exec pipes, and one poll loop that
// drains stdout and stderr while feeding stdin, so no pipe can fill and stall.
#include "tavel/media/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

extern char** environ;

namespace tavel::media {
namespace {

using Clock = std::chrono::steady_clock;

// ---- registry of running children, readable from a signal handler --------
//
// A fixed table of atomics instead of a locked container, so terminate_all()
// may run inside a signal handler. A child is removed from the table before
// it is reaped, and reaping waits until no terminate_all() is walking the
// table: a pid read from the table therefore always still names our child
// (alive or a zombie), never a stranger that inherited the number.

constexpr std::size_t MAX_TRACKED = 256;
std::array<std::atomic<pid_t>, MAX_TRACKED> g_children{};
std::atomic<int> g_terminators{0};

std::atomic<pid_t>* track(pid_t pid) {
  for (auto& slot : g_children) {
    pid_t expected = 0;
    if (slot.compare_exchange_strong(expected, pid)) return &slot;
  }
  return nullptr;  // more than MAX_TRACKED at once: runs, but terminate_all() cannot reach it
}

void untrack(std::atomic<pid_t>* slot) {
  if (!slot) return;
  slot->store(0);
  while (g_terminators.load() != 0) std::this_thread::yield();
}

// ---- small POSIX helpers ------------------------------------------------

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

[[noreturn]] void throw_errno(const char* what, int err = errno) {
  throw std::system_error(err, std::generic_category(), what);
}

// A close-on-exec pipe whose ends are never below `lowest` (never 0, 1 or 2),
// so the child's dup2 onto its standard streams and further outputs can
// never collide with another end.
std::pair<Fd, Fd> make_pipe(int lowest = 3) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw_errno("pipe2");
  Fd ends[2] = {Fd(fds[0]), Fd(fds[1])};
  for (auto& end : ends) {
    if (end.get() < lowest) {
      const int moved = ::fcntl(end.get(), F_DUPFD_CLOEXEC, lowest);
      if (moved < 0) throw_errno("fcntl");
      end = Fd(moved);
    }
  }
  return {std::move(ends[0]), std::move(ends[1])};
}

void set_nonblocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) throw_errno("fcntl");
}

std::string system_text(int err) { return std::generic_category().message(err); }

[[noreturn]] void not_found(const std::string& program, int err) {
  throw ToolNotFound(program + " を起動できません: " + system_text(err));
}

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The program to hand to posix_spawn. A name without a slash is searched on
// the PATH the child will see (an override in `env` wins), as execvp would.
std::string resolve_program(const std::string& name, const RunOptions& options) {
  if (name.empty()) not_found("\"\"", ENOENT);
  if (name.find('/') != std::string::npos) return name;

  std::optional<std::string> path_value;
  for (const auto& [key, value] : options.env) {
    if (key == "PATH") path_value = value;
  }
  if (!path_value &&
      std::find(options.unset_env.begin(), options.unset_env.end(), "PATH") == options.unset_env.end()) {
    if (const char* p = std::getenv("PATH")) path_value = p;
  }
  const std::string dirs = path_value.value_or("/bin:/usr/bin");

  bool denied = false;
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = dirs.substr(start, end - start);
    start = end + 1;
    // An empty entry would mean the working folder: never run a tool from there by accident.
    if (dir.empty()) continue;
    const std::string candidate = dir + "/" + name;
    if (is_executable_file(candidate)) return candidate;
    if (::access(candidate.c_str(), F_OK) == 0) denied = true;
  }
  not_found(name, denied ? EACCES : ENOENT);
}

std::vector<std::string> child_environment(const RunOptions& options) {
  std::vector<std::string> env;
  const auto overridden = [&](std::string_view entry) {
    const auto name = entry.substr(0, entry.find('='));
    if (std::find(options.unset_env.begin(), options.unset_env.end(), name) != options.unset_env.end())
      return true;
    return std::any_of(options.env.begin(), options.env.end(),
                       [&](const auto& kv) { return kv.first == name; });
  };
  for (char** e = environ; e && *e; ++e) {
    if (!overridden(*e)) env.emplace_back(*e);
  }
  for (const auto& [key, value] : options.env) env.push_back(key + "=" + value);
  return env;
}

std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// write() to a pipe whose reader has gone raises SIGPIPE, which would end the
// whole program. Block it on this thread for the write and swallow the one
// the write raised; other threads and the disposition stay untouched.
ssize_t write_no_sigpipe(int fd, const char* data, std::size_t size) {
  sigset_t pipe_set, old_set, pending;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE);
  const ssize_t n = ::write(fd, data, size);
  const int err = errno;
  if (n < 0 && err == EPIPE && !was_pending) {
    const timespec zero{};
    while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  errno = err;
  return n;
}

// A started child: collected (killed first if need be) however run() is left.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid), slot_(track(pid)) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (!reaped_) {
      ::kill(pid_, SIGKILL);
      reap();
    }
  }

  void signal(int sig) { ::kill(pid_, sig); }

  // Whether the child has ended, without collecting it (its pid stays ours).
  bool ended(bool block) {
    siginfo_t info{};
    for (;;) {
      info.si_pid = 0;
      const int rc =
          ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG));
      if (rc == 0) return info.si_pid != 0;
      if (errno != EINTR) return true;  // ECHILD: someone else collected it
    }
  }

  int reap() {
    untrack(slot_);
    slot_ = nullptr;
    int status = 0;
    pid_t rc;
    do {
      rc = ::waitpid(pid_, &status, 0);
    } while (rc < 0 && errno == EINTR);
    reaped_ = true;
    if (rc < 0) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
  }

 private:
  pid_t pid_;
  std::atomic<pid_t>* slot_;
  bool reaped_ = false;
};

pid_t spawn(const std::string& program, const std::vector<std::string>& argv, const RunOptions& options,
            int in_fd, int out_fd, int err_fd, const std::vector<int>& more_fds) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  struct Cleanup {
    posix_spawn_file_actions_t* a;
    posix_spawnattr_t* b;
    ~Cleanup() {
      posix_spawn_file_actions_destroy(a);
      posix_spawnattr_destroy(b);
    }
  } cleanup{&actions, &attr};

  if (in_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  // The further outputs' ends all lie above the descriptors they go to.
  for (std::size_t i = 0; i < more_fds.size(); ++i) {
    posix_spawn_file_actions_adddup2(&actions, more_fds[i], 3 + static_cast<int>(i));
  }
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  // Descriptors other threads opened without close-on-exec must not leak in.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3 + static_cast<int>(more_fds.size()));

  // The child starts with no blocked signals and default handlers, whatever
  // this thread had blocked or the program had chosen to ignore.
  sigset_t none, all;
  sigemptyset(&none);
  sigemptyset(&all);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) sigaddset(&all, sig);
  }
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> args = argv;
  std::vector<std::string> env = child_environment(options);
  auto c_args = c_strings(args);
  auto c_env = c_strings(env);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, c_args.data(), c_env.data());
  if (rc != 0) {
    switch (rc) {
      case ENOENT:
      case EACCES:
      case ENOEXEC:
      case ENOTDIR:
      case ELOOP:
      case ENAMETOOLONG:
      case EPERM:
      case ETXTBSY:
        not_found(program, rc);
      default:
        throw_errno("posix_spawn", rc);
    }
  }
  return pid;
}

// Splits stderr into lines for the caller's callback.
class LineSplitter {
 public:
  explicit LineSplitter(const std::function<void(std::string_view)>& sink) : sink_(sink) {}
  void feed(std::string_view chunk) {
    if (!sink_) return;
    pending_.append(chunk);
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending_.find('\n', start)) != std::string::npos; start = nl + 1) {
      emit(std::string_view(pending_).substr(start, nl - start));
    }
    pending_.erase(0, start);
  }
  void finish() {
    if (sink_ && !pending_.empty()) emit(pending_);
    pending_.clear();
  }

 private:
  void emit(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    sink_(line);
  }
  const std::function<void(std::string_view)>& sink_;
  std::string pending_;
};

constexpr std::size_t READ_CHUNK = 256 * 1024;
// What the child's stdout pipe may hold, where the system allows it: a child
// writing a stream (a whole take's sound) then seldom waits on the reader,
// and each wakeup of the reader takes more.
constexpr int OUT_PIPE_BYTES = 1024 * 1024;
// While a killed child's pipes stay open (held by a grandchild), how often to
// look whether the child itself has ended.
constexpr auto KILLED_POLL = std::chrono::milliseconds(50);

}  // namespace

ProcessResult run(const std::vector<std::string>& argv, const RunOptions& options) {
  if (argv.empty()) throw std::invalid_argument("run: empty argument list");
  const std::string program = resolve_program(argv[0], options);
  if (!options.cwd.empty()) {
    std::error_code ec;
    if (!std::filesystem::is_directory(options.cwd, ec)) {
      throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory),
                              "working folder " + options.cwd.string());
    }
  }

  const int lowest = 3 + static_cast<int>(options.on_more_outputs.size());
  auto [out_rd, out_wr] = make_pipe(lowest);
  (void)::fcntl(out_rd.get(), F_SETPIPE_SZ, OUT_PIPE_BYTES);  // a smaller pipe only costs time
  auto [err_rd, err_wr] = make_pipe(lowest);
  Fd in_rd, in_wr;
  if (options.input) std::tie(in_rd, in_wr) = make_pipe(lowest);
  std::vector<Fd> more_rd, more_wr;
  std::vector<int> more_fds;
  for (std::size_t i = 0; i < options.on_more_outputs.size(); ++i) {
    auto [rd, wr] = make_pipe(lowest);
    more_fds.push_back(wr.get());
    more_rd.push_back(std::move(rd));
    more_wr.push_back(std::move(wr));
  }

  const pid_t pid = spawn(program, argv, options, in_rd.get(), out_wr.get(), err_wr.get(), more_fds);
  Child child(pid);
  out_wr.reset();
  err_wr.reset();
  in_rd.reset();
  more_wr.clear();
  set_nonblocking(out_rd.get());
  set_nonblocking(err_rd.get());
  for (const Fd& fd : more_rd) set_nonblocking(fd.get());
  if (in_wr.open()) set_nonblocking(in_wr.get());

  ProcessResult result;
  LineSplitter err_lines(options.on_stderr_line);
  std::string_view input = options.input ? std::string_view(*options.input) : std::string_view();
  if (in_wr.open() && input.empty()) in_wr.reset();

  enum class Stop { running, terminated, killed } stop = Stop::running;
  std::optional<Clock::time_point> deadline;
  if (options.timeout) deadline = Clock::now() + *options.timeout;

  // The time limit ran out: ask, then force, then keep checking for the end.
  const auto escalate = [&] {
    switch (stop) {
      case Stop::running:
        result.timed_out = true;
        child.signal(SIGTERM);
        stop = Stop::terminated;
        deadline = Clock::now() + options.kill_grace;
        break;
      case Stop::terminated:
        child.signal(SIGKILL);
        stop = Stop::killed;
        deadline = Clock::now() + KILLED_POLL;
        break;
      case Stop::killed:
        deadline = Clock::now() + KILLED_POLL;
        break;
    }
  };

  std::vector<char> buffer(READ_CHUNK);
  const auto take_out = [&](std::string_view chunk) {
    if (options.on_stdout) {
      options.on_stdout(chunk);
    } else {
      result.out.append(chunk);
    }
  };
  const auto take_err = [&](std::string_view chunk) {
    result.err.append(chunk);
    err_lines.feed(chunk);
  };
  const auto drain = [&](Fd& fd, const std::function<void(std::string_view)>& take) {
    for (;;) {
      const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
      if (n > 0) {
        take(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        if (static_cast<std::size_t>(n) < buffer.size()) return;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      fd.reset();  // end of file, or an error that no retry will cure
      return;
    }
  };

  const auto more_open = [&] {
    return std::any_of(more_rd.begin(), more_rd.end(), [](const Fd& fd) { return fd.open(); });
  };
  std::vector<pollfd> fds;
  std::vector<int> more_i(more_rd.size());
  while (out_rd.open() || err_rd.open() || in_wr.open() || more_open()) {
    if (stop == Stop::killed && child.ended(false)) break;  // only a grandchild holds the pipes now

    fds.clear();
    const auto add = [&](const Fd& fd, short events) {
      if (!fd.open()) return -1;
      fds.push_back({fd.get(), events, 0});
      return static_cast<int>(fds.size()) - 1;
    };
    const int out_i = add(out_rd, POLLIN);
    const int err_i = add(err_rd, POLLIN);
    const int in_i = add(in_wr, POLLOUT);
    for (std::size_t i = 0; i < more_rd.size(); ++i) more_i[i] = add(more_rd[i], POLLIN);
    const nfds_t count = fds.size();

    int wait_ms = -1;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      wait_ms = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
    }
    const int ready = ::poll(fds.data(), count, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw_errno("poll");
    }
    if (out_i >= 0 && fds[out_i].revents) drain(out_rd, take_out);
    if (err_i >= 0 && fds[err_i].revents) drain(err_rd, take_err);
    for (std::size_t i = 0; i < more_rd.size(); ++i) {
      if (more_i[i] >= 0 && fds[more_i[i]].revents) drain(more_rd[i], options.on_more_outputs[i]);
    }
    if (in_i >= 0 && fds[in_i].revents) {
      if (fds[in_i].revents & (POLLERR | POLLHUP)) {
        in_wr.reset();  // the child closed its end: it wants no more input
      } else {
        const ssize_t n = write_no_sigpipe(in_wr.get(), input.data(), input.size());
        if (n > 0) {
          input.remove_prefix(static_cast<std::size_t>(n));
          if (input.empty()) in_wr.reset();
        } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
          in_wr.reset();
        }
      }
    }
    if (deadline && Clock::now() >= *deadline) escalate();
  }
  err_lines.finish();
  out_rd.reset();
  err_rd.reset();
  more_rd.clear();

  // The pipes are closed; the child may still be finishing.
  while (!child.ended(!deadline)) {
    if (Clock::now() >= *deadline) {
      escalate();
      continue;
    }
    std::this_thread::sleep_for(
        std::min<Clock::duration>(*deadline - Clock::now(), std::chrono::milliseconds(5)));
  }
  result.exit_status = child.reap();
  return result;
}

void terminate_all() noexcept {
  g_terminators.fetch_add(1);
  for (auto& slot : g_children) {
    const pid_t pid = slot.load();
    if (pid > 0) ::kill(pid, SIGTERM);
  }
  g_terminators.fetch_sub(1);
}

std::size_t running_children() noexcept {
  std::size_t n = 0;
  for (auto& slot : g_children) {
    if (slot.load() > 0) ++n;
  }
  return n;
}

}  // namespace tavel::media
