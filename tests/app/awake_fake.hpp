// Idle inhibitors for tests: each hold is the write end of a pipe whose read
// end the fake keeps, so the test can see whether the hold is still taken
// (the read end reports hang-up once the write end is closed), as logind does.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "tavel/app/awake.hpp"

namespace tavel::testing {

class FakeInhibitors {
 public:
  FakeInhibitors() = default;
  FakeInhibitors(const FakeInhibitors&) = delete;
  FakeInhibitors& operator=(const FakeInhibitors&) = delete;
  ~FakeInhibitors() {
    for (const int fd : read_ends_) ::close(fd);
  }

  app::KeepAwake::Acquire acquire() {
    return [this](std::string_view why) -> std::optional<platform::IdleInhibitor> {
      int ends[2];
      if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
      std::lock_guard lock(mutex_);
      read_ends_.push_back(ends[0]);
      reasons_.emplace_back(why);
      return platform::IdleInhibitor(ends[1]);
    };
  }

  int taken() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(read_ends_.size());
  }

  // Holds whose write end is still open.
  int held() const {
    std::lock_guard lock(mutex_);
    int open = 0;
    for (const int fd : read_ends_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 0) == 0) ++open;
    }
    return open;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<int> read_ends_;
  std::vector<std::string> reasons_;
};

}  // namespace tavel::testing
