// The vision judge: shows still frames to a vision model over the Anthropic
// Messages API and asks, per frame, whether a clapperboard is visible and
// where. Also the price table and the cost estimate of such runs.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tavel/analysis/picture/judge.hpp"

namespace tavel::analysis {

inline constexpr std::string_view DEFAULT_MODEL = "claude-sonnet-5";

// US dollars per million tokens.
struct Price {
  double input = 0.0;
  double output = 0.0;
};
extern const std::map<std::string, Price, std::less<>> PRICES;

// The instruction sent first in every request (ASCII, no final line break).
extern const std::string_view PROMPT;

// The caption sent before each image of `view`; throws std::invalid_argument
// for a view name that is not one of VIEWS.
std::string_view view_text(std::string_view view);

// Estimated cost in US dollars; nothing for a model without a price.
std::optional<double> estimate_cost(std::string_view model, std::int64_t input_tokens,
                                    std::int64_t output_tokens);

// The output schema that makes the model answer {label: {slate, where}}.
nlohmann::ordered_json schema(const std::vector<std::string>& labels);

// The picture file re-encoded as JPEG (quality 92) in standard Base64.
// Throws when the file cannot be read as a picture.
std::string jpeg_b64(const std::filesystem::path& path);

// The Messages API request for these frame sets (labelled in order) and views.
// Reads every picture first, so an unreadable one throws before any request.
nlohmann::ordered_json request_body(std::string_view model, const std::vector<FrameSet>& sets,
                                    const std::vector<std::string>& views);

// What stands in a message for a secret taken out of it.
inline constexpr std::string_view REDACTED = "[redacted]";

// `text` with every occurrence of the API key, and every secret of the form
// "sk-" and eight or more letters, digits, "-" or "_", replaced by REDACTED:
// for any text that quotes what the service or its address said, since a
// service (or a proxy in between) may echo the key it was sent.
std::string redact_secrets(std::string_view text, std::string_view api_key);

// Turns a successful reply of the service into the judge's answer (answers,
// token counts and the "stop_reason=..." or "json_parse_error" error texts).
JudgeReply parse_reply(std::string_view body, const std::vector<std::string>& labels);

struct VisionOptions {
  // Retries of one failed request (connection failures once connected, 408,
  // 409, 429, 5xx) before its error counts. A host that cannot be reached
  // (its name does not resolve, it refuses, or no connection is made within
  // connect_timeout) is not tried again.
  int max_retries = 8;
  // Time limits of one attempt.
  std::chrono::milliseconds connect_timeout{5'000};
  std::chrono::milliseconds request_timeout{180'000};
  // Wait before retry number `retry` (0-based): exponential from this base,
  // capped, with jitter; a Retry-After of the service is honoured up to the cap.
  std::chrono::milliseconds backoff_base{500};
  std::chrono::milliseconds backoff_cap{8'000};
  // How the judge waits between tries; tests replace it to run instantly.
  std::function<void(std::chrono::milliseconds)> sleep;
};

// The judge behind the judge name "api". The API key comes only from the
// environment variable ANTHROPIC_API_KEY and is never logged or written; the
// service address is https://api.anthropic.com unless ANTHROPIC_BASE_URL says
// otherwise. Once the service has proven unreachable, every later call
// answers "connection_error" at once without trying, so that an offline run
// falls back on every clip without waiting on each. Safe for concurrent calls
// from several worker threads: every call uses its own connection, and that
// one flag is all that changes after construction.
class VisionJudge : public Judge {
 public:
  // Throws VisionUnavailable when no client can be made (no API key).
  explicit VisionJudge(std::string model = std::string(DEFAULT_MODEL), VisionOptions options = {});

  JudgeReply judge(const std::vector<FrameSet>& sets, const std::vector<std::string>& views) override;

  const std::string& model() const { return model_; }

 private:
  std::string model_;
  VisionOptions options_;
  std::string api_key_;
  std::string endpoint_;
  std::atomic<bool> unreachable_{false};
};

}  // namespace tavel::analysis
