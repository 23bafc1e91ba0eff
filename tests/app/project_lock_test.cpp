// The output folder's lock between processes. Record locks of one process
// never conflict with each other, so every attempt is made by a child.
#include "tavel/app/project_lock.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "support/testing.hpp"
#include "tavel/i18n/messages.hpp"
#include "tavel/util/errors.hpp"

// A file system that refuses record locks, as an NFS mount without its lock
// service does: while this is set, every lock call of this process fails with
// ENOLCK. This definition stands in for the C library's (the lock is in a
// static library linked into this program).
std::atomic<bool> refuse_locks{false};

extern "C" int fcntl(int fd, int cmd, ...) {
  va_list args;
  va_start(args, cmd);
  void* arg = va_arg(args, void*);
  va_end(args);
  if (refuse_locks && (cmd == F_SETLK || cmd == F_SETLKW || cmd == F_GETLK)) {
    errno = ENOLCK;
    return -1;
  }
  static const auto real = reinterpret_cast<int (*)(int, int, ...)>(::dlsym(RTLD_NEXT, "fcntl"));
  return real(fd, cmd, arg);
}

namespace tavel::app {
namespace {

namespace fs = std::filesystem;
using analysis::Shard;

enum class Attempt { taken, folder_busy, shard_busy, count_busy, other };

// Tries the lock in a child process and tells how it went; `running` is the
// count of the shards already running, for the refusal that names it.
Attempt attempt(const fs::path& out, const std::optional<Shard>& shard, int running = 0) {
  const pid_t child = ::fork();
  if (child == 0) {
    int code = 3;
    try {
      const ProjectLock lock = lock_project(out, shard);
      code = 0;
    } catch (const StopError& e) {
      i18n::Values values = {{"path", out.string()}};
      if (shard) values.emplace_back("shard", analysis::shard_text(*shard));
      if (e.what() == i18n::t("err_project_busy", values)) code = 1;
      if (e.what() == i18n::t("err_shard_busy", values)) code = 2;
      values.emplace_back("running", std::to_string(running));
      if (e.what() == i18n::t("err_shard_count_busy", values)) code = 4;
    } catch (...) {
    }
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  switch (WIFEXITED(status) ? WEXITSTATUS(status) : -1) {
    case 0:
      return Attempt::taken;
    case 1:
      return Attempt::folder_busy;
    case 2:
      return Attempt::shard_busy;
    case 4:
      return Attempt::count_busy;
    default:
      return Attempt::other;
  }
}

TEST(ProjectLock, AdmitsTheShardsOfOneAnalysisAndNothingElseAtOnce) {
  const std::optional<Shard> whole;
  struct Case {
    std::optional<Shard> held;
    std::optional<Shard> wanted;
    Attempt expected;
  };
  const std::vector<Case> cases = {
      {whole, whole, Attempt::folder_busy},
      {whole, Shard{0, 3}, Attempt::folder_busy},
      {Shard{0, 3}, whole, Attempt::folder_busy},
      {Shard{2, 3}, whole, Attempt::folder_busy},
      {Shard{0, 3}, Shard{1, 3}, Attempt::taken},
      {Shard{0, 3}, Shard{2, 3}, Attempt::taken},
      {Shard{1, 3}, Shard{1, 3}, Attempt::shard_busy},
      {Shard{9999, 10000}, Shard{9999, 10000}, Attempt::shard_busy},
      // Shards of another count would share clips with the running ones.
      {Shard{0, 2}, Shard{1, 3}, Attempt::count_busy},
      {Shard{1, 3}, Shard{0, 2}, Attempt::count_busy},
      {Shard{0, 1}, Shard{0, 10000}, Attempt::count_busy},
      {Shard{0, 10000}, Shard{0, 1}, Attempt::count_busy},
  };
  testing::TempDir dir;
  const fs::path out = dir / "deep" / "TAVEL_TOOLS";
  for (const auto& c : cases) {
    SCOPED_TRACE((c.held ? analysis::shard_text(*c.held) : "whole") + " held, " +
                 (c.wanted ? analysis::shard_text(*c.wanted) : "whole") + " wanted");
    {
      const ProjectLock held = lock_project(out, c.held);
      EXPECT_EQ(attempt(out, c.wanted, c.held ? c.held->count : 0), c.expected);
    }
    // Released with its holder.
    EXPECT_EQ(attempt(out, c.wanted), Attempt::taken);
  }
}

TEST(ProjectLock, AHolderThatDiesReleasesTheFolder) {
  testing::TempDir dir;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    try {
      const ProjectLock lock = lock_project(dir.path());
      (void)!::write(ready[1], "x", 1);
      ::pause();
    } catch (...) {
    }
    ::_exit(3);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  EXPECT_EQ(attempt(dir.path(), std::nullopt), Attempt::folder_busy);
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  EXPECT_EQ(attempt(dir.path(), std::nullopt), Attempt::taken);
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST(ProjectLock, AFolderThatCannotHoldTheLockStopsWithTheReason) {
  testing::TempDir dir;
  testing::write_file(dir / "file", "");
  try {
    lock_project(dir / "file" / "TAVEL_TOOLS");
    ADD_FAILURE() << "locked inside a file";
  } catch (const StopError& e) {
    EXPECT_NE(std::string(e.what()).find((dir / "file" / "TAVEL_TOOLS" / LOCK_NAME).string()),
              std::string::npos)
        << e.what();
  }
}

TEST(ProjectLock, AFileSystemWithoutLocksLetsAWholeRunGoAloneButNoShard) {
  testing::TempDir dir;
  const fs::path out = dir / "TAVEL_TOOLS";
  i18n::set_language("en");
  refuse_locks = true;
  {
    const ProjectLock alone = lock_project(out);
    EXPECT_EQ(alone.warning(), i18n::t("warn_lock_unsupported", {{"path", out.string()}}));
  }
  try {
    lock_project(out, Shard{0, 2});
    ADD_FAILURE() << "a shard ran without the lock";
  } catch (const StopError& e) {
    EXPECT_EQ(std::string(e.what()),
              i18n::t("err_lock_failed", {{"path", (out / LOCK_NAME).string()},
                                          {"reason", std::generic_category().message(ENOLCK)}}));
  }
  refuse_locks = false;
  i18n::set_language("auto");
  EXPECT_EQ(lock_project(out).warning(), "");
}

}  // namespace
}  // namespace tavel::app
