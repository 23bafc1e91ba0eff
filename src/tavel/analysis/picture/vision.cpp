/*
 * Sends labelled still frames to the Anthropic Messages API in one request and turns the reply
 * into a slate answer per label. A judge call runs through request_body, which encodes the
 * pictures, then post_json inside a retry loop, then parse_reply. Request failures split in two:
 * those that would hit later calls as well (no key, bad set-up, 401, 403, 404) leave as
 * VisionUnavailable, the others come back as an error text in the JudgeReply. Texts quoted from
 * the service or its address pass through redact_secrets before they enter an error message.
 */
#include "tavel/analysis/picture/vision.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <utility>

#include "tavel/analysis/picture/image.hpp"
#include "tavel/util/base64.hpp"

namespace tavel::analysis {

using nlohmann::ordered_json;

// The keys are exact model names. The transparent comparator std::less<> lets estimate_cost look
// up a string_view without building a string.
const std::map<std::string, Price, std::less<>> PRICES = {
    {"claude-sonnet-5", {2.0, 10.0}}, {"claude-sonnet-4-6", {3.0, 15.0}}, {"claude-haiku-4-5", {1.0, 5.0}},
    {"claude-opus-5", {5.0, 25.0}},   {"claude-opus-4-8", {5.0, 25.0}},
};

// clang-format off
const std::string_view PROMPT = R"PROMPT(You are checking frames from a film/commercial shoot for a clapperboard (slate).

What a clapperboard looks like:
- A small handheld board, usually pushed into the frame by a crew member's hand or arm.
- Hinged clap sticks along its top edge, striped diagonally in black and white (sometimes colored).
- A writing area below the sticks with handwritten or printed scene/cut and take numbers, e.g. "C6 T4".
- It is often only partly visible at the very edge of the frame (right, left or top), may be small or motion-blurred.
- The actors, furniture, luggage and other props are NOT clapperboards.

You receive one or more frames labelled a, b, c, ... For each frame you get the full frame and crops of the SAME
frame at higher detail (each image is captioned). Judge each label separately: slate=true if any part of a
clapperboard (board or striped sticks) is visible in that frame's full image or any of its crops. If you cannot actually
see it, answer false. A hand or arm alone, without the board or sticks visible, is false. In "where", say briefly where it is and any readable text (e.g. "right edge, held by arm, C6 T4"),
or "none".)PROMPT";
// clang-format on

namespace {

// Has no slash at the end because the constructor appends "/v1/messages".
constexpr std::string_view DEFAULT_BASE_URL = "https://api.anthropic.com";
constexpr std::string_view API_VERSION = "2023-06-01";
// An answer cut off at this limit does not stop with "end_turn", so parse_reply rejects it as a
// whole.
constexpr int MAX_TOKENS = 400;
constexpr int JPEG_QUALITY = 92;

// An unset variable and one set to nothing both give an empty text, so callers need just one test.
std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// Stops when the labels run out, so too many sets give a shorter list here; request_body is what
// rejects them.
std::vector<std::string> labels_for(std::size_t n) {
  std::vector<std::string> labels;
  for (std::size_t i = 0; i < n && i < LABELS.size(); ++i) labels.emplace_back(LABELS[i]);
  return labels;
}

// Truthiness of a JSON value as a loosely typed language sees it: null, false,
// zero, "" and empty containers are false, everything else is true.
bool truthy(const nlohmann::json& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number_integer()) return value.get<std::int64_t>() != 0;
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() != 0;
  if (value.is_number_float()) return value.get<double>() != 0.0;
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  // What is left is an array or object, judged by whether it has elements.
  return !value.empty();
}

