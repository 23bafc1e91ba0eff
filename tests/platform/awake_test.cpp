#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "dbus_fixture.hpp"
#include "tavel/platform/platform.hpp"

extern char** environ;

namespace {

using tavel::platform::inhibit_idle;
using tavel::testing::FakeLogind;
using tavel::testing::released;
using tavel::testing::PrivateBus;
using tavel::testing::ScopedEnv;

TEST(KeepAwake, UnreachableBusesGiveNothing) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon could not be started";
  // No bus at all, and a bus on which no login manager answers.
  for (const std::string& address : {std::string("unix:path=/nonexistent/bus"), bus.address()}) {
    ScopedEnv env("DBUS_SYSTEM_BUS_ADDRESS", address);
    EXPECT_FALSE(inhibit_idle("test").has_value()) << address;
  }
}

TEST(KeepAwake, HoldsAnIdleBlockUntilReleased) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  FakeLogind logind(bus.address());
  ASSERT_TRUE(logind.ok());
  ScopedEnv env("DBUS_SYSTEM_BUS_ADDRESS", bus.address());

  auto held = inhibit_idle("書き出し中");
  ASSERT_TRUE(held.has_value());
  EXPECT_TRUE(held->held());
  const auto calls = logind.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].what, "idle");
  EXPECT_EQ(calls[0].mode, "block");
  EXPECT_EQ(calls[0].who, "Tavel Tools");
  EXPECT_EQ(calls[0].why, "書き出し中");
  EXPECT_FALSE(released(calls[0].read_end));

  // Moving keeps one hold; releasing twice is harmless.
  auto moved = std::move(*held);
  EXPECT_FALSE(held->held());
  EXPECT_FALSE(released(calls[0].read_end));
  moved.release();
  moved.release();
  EXPECT_TRUE(released(calls[0].read_end, 2000));
}

TEST(KeepAwake, EndsWhenTheProcessIsKilledEvenWithAChildLeftRunning) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  FakeLogind logind(bus.address());
  ASSERT_TRUE(logind.ok());
  ScopedEnv env("DBUS_SYSTEM_BUS_ADDRESS", bus.address());

  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  const std::string probe = INHIBIT_PROBE;
  char* argv[] = {const_cast<char*>(probe.c_str()), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string line;
  char c = 0;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);

  int grandchild = -1;
  char word[8] = {};
  ASSERT_EQ(std::sscanf(line.c_str(), "%7s %d", word, &grandchild), 2) << line;
  EXPECT_STREQ(word, "held");
  const auto calls = logind.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_FALSE(released(calls[0].read_end));

  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The probe's own child still runs, and must not be holding the lock.
  EXPECT_TRUE(released(calls[0].read_end, 5000));
  if (grandchild > 0) {
    EXPECT_EQ(::kill(grandchild, 0), 0) << "the probe's child should still be running";
    ::kill(grandchild, SIGKILL);
  }
}

}  // namespace
