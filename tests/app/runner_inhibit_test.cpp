// The runner with the real idle inhibitor, against a stand-in login manager
// on a private bus: the hold is taken for the run and gone when it ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/dbus_fixture.hpp"
#include "support/testing.hpp"
#include "tavel/app/runner.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// GLib is not built with ThreadSanitizer, so the hand-offs between its bus
// thread and ours (made with its own futex locks) look like races; the
// reports all lie inside GLib and the stand-in service.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libglib-2.0.so\nrace:libgio-2.0.so\nrace:libgobject-2.0.so\n";
}

namespace {

constexpr const char* LOGIN1_XML = R"(<node>
  <interface name="org.freedesktop.login1.Manager">
    <method name="Inhibit">
      <arg type="s" name="what" direction="in"/>
      <arg type="s" name="who" direction="in"/>
      <arg type="s" name="why" direction="in"/>
      <arg type="s" name="mode" direction="in"/>
      <arg type="h" name="pipe_fd" direction="out"/>
    </method>
  </interface>
</node>)";

// True when every copy of the hold's descriptor is closed, waiting up to `ms`.
bool released(int read_end, int ms) {
  pollfd p{read_end, POLLIN, 0};
  return ::poll(&p, 1, ms) == 1 && (p.revents & POLLHUP);
}

TEST(RunnerKeepAwake, HoldsTheSystemInhibitorForTheRunOnly) {
  tavel::testing::PrivateBus bus;
  if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon could not be started";
  std::mutex mutex;
  std::vector<int> read_ends;
  std::vector<std::string> whats;
  tavel::testing::FakeService logind(
      bus.address(), "org.freedesktop.login1", "/org/freedesktop/login1", LOGIN1_XML,
      [&](const std::string& method, GVariant* parameters, GUnixFDList** out) -> GVariant* {
        if (method != "Inhibit") return nullptr;
        const gchar *what, *who, *why, *mode;
        g_variant_get(parameters, "(&s&s&s&s)", &what, &who, &why, &mode);
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return nullptr;
        *out = g_unix_fd_list_new();
        g_unix_fd_list_append(*out, ends[1], nullptr);
        ::close(ends[1]);
        std::lock_guard lock(mutex);
        read_ends.push_back(ends[0]);
        whats.emplace_back(std::string(what) + "/" + mode);
        return g_variant_new("(h)", 0);
      });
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
  options.stages.analyze = [&](const auto&, const auto&, const auto&, const auto&) {
    std::lock_guard lock(mutex);
    held_while_working = read_ends.size() == 1 && !released(read_ends[0], 0);
  };
  options.stages.build = [](const auto&, const auto&, const fs::path& xml, const auto&, auto, auto,
                            const auto&) {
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
                                released_at_done = read_ends.size() == 1 && released(read_ends[0], 2000);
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
  EXPECT_EQ(whats, std::vector<std::string>{"idle/block"});
  for (const int fd : read_ends) ::close(fd);
}

}  // namespace