// A string comes back without its quotes; other values come back as JSON text, so null becomes
// "null".
std::string as_text(const nlohmann::json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

// A missing or non-numeric count gives 0, so a damaged usage block does not cost the answer
// itself. Fractions are cut: 12.9 counts as 12.
std::int64_t token_count(const nlohmann::json& usage, const char* key) {
  if (!usage.is_object()) return 0;
  const auto it = usage.find(key);
  if (it == usage.end() || !it->is_number()) return 0;
  return it->is_number_float() ? static_cast<std::int64_t>(it->get<double>()) : it->get<std::int64_t>();
}

// --- transport ------------------------------------------------------------

struct HttpResult {
  // Tells only whether the transfer worked. An HTTP error such as 429 still has CURLE_OK here, so
  // callers must look at status too.
  CURLcode code = CURLE_OK;
  std::string curl_error;
  bool connected = false;  // a connection to the service (or its proxy) was made
  // Stays 0 when the transfer failed, because post_json returns before reading it.
  long status = 0;
  std::string body;
  std::optional<std::chrono::milliseconds> retry_after;
};

// libcurl may deliver the body in several pieces, hence the append. Returning any count other than
// the one received would make it abort the transfer.
std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* context) {
  static_cast<std::string*>(context)->append(data, size * count);
  return size * count;
}

// libcurl calls this once per header line, with no terminating null. "Retry-After: 2" becomes the
// name "retry-after" and the value "2", stored as 2000 ms. Every line is reported as fully taken,
// useful or not, so that the transfer goes on.
std::size_t collect_header(char* data, std::size_t size, std::size_t count, void* context) {
  auto* result = static_cast<HttpResult*>(context);
  std::string_view line(data, size * count);
  const auto colon = line.find(':');
  // The status line and the blank line that ends the headers have no colon and drop out here.
  if (colon != std::string_view::npos) {
    std::string name(line.substr(0, colon));
    // Header names are case-insensitive. The unsigned char parameter matters because tolower is
    // undefined for negative char values.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string value(line.substr(colon + 1));
    value.erase(0, value.find_first_not_of(" \t"));
    // For an all-blank value find_last_not_of gives npos, and npos + 1 wraps to 0, so the value
    // simply ends up empty.
    value.erase(value.find_last_not_of(" \t\r\n") + 1);
    // std::stod throws on text that does not start with a number, and an exception must not unwind
    // through libcurl's C code.
    try {
      // The millisecond form overwrites what is there, while the seconds form only fills a gap, so
      // milliseconds win whichever header comes first.
      if (name == "retry-after-ms") {
        result->retry_after = std::chrono::milliseconds(static_cast<long long>(std::stod(value)));
      } else if (name == "retry-after" && !result->retry_after) {
        result->retry_after = std::chrono::milliseconds(static_cast<long long>(std::stod(value) * 1000));
      }
    } catch (const std::exception&) {
      // A date or junk in Retry-After: fall back to our own backoff.
    }
  }
  return size * count;
}

// libcurl wants its global set-up done once before handles are used; call_once holds to that even
// when several judges are constructed at the same time.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Makes one attempt on a handle of its own. Transfer failures are returned in code and curl_error,
// not thrown, which leaves the choice between retry and giving up to judge.
HttpResult post_json(const std::string& url, const std::string& api_key, const std::string& body,
                     const VisionOptions& options) {
  HttpResult result;
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) {
    // is_setup_error lists this code, so judge throws instead of retrying.
    result.code = CURLE_FAILED_INIT;
    result.curl_error = "curl_easy_init failed";
    return result;
  }
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(nullptr, curl_slist_free_all);
  auto add_header = [&](const std::string& line) {
    // The append returns the head of the whole list. release gives up the old head without freeing
    // it, otherwise reset would free nodes still in use.
    headers.reset(curl_slist_append(headers.release(), line.c_str()));
  };
  add_header("content-type: application/json");
  add_header("accept: application/json");
  add_header("anthropic-version: " + std::string(API_VERSION));
  add_header("x-api-key: " + api_key);
  // libcurl writes here during the transfer, so the buffer must outlive curl_easy_perform. It
  // starts zeroed so that an empty first byte later means no message was written.
  char error_buffer[CURL_ERROR_SIZE] = {0};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // Keeps libcurl from using signals for its timeouts, which would not suit calls from several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  // libcurl keeps this pointer without copying, so body must stay alive and unchanged until the
  // transfer ends.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  // Covers the whole attempt, connecting included, so it should be longer than the connect limit.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.request_timeout.count()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &result.body);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, collect_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &result);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  // The key travels only in the request header: never follow a redirect that
  // could hand it to another host.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  result.code = curl_easy_perform(h);
  // The connect time stays 0 until a connection stands. It is read before the error return because
  // is_unreachable needs it for failed transfers, to tell a timeout while connecting from one
  // while waiting for the answer.
  curl_off_t connect_time = 0;
  result.connected =
      curl_easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connect_time) == CURLE_OK && connect_time > 0;
  if (result.code != CURLE_OK) {
    // The buffer holds the more detailed message; the generic text for the code stands in when it
    // is empty.
    result.curl_error =
        error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(result.code));
    return result;
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.status);
  return result;
}

