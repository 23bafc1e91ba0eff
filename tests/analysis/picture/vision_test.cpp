#include "tavel/analysis/picture/vision.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "support/testing.hpp"
#include "tavel/analysis/picture/image.hpp"
#include "tavel/util/base64.hpp"

namespace tavel::analysis {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* TEST_KEY = "sk-test-0123456789";

// Sets (or removes) an environment variable for the life of the object.
class ScopedEnv {
 public:
  // The old value is copied into a string before setenv runs, since the pointer from getenv may
  // stop being valid once the variable changes. A null value removes the variable, which is a
  // different state from an empty one.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // Nested objects for one variable restore correctly because locals are destroyed in reverse
  // order: the inner one brings back what the outer one had set, then the outer one brings back
  // the original.
  ~ScopedEnv() {
    if (old_) {
      setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  // No value means the variable was unset before, so the destructor removes it. A variable that
  // existed but was empty is held as an empty string and set again.
  std::optional<std::string> old_;
};

// The constructor lets table rows and responders give just a status and a body in braces; the
// headers are then empty.
struct Canned {
  Canned(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers = {})
      : status(status), body(std::move(body)), headers(std::move(headers)) {}
  int status;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Copied inside the handler, because the httplib request does not outlive it. A header that was
// not sent is stored as an empty string, which is how a test notices that it is missing.
struct Received {
  std::string body;
  std::string api_key;
  std::string version;
  std::string path;
};

// A stand-in for the Messages API on 127.0.0.1 with an ephemeral port (or
// the one given). The responder gets the 0-based number of the request and
// what to answer.
class FakeService {
 public:
  explicit FakeService(std::function<Canned(int)> responder, int port = 0)
      : responder_(std::move(responder)) {
    server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
      int index = 0;
      {
        std::lock_guard lock(mutex_);
        index = static_cast<int>(received_.size());
        received_.push_back({req.body, req.get_header_value("x-api-key"),
                             req.get_header_value("anthropic-version"), req.path});
      }
      const Canned reply = responder_(index);
      res.status = reply.status;
      for (const auto& [name, value] : reply.headers) res.set_header(name, value);
      res.set_content(reply.body, "application/json");
    });
    if (port == 0) {
      port_ = server_.bind_to_any_port("127.0.0.1");
    } else if (server_.bind_to_port("127.0.0.1", port)) {
      port_ = port;
    } else {
      throw std::runtime_error("cannot listen on port " + std::to_string(port));
    }
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~FakeService() {
    server_.stop();
    thread_.join();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Returns a copy, so a test can inspect the requests without holding the lock while the server
  // is still up.
  std::vector<Received> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  std::function<Canned(int)> responder_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<Received> received_;
};

// The text stands for what the model wrote, so callers pass JSON as a string and it is escaped
// once more inside the outer JSON. Tests that leave out the token counts expect 1200 and 35 back.
std::string reply_body(const std::string& text, const std::string& stop_reason = "end_turn", int in = 1200,
                       int out = 35) {
  return json{{"id", "msg_1"},
              {"type", "message"},
              {"role", "assistant"},
              {"content", json::array({{{"type", "text"}, {"text", text}}})},
              {"stop_reason", stop_reason},
              {"usage", {{"input_tokens", in}, {"output_tokens", out}}}}
      .dump();
}

// For statuses that raise, the message reappears after the code in the exception text, as in
// "Error code: 401 - invalid x-api-key".
std::string error_body(const std::string& type, const std::string& message) {
  return json{{"type", "error"}, {"error", {{"type", type}, {"message", message}}}}.dump();
}

// Frame sets whose pictures are small PNGs with distinct content per view.
std::vector<FrameSet> make_sets(const testing::TempDir& dir, const std::vector<double>& times) {
  std::vector<FrameSet> sets;
  int seed = 0;
  for (double t : times) {
    FrameSet set{t, {}};
    for (auto view : VIEWS) {
      Image image{16, 8, std::vector<std::uint8_t>(16 * 8 * 3)};
      // Each byte is (i * 7 + seed * 31) mod 256: with seed 1, byte 0 is 31 and byte 40 is 311 -
      // 256 = 55. The seed runs on across views and sets, so pictures sent in the wrong order show
      // up when bodies are compared.
      for (std::size_t i = 0; i < image.rgb.size(); ++i)
        image.rgb[i] = static_cast<std::uint8_t>(i * 7 + seed * 31);
      // Raised before the name is built, so the picture made with seed 0 is stored under f1_, and
      // no two files share a name.
      ++seed;
      const auto path = dir / ("f" + std::to_string(seed) + "_" + std::string(view) + ".png");
      testing::write_file(path, encode_png(image));
      set.paths[std::string(view)] = path;
    }
    sets.push_back(set);
  }
  return sets;
}

const std::vector<std::string> ALL_VIEWS(VIEWS.begin(), VIEWS.end());

// The lambda keeps the pointer, so the vector must outlive the judge using these options; tests
// declare it first. With null the waits are dropped, and since no vector is shared, such options
// also suit a judge used by several threads.
VisionOptions instant(std::vector<std::chrono::milliseconds>* waits = nullptr) {
  VisionOptions options;
  options.sleep = [waits](std::chrono::milliseconds d) {
    if (waits) waits->push_back(d);
  };
  return options;
}

TEST(VisionPrompt, IsTheFixedInstructionOf1137AsciiCharacters) {
  // All ASCII, so 1137 characters are also 1137 bytes.
  EXPECT_EQ(PROMPT.size(), 1137u);
  // The cast matters where char is signed: a byte of 128 or more would be negative there and pass
  // the comparison.
  EXPECT_TRUE(
      std::all_of(PROMPT.begin(), PROMPT.end(), [](char c) { return static_cast<unsigned char>(c) < 128; }));
  // Thirteen line breaks make fourteen lines, because the text does not end with one.
  EXPECT_EQ(std::count(PROMPT.begin(), PROMPT.end(), '\n'), 13);
  EXPECT_TRUE(PROMPT.starts_with(
      "You are checking frames from a film/commercial shoot for a clapperboard (slate).\n\n"));
  EXPECT_TRUE(PROMPT.ends_with("(e.g. \"right edge, held by arm, C6 T4\"),\nor \"none\"."));
}

// Results scale per million tokens: two million input tokens for 2.0 is 1.0 per million. The first
// case mixes both sides, where one million input plus a tenth of a million output comes to 3.0. An
// unknown model gives an empty optional, so only known ones may be dereferenced.
TEST(VisionCost, UsesThePriceTable) {
  EXPECT_DOUBLE_EQ(*estimate_cost("claude-sonnet-5", 1'000'000, 100'000), 3.0);
  EXPECT_DOUBLE_EQ(*estimate_cost("claude-haiku-4-5", 2'000'000, 0), 2.0);
  EXPECT_DOUBLE_EQ(*estimate_cost("claude-opus-4-8", 0, 1'000'000), 25.0);
  EXPECT_FALSE(estimate_cost("claude-unknown-1", 10, 10).has_value());
}

TEST(VisionSchema, RequiresEveryLabelAndNothingElse) {
  const auto s = schema({"a", "b"});
  // Comparing the dumped text also fixes the key order, with "type" ahead of "properties";
  // comparing parsed values would ignore it.
  EXPECT_EQ(s.dump(),
            R"({"type":"object","properties":{"a":{"type":"object","properties":{"slate":{"type":"boolean"},)"
            R"("where":{"type":"string"}},"required":["slate","where"],"additionalProperties":false},)"
            R"("b":{"type":"object","properties":{"slate":{"type":"boolean"},"where":{"type":"string"}},)"
            R"("required":["slate","where"],"additionalProperties":false}},"required":["a","b"],)"
            R"("additionalProperties":false})");
}

TEST(VisionJudgeSetup, NeedsAnApiKeyFromTheEnvironment) {
  ScopedEnv key("ANTHROPIC_API_KEY", nullptr);
  try {
    VisionJudge judge;
    FAIL() << "constructed without a key";
  } catch (const VisionUnavailable& e) {
    EXPECT_NE(std::string(e.what()).find("ANTHROPIC_API_KEY"), std::string::npos) << e.what();
  }
  // An empty key is refused like a missing one. This object is destroyed before the outer one, so
  // the variable is unset again first and then gets its original value.
  ScopedEnv empty("ANTHROPIC_API_KEY", "");
  EXPECT_THROW(VisionJudge{}, VisionUnavailable);
}

TEST(VisionJudgeSetup, SendsTheKeyOverPlainHttpOnlyToThisMachine) {
  ScopedEnv key("ANTHROPIC_API_KEY", TEST_KEY);
  const struct {
    const char* base;
    bool allowed;
  } cases[] = {
      {"https://api.anthropic.com", true},
      {"https://proxy.example.com:8443/anthropic", true},
      {"http://127.0.0.1:8080", true},
      {"http://localhost", true},
      {"http://[::1]:9000/", true},
      {"http://api.anthropic.com", false},
      {"HTTP://example.com:80/v", false},
      {"http://127.0.0.1.evil.example", false},
      {"http://localhost@evil.example", false},
  };
  for (const auto& c : cases) {
    ScopedEnv base("ANTHROPIC_BASE_URL", c.base);
    if (c.allowed) {
      EXPECT_NO_THROW(VisionJudge{}) << c.base;
    } else {
      EXPECT_THROW(VisionJudge{}, VisionUnavailable) << c.base;
    }
  }
}

TEST(VisionJudgeRequest, SendsExactlyTheSpecifiedBodyAndHeaders) {
  testing::TempDir dir;
  const auto sets = make_sets(dir, {12.2, 12.5});
  FakeService service([](int) {
    return Canned{200, reply_body(R"({"a":{"slate":true,"where":"right edge, C6 T4"},)"
                                  R"("b":{"slate":false,"where":"none"}})")};
  });
  ScopedEnv key("ANTHROPIC_API_KEY", TEST_KEY);
  // The added slash checks the joining of base and path: the service must still see
  // "/v1/messages", not a doubled slash.
  ScopedEnv base("ANTHROPIC_BASE_URL", (service.url() + "/").c_str());
  VisionJudge judge("claude-haiku-4-5", instant());
  const auto reply = judge.judge(sets, {"full", "right"});

  // Fatal on purpose, since with an error the answers are empty and at("a") below would throw.
  ASSERT_EQ(reply.error, "");
  EXPECT_EQ(reply.input_tokens, 1200);
  EXPECT_EQ(reply.output_tokens, 35);
  EXPECT_EQ(reply.answers.at("a"), (SlateAnswer{true, "right edge, C6 T4"}));
  EXPECT_EQ(reply.answers.at("b"), (SlateAnswer{false, "none"}));

  const auto received = service.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].path, "/v1/messages");
  EXPECT_EQ(received[0].api_key, TEST_KEY);
  EXPECT_FALSE(received[0].version.empty());

  // Builds the expected block from the PNG on disk by the same steps the judge must take: decode,
  // encode as JPEG at quality 92, then base64. The 16-pixel-wide picture is not resized, although
  // the caption speaks of 1280px.
  auto image_block = [&](const std::filesystem::path& png) {
    return json{{"type", "image"},
                {"source",
                 {{"type", "base64"},
                  {"media_type", "image/jpeg"},
                  {"data", util::base64_encode(encode_jpeg(read_image(png), 92))}}}};
  };
  // Blocks run set by set and, within a set, in the order of the requested views, each picture
  // right after its caption. Labels follow the position of the set, so 12.2 becomes "a" with its
  // time printed as 12.20.
  const json expected = {
      {"model", "claude-haiku-4-5"},
      {"max_tokens", 400},
      {"thinking", {{"type", "disabled"}}},
      {"messages",
       json::array(
           {{{"role", "user"},
             {"content",
              json::array({
                  {{"type", "text"}, {"text", std::string(PROMPT)}},
                  {{"type", "text"}, {"text", "Frame a (t=12.20s): full frame (downscaled to 1280px wide)"}},
                  image_block(sets[0].paths.at("full")),
                  {{"type", "text"},
                   {"text", "Frame a (t=12.20s): right-edge crop of the same frame (native resolution)"}},
                  image_block(sets[0].paths.at("right")),
                  {{"type", "text"}, {"text", "Frame b (t=12.50s): full frame (downscaled to 1280px wide)"}},
                  image_block(sets[1].paths.at("full")),
                  {{"type", "text"},
                   {"text", "Frame b (t=12.50s): right-edge crop of the same frame (native resolution)"}},
                  image_block(sets[1].paths.at("right")),
                  {{"type", "text"}, {"text", "Answer for labels: a, b."}},
              })}}})},
      {"output_config",
       {{"format", {{"type", "json_schema"}, {"schema", json::parse(schema({"a", "b"}).dump())}}}}},
  };
  // Comparing parsed values ignores key order, so the raw text is checked separately for how it
  // begins.
  const auto sent = json::parse(received[0].body);
  EXPECT_EQ(sent, expected);
  // Key order as listed, and the pictures really are JPEG (FF D8 FF).
  EXPECT_TRUE(received[0].body.starts_with(R"({"model":"claude-haiku-4-5","max_tokens":400,"thinking":)"));
  // Index 2 is the first picture, after the prompt and its caption. The three bytes FF D8 FF
  // encode to exactly the four characters "/9j/".
  EXPECT_TRUE(sent["messages"][0]["content"][2]["source"]["data"].get<std::string>().starts_with("/9j/"));
}

TEST(VisionJudgeRequest, OneSetIsLabelledAAndTheKeyNeverLeaksIntoErrors) {
  testing::TempDir dir;
  const auto sets = make_sets(dir, {3.0});
  FakeService service([](int) {
    return Canned{401, error_body("authentication_error", "invalid x-api-key")};
  });
  ScopedEnv key("ANTHROPIC_API_KEY", TEST_KEY);
  ScopedEnv base("ANTHROPIC_BASE_URL", service.url().c_str());
  VisionJudge judge(std::string(DEFAULT_MODEL), instant());
  try {
    judge.judge(sets, ALL_VIEWS);
    FAIL() << "401 did not raise";
  } catch (const VisionUnavailable& e) {
    EXPECT_EQ(std::string(e.what()).find(TEST_KEY), std::string::npos);
  }
  const auto sent = json::parse(service.received().at(0).body);
  EXPECT_EQ(sent["model"], "claude-sonnet-5");
  EXPECT_EQ(sent["messages"][0]["content"].back()["text"], "Answer for labels: a.");
  // One prompt, a caption and a picture for each of the four views, and the closing line: 10
  // blocks.
  EXPECT_EQ(sent["messages"][0]["content"].size(), 1u + 4 * 2 + 1);
}

TEST(VisionJudgeRequest, AnUnreadablePictureFailsBeforeAnyRequest) {
  testing::TempDir dir;
  auto sets = make_sets(dir, {1.0});
  // Overwrites one valid PNG, so three of the four views can still be read and the bad one alone
  // must stop the call before anything is sent.
  testing::write_file(sets[0].paths.at("left"), "not a picture");
  FakeService service([](int) { return Canned{200, reply_body(R"({"a":{"slate":true,"where":"x"}})")}; });
  ScopedEnv key("ANTHROPIC_API_KEY", TEST_KEY);
  ScopedEnv base("ANTHROPIC_BASE_URL", service.url().c_str());
  VisionJudge judge(std::string(DEFAULT_MODEL), instant());
  EXPECT_THROW(judge.judge(sets, ALL_VIEWS), std::runtime_error);
  EXPECT_TRUE(service.received().empty());
}

// Exactly one of error and raised is set in each row, and the loop picks its branch by that. The
// retried rows expect 9 requests, the first try plus 8 retries. Token counts are expected even for
// unusable replies, because those were still billed in the usage block; error bodies carry no
// usage and give 0. In the token limit row the text is also broken JSON, yet stop_reason is
// reported, so that check has to come first.
TEST(VisionJudgeFailures, EveryRowOfTheFailureTable) {
  const struct {
    const char* name;
    Canned reply;
    const char* error;     // expected error text, or nullptr when it must raise
    const char* raised;    // expected start of the VisionUnavailable message
    std::size_t requests;  // how many tries reach the service
    std::int64_t in_tokens;
  } cases[] = {
      {"401",
       {401, error_body("authentication_error", "invalid x-api-key")},
       nullptr,
       "AuthenticationError: Error code: 401 - invalid x-api-key",
       1,
       0},
      {"403",
       {403, error_body("permission_error", "no access")},
       nullptr,
       "PermissionDeniedError: Error code: 403 - no access",
       1,
       0},
      {"404",
       {404, error_body("not_found_error", "model: claude-nope")},
       nullptr,
       "NotFoundError: Error code: 404 - model: claude-nope",
       1,
       0},
      {"400 is not retried",
       {400, error_body("invalid_request_error", "bad")},
       "api_error 400",
       nullptr,
       1,
       0},
      {"500 after all retries", {500, error_body("api_error", "boom")}, "api_error 500", nullptr, 9, 0},
      {"529 overloaded", {529, error_body("overloaded_error", "busy")}, "api_error 529", nullptr, 9, 0},
      {"429 after all retries",
       {429, error_body("rate_limit_error", "slow down")},
       "api_error 429",
       nullptr,
       9,
       0},
      {"stop at the token limit",
       {200, reply_body(R"({"a":{"slate":tr)", "max_tokens", 900, 400)},
       "stop_reason=max_tokens",
       nullptr,
       1,
       900},
      {"refusal", {200, reply_body("", "refusal", 50, 3)}, "stop_reason=refusal", nullptr, 1, 50},
      {"text not JSON", {200, reply_body("I see a slate")}, "json_parse_error", nullptr, 1, 1200},
      {"a label missing",
       {200, reply_body(R"({"a":{"slate":true,"where":"x"},"c":{"slate":true,"where":"y"}})")},
       "json_parse_error",
       nullptr,
       1,
       1200},
      {"a field missing",
       {200, reply_body(R"({"a":{"slate":true},"b":{"slate":true,"where":"y"}})")},
       "json_parse_error",
       nullptr,
       1,
       1200},
      {"wrong shape",
       {200, reply_body(R"([{"slate":true,"where":"x"}])")},
       "json_parse_error",
       nullptr,
       1,
       1200},
      {"no text block",
       {200, json{{"content", json::array()},
                  {"stop_reason", "end_turn"},
                  {"usage", {{"input_tokens", 7}, {"output_tokens", 1}}}}
                 .dump()},
       "json_parse_error",
       nullptr,
       1,
       7},
  };
  testing::TempDir dir;
  // Two sets mean that labels a and b are both required. In the row with a and c, the valid answer
  // for a is dropped as well, since no partial answers are returned.
  const auto sets = make_sets(dir, {1.0, 2.0});
  ScopedEnv key("ANTHROPIC_API_KEY", TEST_KEY);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new service for each row starts its request count at zero, so the count at the end belongs
    // to this row alone.
    FakeService service([&](int) { return c.reply; });
    ScopedEnv base("ANTHROPIC_BASE_URL", service.url().c_str());
    VisionJudge judge("claude-sonnet-5", instant());
    if (c.raised) {
      try {
        judge.judge(sets, ALL_VIEWS);
        ADD_FAILURE() << "did not raise";
      } catch (const VisionUnavailable& e) {
        EXPECT_EQ(std::string(e.what()), c.raised);
      }
    } else {
      const auto reply = judge.judge(sets, ALL_VIEWS);
      EXPECT_EQ(reply.error, c.error);
      EXPECT_TRUE(reply.answers.empty());
      EXPECT_EQ(reply.input_tokens, c.in_tokens);
    }
    EXPECT_EQ(service.received().size(), c.requests);
  }
}

// An offline machine: the host refuses (or cannot be resolved or reached in
// time). One try, no retries, and every later call of the same judge (the
// same run) answers at once without trying again.
TEST(VisionJudgeFailures, ARefusedHostIsTriedOnceAndNotAgainInTheRun) {
  testing::TempDir dir;
  const auto sets = make_sets(dir, {1.0});
  // A port that was just free: nothing listens there.
  const int port = testing::free_loopback_port();
  ScopedEnv key("ANTHROPIC_API_KEY", TEST_KEY);
  ScopedEnv base("ANTHROPIC_BASE_URL", ("http://127.0.0.1:" + std::to_string(port)).c_str());
  std::vector<std::chrono::milliseconds> waits;
  VisionJudge judge("claude-sonnet-5", instant(&waits));
  const auto reply = judge.judge(sets, ALL_VIEWS);
  EXPECT_EQ(reply.error, "connection_error");
  EXPECT_EQ(reply.input_tokens, 0);
  EXPECT_TRUE(waits.empty()) << "retried a refused host";

  // Now something listens there: this run's judge still does not try, the
  // next run's does.
  FakeService service(
      [](int) {
        return Canned{200, reply_body(R"({"a":{"slate":true,"where":"x"}})")};
      },
      port);
  EXPECT_EQ(judge.judge(sets, ALL_VIEWS).error, "connection_error");
  EXPECT_TRUE(service.received().empty());
  VisionJudge next_run("claude-sonnet-5", instant());
  EXPECT_EQ(next_run.judge(sets, ALL_VIEWS).error, "");
  EXPECT_EQ(service.received().size(), 1u);
}

// A service or proxy that echoes the key it was sent: the key, and any other
// secret of its shape, never reaches the message (and so the terminal or
// run.log).
TEST(VisionJudgeFailures, AnEchoedKeyIsRedactedFromTheMessage) {
  const struct {
    const char* name;
    Canned reply;
    std::string raised;
  } cases[] = {
      {"401 quoting the key",
       {401, error_body("authentication_error", std::string("invalid x-api-key: ") + TEST_KEY)},
       "AuthenticationError: Error code: 401 - invalid x-api-key: [redacted]"},
      {"403 quoting another secret",
       {403, error_body("permission_error", "key sk-ant-api03-AbC_dEf-123456 may not use this")},
       "PermissionDeniedError: Error code: 403 - key [redacted] may not use this"},
      {"404 with a body that is not JSON",
       {404, std::string("<html>no route for ") + TEST_KEY + "</html>"},
       "NotFoundError: Error code: 404 - <html>no route for [redacted]</html>"},
  };
  testing::TempDir dir;
  const auto sets = make_sets(dir, {1.0});
  ScopedEnv key("ANTHROPIC_API_KEY", TEST_KEY);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService service([&](int) { return c.reply; });
    ScopedEnv base("ANTHROPIC_BASE_URL", service.url().c_str());
    VisionJudge judge("claude-sonnet-5", instant());
    try {
      judge.judge(sets, ALL_VIEWS);
      ADD_FAILURE() << "did not raise";
    } catch (const VisionUnavailable& e) {
      EXPECT_EQ(std::string(e.what()), c.raised);
    }
  }
}

TEST(VisionRedaction, TheKeyAndSecretsOfItsShapeButNothingElse) {
  struct Case {
    std::string in, out;
  };
  for (const auto& [in, out] : std::vector<Case>{
           {"invalid x-api-key: my-own-key", "invalid x-api-key: [redacted]"},
           {"my-own-keymy-own-key", "[redacted][redacted]"},
           {"sk-ant-api03-xyz12345", "[redacted]"},
           {"key=sk-abcdefgh.", "key=[redacted]."},
           {"\"sk-proj_ABCDEFGH\"", "\"[redacted]\""},
           {"sk-short", "sk-short"},
           {"task-force-unit", "task-force-unit"},
           {"disk-abcdefghij", "disk-abcdefghij"},
           {"no secret here", "no secret here"},
           {"", ""},
       }) {
    EXPECT_EQ(redact_secrets(in, "my-own-key"), out) << in;
  }
  EXPECT_EQ(redact_secrets("empty key: sk-", ""), "empty key: sk-");
}

TEST(VisionJudgeFailures, ATimedOutRequestIsAConnectionError) {
  testing::TempDir dir;
  const auto sets = make_sets(dir, {1.0});
  FakeService service([](int) {
    std::this_thread::sleep_for(300ms);
    return Canned{200, reply_body(R"({"a":{"slate":true,"where":"x"}})")};
  });
  ScopedEnv key("ANTHROPIC_API_KEY", TEST_KEY);
  ScopedEnv base("ANTHROPIC_BASE_URL", service.url().c_str());
  std::vector<std::chrono::milliseconds> waits;
  auto options = instant(&waits);
  options.max_retries = 1;
  options.request_timeout = 100ms;
  VisionJudge judge("claude-sonnet-5", options);
  EXPECT_EQ(judge.judge(sets, ALL_VIEWS).error, "connection_error");
  // The service was reached: a slow answer is retried, and the service
  // is not taken for unreachable.
  EXPECT_EQ(waits.size(), 1u);
  EXPECT_EQ(judge.judge(sets, ALL_VIEWS).error, "connection_error");
  EXPECT_EQ(waits.size(), 2u);
}

TEST(VisionJudgeFailures, AnAddressTheClientCannotUseIsUnavailable) {
  testing::TempDir dir;
  const auto sets = make_sets(dir, {1.0});
  ScopedEnv key("ANTHROPIC_API_KEY", TEST_KEY);
  // The constructor accepts this scheme, as it is not plain HTTP to another host. The failure
  // appears in judge(), and as an exception rather than as a connection_error reply.
  ScopedEnv base("ANTHROPIC_BASE_URL", "gopherx://example.invalid");
  VisionJudge judge("claude-sonnet-5", instant());
  EXPECT_THROW(judge.judge(sets, ALL_VIEWS), VisionUnavailable);
}

TEST(VisionJudgeRetries, TransientFailuresAreRetriedWithBackoff) {
  testing::TempDir dir;
  const auto sets = make_sets(dir, {1.0});
  // Three requests are needed: 503, then 429 with a delay given by the service, then success. That
  // leaves two waits, each following one failure.
  FakeService service([](int i) {
    if (i == 0) return Canned{503, error_body("api_error", "down")};
    if (i == 1) return Canned{429, error_body("rate_limit_error", "wait"), {{"retry-after", "2"}}};
    return Canned{200, reply_body(R"({"a":{"slate":true,"where":"top"}})")};
  });
  ScopedEnv key("ANTHROPIC_API_KEY", TEST_KEY);
  ScopedEnv base("ANTHROPIC_BASE_URL", service.url().c_str());
  std::vector<std::chrono::milliseconds> waits;
  VisionJudge judge("claude-sonnet-5", instant(&waits));
  const auto reply = judge.judge(sets, ALL_VIEWS);
  EXPECT_EQ(reply.error, "");
  EXPECT_EQ(reply.answers.at("a"), (SlateAnswer{true, "top"}));
  EXPECT_EQ(service.received().size(), 3u);
  ASSERT_EQ(waits.size(), 2u);
  // The jitter only shortens the wait: 500 * 0.75 = 375 at the least. The second wait must be
  // exactly 2 * 1000 ms, so no jitter applies to a delay the service asked for.
  EXPECT_GE(waits[0], 375ms);  // 500 ms base with jitter down to 75 %
  EXPECT_LE(waits[0], 500ms);
  EXPECT_EQ(waits[1], 2000ms);  // the service's Retry-After
}

TEST(VisionJudgeReplies, SlateFollowsTruthinessAndWhereBecomesText) {
  // Each slate entry is raw JSON spliced into the reply. Null, zero and empty strings, arrays or
  // objects count as false, everything else as true: "false" in quotes is a non-empty string, and
  // [0] is a non-empty array.
  const struct {
    const char* slate;
    bool seen;
  } cases[] = {{"true", true},  {"false", false}, {"null", false},    {"0", false},        {"0.0", false},
               {"\"\"", false}, {"[]", false},    {"{}", false},      {"\"false\"", true}, {"1", true},
               {"-2.5", true},  {"[0]", true},    {"{\"x\":0}", true}};
  for (const auto& c : cases) {
    const auto text = std::string(R"({"a":{"slate":)") + c.slate + R"(,"where":"w"}})";
    const auto reply = parse_reply(reply_body(text), {"a"});
    ASSERT_EQ(reply.error, "") << c.slate;
    EXPECT_EQ(reply.answers.at("a").slate, c.seen) << c.slate;
  }
  // A where that is not a string is turned into its JSON text instead of failing the reply, so
  // null becomes the four letters "null".
  const auto reply =
      parse_reply(reply_body(R"({"a":{"slate":1,"where":42},"b":{"slate":0,"where":null}})"), {"a", "b"});
  EXPECT_EQ(reply.answers.at("a").where, "42");
  EXPECT_EQ(reply.answers.at("b").where, "null");
}

TEST(VisionJudgeConcurrency, SeveralWorkersShareOneJudge) {
  testing::TempDir dir;
  const auto sets = make_sets(dir, {1.0, 2.0});
  // Requests 2, 5 and 8 fail, whichever worker sent them. Even if one call met all three, it would
  // stay within its 8 retries, so every call can succeed.
  FakeService service([](int i) {
    // Every third request fails once, so retries interleave with successes.
    if (i < 9 && i % 3 == 2) return Canned{500, error_body("api_error", "flaky")};
    return Canned{200, reply_body(R"({"a":{"slate":true,"where":"l"},"b":{"slate":false,"where":"none"}})")};
  });
  ScopedEnv key("ANTHROPIC_API_KEY", TEST_KEY);
  ScopedEnv base("ANTHROPIC_BASE_URL", service.url().c_str());
  VisionJudge judge("claude-sonnet-5", instant());
  // Workers only count, and the main thread checks after joining them. The counter is atomic
  // because all four raise it.
  std::atomic<int> ok{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&] {
      for (int k = 0; k < 3; ++k) {
        const auto reply = judge.judge(sets, {"full"});
        if (reply.error.empty() && reply.answers.size() == 2 && reply.answers.at("a").slate) ++ok;
      }
    });
  }
  for (auto& w : workers) w.join();
  // Four workers with three calls each make 12, whatever order the threads ran in.
  EXPECT_EQ(ok.load(), 12);
}

}  // namespace
}  // namespace tavel::analysis
