// The one way a stage stops: an exception that carries a single message meant
// for the user. Problems with the material never throw; they become flags and
// notes that travel with the clip.
#pragma once

#include <stdexcept>
#include <string>

namespace tavel {

class StopError : public std::runtime_error {
 public:
  explicit StopError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace tavel