// Errors of our own request set-up: retrying cannot help, and judging can
// never work with this configuration.
bool is_setup_error(CURLcode code) {
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_NOT_BUILT_IN:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_FAILED_INIT:
    case CURLE_OUT_OF_MEMORY:
      return true;
    default:
      return false;
  }
}

// The API key travels in a request header, so it may cross the network only
// encrypted; plain http is accepted for this machine alone (local proxies and
// test doubles).
bool sends_key_safely(std::string_view base) {
  auto lower = std::string(base);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (!lower.starts_with("http://")) return true;  // https, or a scheme curl will refuse on its own
  std::string_view rest = std::string_view(lower).substr(7);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // What stands before the last "@" is user info, not the host: "localhost@other" is judged as
  // "other".
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  std::string_view host = rest;
  // An IPv6 address contains colons itself, so it is cut after its bracket: "[::1]:8080" gives
  // "[::1]". Cutting at the first colon would leave "[".
  if (host.starts_with("[")) {
    host = host.substr(0, host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  // The digits-and-dots test keeps a host name that merely begins with "127." from passing as a
  // loopback address.
  const bool loopback_v4 =
      host.starts_with("127.") && host.find_first_not_of("0123456789.") == std::string_view::npos;
  return host == "localhost" || host == "[::1]" || loopback_v4;
}

// The host could not be reached at all: its name did not resolve, it refused
// the connection, or the connection was not made in time. Trying again at once
// only makes an offline machine wait.
bool is_unreachable(const HttpResult& result) {
  switch (result.code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return true;
    // A timeout after connecting means a slow answer, not a missing host, and stays open to
    // retries.
    case CURLE_OPERATION_TIMEDOUT:
      return !result.connected;
    default:
      return false;
  }
}

// Other 4xx codes are taken as a fault of the request itself, which the same body would meet
// again.
bool is_retryable_status(long status) {
  return status == 408 || status == 409 || status == 429 || status >= 500;
}

std::string service_error_text(const HttpResult& result, std::string_view api_key) {
  std::string message;
  try {
    // Any missing or mistyped step on the way to error.message throws, and the start of the raw
    // body is quoted instead, as for an HTML page from a proxy.
    const auto body = nlohmann::json::parse(result.body);
    const auto& error = body.at("error");
    message = error.at("message").get<std::string>();
  } catch (const std::exception&) {
    message = result.body.substr(0, 500);
  }
  return fmt::format("Error code: {} - {}", result.status, redact_secrets(message, api_key));
}

std::chrono::milliseconds backoff(const VisionOptions& options, int retry,
                                  std::optional<std::chrono::milliseconds> retry_after) {
  // A delay asked for by the service is used as it is, without jitter. A negative one, or one
  // above the cap, is ignored in favour of the computed wait.
  if (retry_after && *retry_after >= std::chrono::milliseconds(0) && *retry_after <= options.backoff_cap) {
    return *retry_after;
  }
  // With the defaults the base runs 500, 1000, 2000, 4000, 8000 ms and then stays at the cap;
  // retry 2 therefore waits between 1500 and 2000 ms after jitter. Limiting the exponent to 30
  // keeps the power small for large retry counts.
  const double base = static_cast<double>(options.backoff_base.count()) * std::pow(2.0, std::min(retry, 30));
  const double capped = std::min(base, static_cast<double>(options.backoff_cap.count()));
  // The generator is not made for shared use, so each worker thread gets its own, seeded
  // separately.
  thread_local std::mt19937 rng{std::random_device{}()};
  // Jitter keeps the workers that failed together from retrying in lockstep.
  const double jitter = std::uniform_real_distribution<double>(0.75, 1.0)(rng);
  return std::chrono::milliseconds(static_cast<long long>(capped * jitter));
}

}  // namespace

// Works in one pass from left to right. At each position the exact key is tried first, then the
// general "sk-" form, and otherwise one character is copied.
std::string redact_secrets(std::string_view text, std::string_view api_key) {
  constexpr std::string_view PREFIX = "sk-";
  constexpr std::size_t MIN_SECRET = 8;  // characters after the prefix
  const auto secret_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // The empty test is essential: every text starts with an empty key, so the loop would append
    // REDACTED forever without moving on.
    if (!api_key.empty() && text.substr(i).starts_with(api_key)) {
      out += REDACTED;
      i += api_key.size();
      continue;
    }
    // The prefix counts only at the start of a word, so "task-management" stays whole although it
    // contains "sk-".
    if (text.substr(i).starts_with(PREFIX) && (i == 0 || !secret_char(text[i - 1]))) {
      std::size_t end = i + PREFIX.size();
      while (end < text.size() && secret_char(text[end])) ++end;
      // "sk-abc" has 3 characters after the prefix and is kept; from 8 on, the entire run is
      // replaced.
      if (end - i - PREFIX.size() >= MIN_SECRET) {
        out += REDACTED;
        i = end;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

std::string_view view_text(std::string_view view) {
  // The 1280 repeats FULL_WIDTH from slate.hpp as plain text, so the two must be changed together.
  if (view == "full") return "full frame (downscaled to 1280px wide)";
  if (view == "right") return "right-edge crop of the same frame (native resolution)";
  if (view == "left") return "left-edge crop of the same frame (native resolution)";
  if (view == "top") return "top-center crop of the same frame (native resolution)";
  throw std::invalid_argument("unknown view name: " + std::string(view));
}

std::optional<double> estimate_cost(std::string_view model, std::int64_t input_tokens,
                                    std::int64_t output_tokens) {
  // Only the exact name matches; a model name with a suffix yields no estimate. For
  // claude-sonnet-5, 500,000 input and 10,000 output tokens cost 1.00 + 0.10 = 1.10 dollars.
  const auto it = PRICES.find(model);
  if (it == PRICES.end()) return std::nullopt;
  return static_cast<double>(input_tokens) / 1'000'000 * it->second.input +
         static_cast<double>(output_tokens) / 1'000'000 * it->second.output;
}

ordered_json schema(const std::vector<std::string>& labels) {
  ordered_json properties = ordered_json::object();
  for (const auto& label : labels) {
    // Both fields are required because parse_reply treats a missing one as a failed reply.
    properties[label] = {
        {"type", "object"},
        {"properties", {{"slate", {{"type", "boolean"}}}, {"where", {{"type", "string"}}}}},
        {"required", {"slate", "where"}},
        {"additionalProperties", false},
    };
  }
  // Requiring each label and forbidding others ties the answer to exactly the frames sent.
  return {
      {"type", "object"},
      {"properties", properties},
      {"required", labels},
      {"additionalProperties", false},
  };
}

// The output is JPEG whatever format the file has, which is why request_body can state image/jpeg
// as a fixed media type.
std::string jpeg_b64(const std::filesystem::path& path) {
  return util::base64_encode(encode_jpeg(read_image(path), JPEG_QUALITY));
}

ordered_json request_body(std::string_view model, const std::vector<FrameSet>& sets,
                          const std::vector<std::string>& views) {
  // Each set needs a label of its own, since the label is all that links an answer back to its
  // frame.
  if (sets.empty() || sets.size() > LABELS.size()) {
    throw std::invalid_argument(
        fmt::format("a judge call takes 1 to {} frame sets, not {}", LABELS.size(), sets.size()));
  }
  const auto labels = labels_for(sets.size());
  ordered_json content = ordered_json::array();
  // The order is prompt, then a caption and an image for each view of each set, then the list of
  // labels. Two sets with three views give 1 + 2 * 3 * 2 + 1 = 14 blocks.
  content.push_back({{"type", "text"}, {"text", PROMPT}});
  for (std::size_t i = 0; i < sets.size(); ++i) {
    for (const auto& view : views) {
      // Looked up before the picture, so an unknown view name is reported as such and not as a
      // missing picture.
      const auto caption = view_text(view);
      const auto path = sets[i].paths.find(view);
      if (path == sets[i].paths.end()) {
        throw std::invalid_argument(
            fmt::format("frame set at t={:.2f}s has no '{}' picture", sets[i].t, view));
      }
      content.push_back({{"type", "text"},
                         {"text", fmt::format("Frame {} (t={:.2f}s): {}", labels[i], sets[i].t, caption)}});
      content.push_back(
          {{"type", "image"},
           {"source", {{"type", "base64"}, {"media_type", "image/jpeg"}, {"data", jpeg_b64(path->second)}}}});
    }
  }
  content.push_back(
      {{"type", "text"}, {"text", fmt::format("Answer for labels: {}.", fmt::join(labels, ", "))}});
  // With thinking disabled, the small token limit is left to the JSON answer alone.
  return {
      {"model", model},
      {"max_tokens", MAX_TOKENS},
      {"thinking", {{"type", "disabled"}}},
      {"messages", ordered_json::array({{{"role", "user"}, {"content", content}}})},
      {"output_config", {{"format", {{"type", "json_schema"}, {"schema", schema(labels)}}}}},
  };
}

// Gives all answers or none: each failure it records in reply.error leaves reply.answers empty.
// Token counts may be filled in either way.
JudgeReply parse_reply(std::string_view body, const std::vector<std::string>& labels) {
  JudgeReply reply;
  nlohmann::json message;
  try {
    message = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception&) {
    reply.error = "json_parse_error";
    return reply;
  }
  if (!message.is_object()) {
    reply.error = "json_parse_error";
    return reply;
  }
  // Read before the stop reason is checked, so a rejected reply still reports the tokens it used.
  if (const auto usage = message.find("usage"); usage != message.end()) {
    reply.input_tokens = token_count(*usage, "input_tokens");
    reply.output_tokens = token_count(*usage, "output_tokens");
  }
  const auto stop = message.find("stop_reason");
  // A missing stop reason becomes an empty text and is rejected like any other that is not
  // "end_turn".
  const std::string stop_reason = stop == message.end() ? "" : as_text(*stop);
  if (stop_reason != "end_turn") {
    // The API key is not known in this function, so only secrets of the "sk-" form are taken out.
    reply.error = "stop_reason=" + redact_secrets(stop_reason, {});
    return reply;
  }
  // Stays empty when there is no text block; parsing it then throws and ends as
  // "json_parse_error".
  std::string text;
  if (const auto content = message.find("content"); content != message.end() && content->is_array()) {
    for (const auto& block : *content) {
      // Only the first text block is used; blocks of other types before it are passed over.
      if (block.is_object() && block.value("type", "") == "text") {
        if (const auto t = block.find("text"); t != block.end() && t->is_string())
          text = t->get<std::string>();
        break;
      }
    }
  }
  try {
    const auto answer = nlohmann::json::parse(text);
    if (!answer.is_object()) throw std::runtime_error("not an object");
    for (const auto& label : labels) {
      // at throws for a label without an answer, which rejects the whole reply. Labels that were
      // not asked for are ignored.
      const auto& entry = answer.at(label);
      if (!entry.is_object()) throw std::runtime_error("entry is not an object");
      reply.answers[label] = SlateAnswer{truthy(entry.at("slate")), as_text(entry.at("where"))};
    }
  } catch (const std::exception&) {
    // Labels handled before the failure are already stored and must go, or the caller would see a
    // partial result beside the error.
    reply.answers.clear();
    reply.error = "json_parse_error";
  }
  return reply;
}

VisionJudge::VisionJudge(std::string model, VisionOptions options)
    : model_(std::move(model)), options_(std::move(options)) {
  // Must come before the first curl_easy_init, which happens in judge.
  global_init();
  api_key_ = env_text("ANTHROPIC_API_KEY");
  if (api_key_.empty()) {
    throw VisionUnavailable(
        "Anthropic クライアントを作れません: 環境変数 ANTHROPIC_API_KEY が設定されていません");
  }
  std::string base = env_text("ANTHROPIC_BASE_URL");
  // Slashes at the end are stripped next, since the appended path would otherwise begin with "//".
  if (base.empty()) base = DEFAULT_BASE_URL;
  while (!base.empty() && base.back() == '/') base.pop_back();
  // Checked here, before any request exists that could carry the key. The address is redacted in
  // the message because it may itself contain a secret.
  if (!sends_key_safely(base)) {
    throw VisionUnavailable("Anthropic クライアントを作れません: ANTHROPIC_BASE_URL (" +
                            redact_secrets(base, api_key_) +
                            ") は https:// で始めてください（http:// はこのマシン内の宛先だけ）");
  }
  endpoint_ = base + "/v1/messages";
  // A negative count is treated as 0: one attempt and no retry.
  if (options_.max_retries < 0) options_.max_retries = 0;
  if (!options_.sleep) options_.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
}

JudgeReply VisionJudge::judge(const std::vector<FrameSet>& sets, const std::vector<std::string>& views) {
  const auto labels = labels_for(sets.size());
  // Built once and reused for each attempt. It also comes before the unreachable test, so an
  // unreadable picture or a wrong number of sets throws even when the host is known to be down.
  const std::string body = request_body(model_, sets, views).dump();

  JudgeReply reply;
  if (unreachable_) {
    reply.error = "connection_error";
    return reply;
  }
  HttpResult result;
  // Attempt 0 is the first try, so max_retries = 8 allows up to 9 requests. The result of the last
  // one decides what follows the loop.
  for (int attempt = 0;; ++attempt) {
    result = post_json(endpoint_, api_key_, body, options_);
    if (result.code != CURLE_OK && is_setup_error(result.code))
      throw VisionUnavailable(redact_secrets(result.curl_error, api_key_));
    if (is_unreachable(result)) unreachable_ = true;
    // The flag is shared, so a transfer failure here is not retried once another thread has found
    // the host unreachable. An HTTP status proves the host answered and is judged by its number
    // alone.
    const bool retryable = result.code != CURLE_OK ? !unreachable_ : is_retryable_status(result.status);
    if (!retryable || attempt >= options_.max_retries) break;
    options_.sleep(backoff(options_, attempt, result.retry_after));
  }

  if (result.code != CURLE_OK) {
    reply.error = "connection_error";
    return reply;
  }
  // These three point to a refused key, missing rights or an unknown model or address, which later
  // calls would meet too, so they throw instead of counting as one failed call.
  switch (result.status) {
    case 401:
      throw VisionUnavailable("AuthenticationError: " + service_error_text(result, api_key_));
    case 403:
      throw VisionUnavailable("PermissionDeniedError: " + service_error_text(result, api_key_));
    case 404:
      throw VisionUnavailable("NotFoundError: " + service_error_text(result, api_key_));
    default:
      break;
  }
  // Redirects end here as well because they are not followed, as do retryable statuses such as 429
  // once the retries are used up.
  if (result.status < 200 || result.status >= 300) {
    reply.error = fmt::format("api_error {}", result.status);
    return reply;
  }
  return parse_reply(result.body, labels);
}

}  // namespace tavel::analysis
