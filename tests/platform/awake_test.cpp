/*
 * Checks that holding off idle takes a lock from the login manager and the desktop session, and
 * that the lock ends on release or with the process. Tests put fakes on a private bus and set the
 * bus address variables before calling inhibit_idle. The hold is then watched from outside: the
 * read end of a pipe hangs up when the login manager's lock is gone, and the caller's bus name
 * disappears when the desktop's connection closes.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "dbus_fixture.hpp"
#include "tavel/platform/platform.hpp"

// Handed to posix_spawn so that the probe inherits the bus address that ScopedEnv has just set.
extern char** environ;

namespace {

using tavel::platform::inhibit_idle;
using tavel::testing::FakeLogind;
using tavel::testing::FakeService;
using tavel::testing::PrivateBus;
using tavel::testing::released;
using tavel::testing::ScopedEnv;

TEST(KeepAwake, UnreachableBusesGiveNothing) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon could not be started";
  // No bus at all, and a bus on which no login manager answers.
  for (const std::string& address : {std::string("unix:path=/nonexistent/bus"), bus.address()}) {
    // Both variables are redirected, since a real session bus on the machine could otherwise grant
    // a hold and fail the test.
    ScopedEnv system("DBUS_SYSTEM_BUS_ADDRESS", address);
    ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", address);
    EXPECT_FALSE(inhibit_idle("test").has_value()) << address;
  }
}

TEST(KeepAwake, HoldsAnIdleBlockUntilReleased) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  FakeLogind logind(bus.address());
  ASSERT_TRUE(logind.ok());
  ScopedEnv env("DBUS_SYSTEM_BUS_ADDRESS", bus.address());
  ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", bus.address());  // no desktop there

  // The non-ASCII reason also checks that UTF-8 text reaches the login manager unchanged.
  auto held = inhibit_idle("書き出し中");
  ASSERT_TRUE(held.has_value());
  EXPECT_TRUE(held->held());
  // A copy of the records. The read end in it still belongs to the fake, so it must not be closed
  // here.
  const auto calls = logind.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].what, "sleep:idle");
  EXPECT_EQ(calls[0].mode, "block");
  EXPECT_EQ(calls[0].who, "Tavel Tools");
  EXPECT_EQ(calls[0].why, "書き出し中");
  // With no time given, this looks once without waiting: the write end is still open, so there is
  // no hang-up.
  EXPECT_FALSE(released(calls[0].read_end));

  // Moving keeps one hold; releasing twice is harmless.
  auto moved = std::move(*held);
  // The optional still has a value after the move, but the hold inside it has been emptied.
  EXPECT_FALSE(held->held());
  EXPECT_FALSE(released(calls[0].read_end));
  moved.release();
  moved.release();
  // The 2000 ms are an upper limit, because the poll returns as soon as the hang-up is seen.
  EXPECT_TRUE(released(calls[0].read_end, 2000));
}

// GNOME suspends on its own and heeds only its session's inhibitors: suspend
// and idle are inhibited there too, through the portal or else the session
// manager, and released with the hold.
TEST(KeepAwake, TheDesktopSessionIsAskedToInhibitSuspendAndIdle) {
  struct Case {
    const char* name;
    const char* object;
    const char* xml;
    const char* reply_type;
    std::string expected;  // the call's arguments as GVariant text
  };
  // In both interfaces the flags value 12 is 4 for suspend plus 8 for idle. The order of the
  // arguments differs, so each case has its own expected text.
  const Case cases[] = {
      {"org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
       R"(<node><interface name="org.freedesktop.portal.Inhibit"><method name="Inhibit">
            <arg type="s" direction="in"/><arg type="a{sv}" direction="in"/><arg type="u" direction="in"/>
            <arg type="o" direction="out"/></method></interface></node>)",
       "(o)", "('', {'reason': <'書き出し中'>}, 12)"},
      {"org.gnome.SessionManager", "/org/gnome/SessionManager",
       R"(<node><interface name="org.gnome.SessionManager"><method name="Inhibit">
            <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
            <arg type="u" direction="in"/><arg type="u" direction="out"/></method></interface></node>)",
       "(u)", "('jp.orvane.TavelTools', 0, '書き出し中', 12)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh bus for each case means that only one of the two desktop services exists, so the
    // second case can succeed only by falling back from the missing portal.
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty());
    FakeLogind logind(bus.address());
    // Declared before the service whose handler uses them: the service is destroyed first and
    // joins its thread, so no call can touch a dead mutex or vector.
    std::mutex mutex;
    std::vector<std::string> calls;
    FakeService desktop(bus.address(), c.name, c.object, c.xml,
                        [&](const std::string& method, GVariant* parameters, GUnixFDList**) -> GVariant* {
                          // FALSE leaves out type annotations, so the flags print as 12 and not as
                          // uint32 12. The text is owned here and must be freed.
                          gchar* text = g_variant_print(parameters, FALSE);
                          {
                            std::lock_guard lock(mutex);
                            calls.push_back(method + text);
                          }
                          g_free(text);
                          // The reply has to match the out argument declared in the case's XML: an
                          // object path for the portal, a number for the session manager.
                          return std::string(c.reply_type) == "(o)"
                                     ? g_variant_new("(o)", "/org/freedesktop/portal/desktop/request/1")
                                     : g_variant_new("(u)", 7u);
                        });
    ASSERT_TRUE(logind.ok());
    ASSERT_TRUE(desktop.ok());
    ScopedEnv system("DBUS_SYSTEM_BUS_ADDRESS", bus.address());
    ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", bus.address());

    auto held = inhibit_idle("書き出し中");
    ASSERT_TRUE(held.has_value());
    {
      std::lock_guard lock(mutex);
      // Comparing with a one-element vector also fails if the desktop was asked twice.
      EXPECT_EQ(calls, std::vector<std::string>{"Inhibit" + c.expected});
    }
    ASSERT_EQ(logind.calls().size(), 1u);
    const std::string caller = desktop.last_sender();
    ASSERT_FALSE(caller.empty());
    // Shows that the name is on the bus during the hold, so its absence after the release means
    // something.
    EXPECT_FALSE(tavel::testing::name_gone(bus.address(), caller));
    held->release();
    EXPECT_TRUE(released(logind.calls()[0].read_end, 2000));
    EXPECT_TRUE(tavel::testing::name_gone(bus.address(), caller, 2000))
        << "the desktop's hold ends with its connection";
  }
}

// Without logind (a container, another init), the desktop's hold alone counts.
TEST(KeepAwake, TheDesktopAloneIsAHold) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  FakeService manager(bus.address(), "org.gnome.SessionManager", "/org/gnome/SessionManager",
                      R"(<node><interface name="org.gnome.SessionManager"><method name="Inhibit">
                           <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
                           <arg type="u" direction="in"/><arg type="u" direction="out"/></method></interface></node>)",
                      [](const std::string&, GVariant*, GUnixFDList**) { return g_variant_new("(u)", 7u); });
  ASSERT_TRUE(manager.ok());
  // This address leads nowhere, so the login manager cannot be reached while the session bus still
  // works.
  ScopedEnv system("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", bus.address());
  auto held = inhibit_idle("test");
  ASSERT_TRUE(held.has_value());
  EXPECT_TRUE(held->held());
  held->release();
  EXPECT_FALSE(held->held());
}

// SIGKILL gives the probe no chance to clean up, so the hold must end merely because the kernel
// closes its descriptors. A child that had inherited the lock's descriptor would keep it alive.
TEST(KeepAwake, EndsWhenTheProcessIsKilledEvenWithAChildLeftRunning) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  FakeLogind logind(bus.address());
  ASSERT_TRUE(logind.ok());
  ScopedEnv env("DBUS_SYSTEM_BUS_ADDRESS", bus.address());

  int out[2];
  // Close-on-exec keeps both pipe ends out of the probe. Only the copy that dup2 makes as its
  // stdout survives the exec.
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
  // Reading stops at the newline and not at end of file, because the probe's child inherits stdout
  // and would keep the pipe open. If the probe dies silently, closing our write end above lets the
  // read end the loop.
  std::string line;
  char c = 0;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);

  int grandchild = -1;
  char word[8] = {};
  // The width 7 leaves room for the terminator in word. A line such as "held 4321" gives two
  // conversions.
  ASSERT_EQ(std::sscanf(line.c_str(), "%7s %d", word, &grandchild), 2) << line;
  EXPECT_STREQ(word, "held");
  const auto calls = logind.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_FALSE(released(calls[0].read_end));

  ::kill(pid, SIGKILL);
  // Reaping the probe makes sure that it is dead before the pipe is checked.
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The probe's own child still runs, and must not be holding the lock.
  EXPECT_TRUE(released(calls[0].read_end, 5000));
  // If the probe could not start its child it reports -1, and kill with -1 would signal every
  // process the user may signal.
  if (grandchild > 0) {
    // Signal 0 delivers nothing and only tests for existence. It shows that the lock ended while
    // the child was alive, not because it had exited.
    EXPECT_EQ(::kill(grandchild, 0), 0) << "the probe's child should still be running";
    ::kill(grandchild, SIGKILL);
  }
}

}  // namespace
