// Who may work on one output folder at the same time. A whole run (analyze,
// build or run without a shard, or a window run) holds the folder alone; the
// processes of one sharded analysis share it, each holding its own shard
// alone. Any other overlap is refused, whether the other process runs on this
// machine or on another one sharing the folder over a network file system.
//
// The lock is a POSIX record lock (fcntl) on the file LOCK_NAME in the output
// folder: the kind that NFS carries between machines, unlike flock on older
// clients, and that the system drops when its process ends in any way, so a
// crashed run never leaves the folder locked. The file itself is never
// removed: its presence means nothing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tavel/analysis/shard.hpp"

namespace tavel::app {

inline constexpr std::string_view LOCK_NAME = ".lock";

// A held lock; released when destroyed (or when the process ends).
class ProjectLock {
 public:
  ProjectLock(ProjectLock&& other) noexcept;
  ProjectLock& operator=(ProjectLock&& other) noexcept;
  ProjectLock(const ProjectLock&) = delete;
  ProjectLock& operator=(const ProjectLock&) = delete;
  ~ProjectLock();

 private:
  friend ProjectLock lock_project(const std::filesystem::path& out,
                                  const std::optional<analysis::Shard>& shard);
  explicit ProjectLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Takes `out` (created when missing) for a whole run, or for `shard`. Throws
// StopError when another process holds it in a way that conflicts
// (err_project_busy, or err_shard_busy for the same shard already running),
// and when the lock file cannot be opened or the file system refuses locks
// (err_lock_failed). Never waits.
//
// Locks of one process never conflict with each other (a property of POSIX
// record locks): keep one lock per process, and close no other descriptor of
// LOCK_NAME while it is held.
ProjectLock lock_project(const std::filesystem::path& out,
                         const std::optional<analysis::Shard>& shard = std::nullopt);

}  // namespace tavel::app
