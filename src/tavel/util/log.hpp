// The log callback every stage takes: called once per log line, always from
// the thread that called the stage.
#pragma once

#include <functional>
#include <string_view>

namespace tavel {

using Log = std::function<void(std::string_view)>;

}  // namespace tavel
