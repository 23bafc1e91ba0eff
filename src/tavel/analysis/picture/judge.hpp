// The contract between the slate decision and whatever looks at still frames
// for it: the prepared images of one frame, the answer of one judge call, and
// the error that says judging is impossible for the whole run.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tavel::analysis {

// Labels of the frames of one judge call, in order.
inline constexpr std::array<std::string_view, 4> LABELS = {"a", "b", "c", "d"};
// The views prepared for every judged frame.
inline constexpr std::array<std::string_view, 4> VIEWS = {"full", "right", "left", "top"};

// The prepared images of one frame: its time in the clip (after clamping to
// the clip) and one PNG per view name.
struct FrameSet {
  double t = 0.0;
  std::map<std::string, std::filesystem::path> paths;
};

// What the judge saw in one frame.
struct SlateAnswer {
  bool slate = false;
  std::string where;

  bool operator==(const SlateAnswer&) const = default;
};

// The outcome of one judge call. `answers` is keyed by label; it is empty
// whenever `error` is not.
struct JudgeReply {
  std::map<std::string, SlateAnswer> answers;
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
  std::string error;
};

// Judging is impossible for the whole run (no client, refused credentials, a
// model the service does not know). The analysis stage stops on it.
class VisionUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A judge shown one to four frame sets at a time. One object is shared by all
// analysis workers, so implementations must allow concurrent calls.
class Judge {
 public:
  virtual ~Judge() = default;

  // `sets` holds one to four frame sets; the i-th carries the i-th label.
  // Failures of a single call come back as `error` text; may throw
  // VisionUnavailable when no call can ever succeed.
  virtual JudgeReply judge(const std::vector<FrameSet>& sets, const std::vector<std::string>& views) = 0;

  // The method text recorded for points this judge confirms; absent means
  // "vision".
  virtual std::optional<std::string> method() const { return std::nullopt; }
};

}  // namespace tavel::analysis
