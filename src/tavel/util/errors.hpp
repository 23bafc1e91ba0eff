// The one way a stage stops: an exception that carries a single message meant
// for the user. Problems with the material never throw; they become flags and
// notes that travel with the clip.
#pragma once

#include <algorithm>
#include <array>
#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

namespace tavel {

class StopError : public std::runtime_error {
 public:
  explicit StopError(const std::string& message) : std::runtime_error(message) {}
};

// The stop when the output folder takes no more files: the message names the
// folder and the system's reason, and the user must free room or choose
// another folder (the command line's exit status 2).
class OutputNotWritable : public StopError {
 public:
  using StopError::StopError;
};

// Reasons a write fails that no file of its folder escapes: the disk is
// full, the quota used up, the file system read-only.
inline constexpr std::array<int, 3> EVERY_WRITE_REFUSED{ENOSPC, EDQUOT, EROFS};

// Whether a write failed for one of EVERY_WRITE_REFUSED.
inline bool refuses_every_write(const std::error_code& error) {
  if (error.category() != std::generic_category() && error.category() != std::system_category()) return false;
  return std::find(EVERY_WRITE_REFUSED.begin(), EVERY_WRITE_REFUSED.end(), error.value()) !=
         EVERY_WRITE_REFUSED.end();
}

}  // namespace tavel
