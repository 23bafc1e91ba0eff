/*
 * Checks how Notifier picks between a banner from the notification centre and a request for
 * attention from the window, and the word finished() returns for what was shown. Both sides are
 * fakes passed by pointer, and either may be null. They answer from plain fields set by the test
 * and record each call, so a test sets the fields, calls the notifier and then reads the records.
 * A pending attention request is kept by the notifier until seen() or a click cancels it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tavel/app/notify.hpp"

namespace {

using tavel::app::Notifier;

// The window's side, answering as told and recording what it was asked.
struct FakeWindow : tavel::app::Attention {
  std::optional<bool> front = false;
  bool loop_running = true;
  bool already_active = false;
  // Request numbers start at 0, so a notifier that took 0 for "nothing pending" would never cancel
  // the first one.
  long next = 0;
  std::vector<long> cancelled;
  int activations = 0;

  std::optional<bool> frontmost() override { return front; }
  std::optional<long> request_attention() override {
    // Two different refusals: no value when the loop is not running, -1 when the application is
    // already active. Neither leaves a request to cancel.
    if (!loop_running) return std::nullopt;
    if (already_active) return -1;
    return next++;
  }
  void cancel_attention(long request) override { cancelled.push_back(request); }
  void activate() override { ++activations; }
};

struct FakeCenter : tavel::app::NotificationCenter {
  std::string status = "authorized";
  bool accept = true;
  int questions = 0;
  std::vector<std::pair<std::string, std::string>> posted;
  std::function<void()> click;
  int installs = 0;

  std::string authorization_status() override { return status; }
  std::string request_authorization() override {
    ++questions;
    // The question changes the stored status too, as if the user had agreed.
    status = "authorized";
    return status;
  }
  bool post(std::string_view title, std::string_view body) override {
    // Recorded before the answer is given, so a refused banner still counts as posted: the "banner
    // refused" case expects one post and the word "dock".
    posted.emplace_back(title, body);
    return accept;
  }
  bool on_click(std::function<void()> handler) override {
    ++installs;
    click = std::move(handler);
    return true;
  }
  bool open_settings() override { return true; }
};

TEST(FinishNotice, WordsSayWhatTheUserWasShown) {
  struct Case {
    const char* what;
    bool with_center;
    bool accept;
    std::optional<bool> front;
    bool loop_running;
    const char* word;
    std::size_t posted;
  };
  // The word joins the ways that worked with "+", and is "none" if neither did. An unknown front
  // state counts as in front, so doubt leads to silence rather than to a needless banner.
  const Case cases[] = {
      {"banner and bounce", true, true, false, true, "notification+dock", 1},
      {"not bundled: no centre", false, true, false, true, "dock", 0},
      {"banner refused", true, false, false, true, "dock", 1},
      {"event loop not running", true, true, false, false, "notification", 1},
      {"neither", true, false, false, false, "none", 1},
      {"in front", true, true, true, true, "frontmost", 0},
      {"cannot tell whether in front", true, true, std::nullopt, true, "frontmost", 0},
  };
  for (const auto& c : cases) {
    FakeWindow window;
    window.front = c.front;
    window.loop_running = c.loop_running;
    FakeCenter center;
    center.accept = c.accept;
    Notifier notifier(c.with_center ? &center : nullptr, &window);
    EXPECT_EQ(notifier.finished("書き出しが終わりました", "ShootA"), c.word) << c.what;
    EXPECT_EQ(center.posted.size(), c.posted) << c.what;
  }
}

TEST(FinishNotice, TheFrontTestCanBeGiven) {
  FakeWindow window;
  window.front = true;
  FakeCenter center;
  Notifier notifier(&center, &window);
  // The given function takes the place of the window's own answer: the window says it is in front,
  // yet the notice goes out.
  EXPECT_EQ(notifier.finished("t", "b", [] { return false; }), "notification+dock");
  ASSERT_EQ(center.posted.size(), 1u);
  EXPECT_EQ(center.posted[0], (std::pair<std::string, std::string>{"t", "b"}));
  EXPECT_EQ(notifier.finished("t", "b", [] { return true; }), "frontmost");
  // Without a window the application counts as in front: nothing is posted.
  Notifier headless(&center, nullptr);
  EXPECT_EQ(headless.finished("t", "b"), "frontmost");
}

TEST(Attention, FirstRequestIsZeroAndSeenCancelsItOnce) {
  FakeWindow window;
  Notifier notifier(nullptr, &window);
  notifier.seen();  // nothing pending: nothing happens
  EXPECT_TRUE(window.cancelled.empty());
  EXPECT_TRUE(notifier.bounce());
  notifier.seen();
  // The second call finds nothing pending, so the list still holds the single request 0.
  notifier.seen();
  EXPECT_EQ(window.cancelled, std::vector<long>{0});
  // Already active: nothing requested, nothing pending.
  window.already_active = true;
  EXPECT_FALSE(notifier.bounce());
  notifier.seen();
  EXPECT_EQ(window.cancelled.size(), 1u);
}

TEST(Permission, AskedOnlyWhileUndecided) {
  FakeCenter center;
  Notifier notifier(&center, nullptr);
  for (const char* decided : {"denied", "authorized", "provisional", "unavailable"}) {
    // The status changes under the same notifier, so it must ask the centre each time and not keep
    // an earlier answer.
    center.status = decided;
    EXPECT_EQ(notifier.request_authorization(), decided);
  }
  EXPECT_EQ(center.questions, 0);
  center.status = "not_determined";
  EXPECT_EQ(notifier.request_authorization(), "authorized");
  EXPECT_EQ(center.questions, 1);

  Notifier none(nullptr, nullptr);
  EXPECT_EQ(none.authorization_status(), "unavailable");
  EXPECT_EQ(none.request_authorization(), "unavailable");
  EXPECT_FALSE(none.post("t", "b"));
}

TEST(TapHandler, InstalledOnceAndAClickBringsTheWindowBack) {
  FakeWindow window;
  FakeCenter center;
  Notifier notifier(&center, &window);
  EXPECT_TRUE(notifier.install_tap_handler());
  EXPECT_TRUE(notifier.install_tap_handler());
  EXPECT_EQ(center.installs, 1);
  ASSERT_TRUE(notifier.bounce());
  // Runs the handler the notifier installed. It both activates the window and cancels request 0,
  // left pending by the bounce above.
  center.click();
  EXPECT_EQ(window.activations, 1);
  EXPECT_EQ(window.cancelled, std::vector<long>{0});

  Notifier without_center(nullptr, &window);
  EXPECT_FALSE(without_center.install_tap_handler());
}

TEST(StatusNames, SystemValuesAndEverythingElse) {
  // Values 0 to 4 have names of their own; 5 and -1 lie just outside that range on either side.
  const std::pair<long, const char*> cases[] = {{0, "not_determined"}, {1, "denied"},    {2, "authorized"},
                                                {3, "provisional"},    {4, "ephemeral"}, {5, "unavailable"},
                                                {-1, "unavailable"}};
  for (const auto& [value, name] : cases) EXPECT_EQ(tavel::app::status_name(value), name) << value;
}

}  // namespace
