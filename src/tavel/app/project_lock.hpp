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
//
// The shards running at once must split the clips the same way: a shard of
// another count would share clips with them (and their scratch files), so
// each shard also records its count, and one of a different count is refused.
//
// A file system that refuses record locks (ENOLCK: an NFS mount without its
// lock service) lets a whole run go on alone, with a warning; a shard cannot
// be safe without the lock and is refused.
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

  // What the user must be told when the run goes on without the lock (the
  // file system refuses locks); empty when it is held.
  const std::string& warning() const { return warning_; }

 private:
  friend ProjectLock lock_project(const std::filesystem::path& out,
                                  const std::optional<analysis::Shard>& shard);
  explicit ProjectLock(int fd) : fd_(fd) {}
  int fd_ = -1;
  std::string warning_;
};

// Takes `out` (created when missing) for a whole run, or for `shard`. Throws
// StopError when another process holds it in a way that conflicts
// (err_project_busy; err_shard_busy for the same shard already running;
// err_shard_count_busy for shards of another count running), and when the
// lock file cannot be opened or a shard's file system refuses locks
// (err_lock_failed). Never waits.
//
// Locks of one process never conflict with each other (a property of POSIX
// record locks): keep one lock per process, and close no other descriptor of
// LOCK_NAME while it is held.
ProjectLock lock_project(const std::filesystem::path& out,
                         const std::optional<analysis::Shard>& shard = std::nullopt);

}  // namespace tavel::app
