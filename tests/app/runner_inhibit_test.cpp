// The runner with the real idle inhibitor, against a stand-in login manager
// on a private bus: the hold is taken for the run and gone when it ends.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/dbus_fixture.hpp"
#include "support/testing.hpp"
#include "tavel/app/runner.hpp"

namespace fs = std::filesystem;
using tavel::testing::released;
using namespace std::chrono_literals;

// GLib is not built with ThreadSanitizer, so the hand-offs between its bus
// thread and ours (made with its own futex locks) look like races; the
// reports all lie inside GLib and the stand-in service.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libglib-2.0.so\nrace:libgio-2.0.so\nrace:libgobject-2.0.so\n";
}

namespace {

TEST(RunnerKeepAwake, HoldsTheSystemInhibitorForTheRunOnly) {
  tavel::testing::PrivateBus bus;
  if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon could not be started";
  std::mutex mutex;
  tavel::testing::FakeLogind logind(bus.address());
  ASSERT_TRUE(logind.ok());
  tavel::testing::ScopedEnv env("DBUS_SYSTEM_BUS_ADDRESS", bus.address());

  tavel::testing::TempDir dir;
  bool held_while_working = false;
  tavel::app::RunnerOptions options;  // the real inhibitor
  options.stages.resolve = [&](const std::string&, const std::optional<std::string>&) {
    tavel::intake::Paths paths;
    paths.name = "P";
    paths.out = dir / "TAVEL_TOOLS";
    return paths;
  };
  options.stages.writable_error = [](const fs::path&) { return std::optional<std::string>(); };
  options.stages.analyze = [&](const auto&, const auto&, const auto&, const auto&, const auto&) {
    std::lock_guard lock(mutex);
    const auto calls = logind.calls();
    held_while_working = calls.size() == 1 && !released(calls[0].read_end);
  };
  options.stages.build = [](const auto&, const auto&, const fs::path& xml, const auto&, auto, auto,
                            const auto&, const auto&) {
    tavel::testing::write_file(
        xml, "<xmeml><project><children><sequence><marker/></sequence></children></project></xmeml>");
  };

  std::condition_variable cv;
  std::optional<tavel::app::RunResult> result;
  bool released_at_done = false;
  {
    tavel::app::Runner runner([](std::string_view) {},
                              [&](const tavel::app::RunResult& r) {
                                std::lock_guard lock(mutex);
                                const auto calls = logind.calls();
                                released_at_done = calls.size() == 1 && released(calls[0].read_end, 2000);
                                result = r;
                                cv.notify_all();
                              },
                              {}, options);
    ASSERT_TRUE(runner.start("run", dir.path().string(), 500, false));
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return result.has_value(); }));
  }
  EXPECT_TRUE(result->ok);
  EXPECT_EQ(result->cuts, 1);
  EXPECT_TRUE(held_while_working);
  EXPECT_TRUE(released_at_done);
  const auto calls = logind.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].what + "/" + calls[0].mode, "sleep:idle/block");
}

}  // namespace
