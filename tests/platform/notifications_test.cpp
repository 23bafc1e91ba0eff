/*
 * Checks desktop notifications against a fake server on a private bus: availability, the content
 * of a posted banner, refusal, and clicks. Notifications makes real D-Bus calls, which the
 * server's handler records on the service thread; the tests read copies of those records and send
 * clicks back as signals. The server numbers banners from 101, and the click test relies on that.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "dbus_fixture.hpp"
#include "tavel/platform/platform.hpp"

namespace {

using tavel::platform::Notifications;
using tavel::testing::FakeService;
using tavel::testing::PrivateBus;

// GDBus rejects calls whose arguments do not fit this description, so the handler can unpack
// Notify directly.
constexpr const char* NOTIFICATIONS_XML = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="Notify">
      <arg type="s" name="app_name" direction="in"/>
      <arg type="u" name="replaces_id" direction="in"/>
      <arg type="s" name="app_icon" direction="in"/>
      <arg type="s" name="summary" direction="in"/>
      <arg type="s" name="body" direction="in"/>
      <arg type="as" name="actions" direction="in"/>
      <arg type="a{sv}" name="hints" direction="in"/>
      <arg type="i" name="expire_timeout" direction="in"/>
      <arg type="u" name="id" direction="out"/>
    </method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

// A notification server that records what it was asked to show.
class FakeServer {
 public:
  // With accept false, only Notify is refused. GetServerInformation still answers, which separates
  // a server that is present from one that shows the banner.
  explicit FakeServer(const std::string& address, bool accept = true)
      : service_(address, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                 NOTIFICATIONS_XML,
                 [this, accept](const std::string& method, GVariant* parameters, GUnixFDList**) -> GVariant* {
                   if (method == "GetServerInformation")
                     return g_variant_new("(ssss)", "fake", "test", "1", "1.2");
                   if (method != "Notify" || !accept) return nullptr;
                   const gchar *app, *icon, *summary, *body;
                   guint32 replaces = 0;
                   GVariant *actions = nullptr, *hints = nullptr;
                   gint32 expire = 0;
                   // The & strings are borrowed from parameters, while the @ values are new
                   // references that must be released below.
                   g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body,
                                 &actions, &hints, &expire);
                   Shown shown{app, summary, body, false, ""};
                   const gchar* sound = nullptr;
                   // The looked-up string points into hints, so it is copied before hints is
                   // released.
                   if (g_variant_lookup(hints, "sound-name", "&s", &sound)) shown.sound = sound;
                   gsize n = 0;
                   // The strings are borrowed and only the array is owned, hence the plain g_free.
                   // Keys and labels share this list, and each element is compared with "default".
                   const gchar** list = g_variant_get_strv(actions, &n);
                   for (gsize i = 0; i < n; ++i)
                     shown.default_action |= std::string_view(list[i]) == "default";
                   g_free(list);
                   g_variant_unref(actions);
                   g_variant_unref(hints);
                   std::lock_guard lock(mutex_);
                   shown_.push_back(shown);
                   // The size is read after the push and under the same lock, so the first banner
                   // gets 101 and the second 102.
                   return g_variant_new("(u)", static_cast<guint32>(100 + shown_.size()));
                 }) {}
  bool ok() const { return service_.ok(); }
  void click(guint32 id, const char* action) {
    service_.emit("ActionInvoked", g_variant_new("(us)", id, action));
  }

  struct Shown {
    std::string app, summary, body;
    bool default_action;
    std::string sound;
  };
  std::vector<Shown> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  std::mutex mutex_;
  std::vector<Shown> shown_;
  // Declared last so that it is destroyed first: its destructor joins the service thread while the
  // mutex and the list still exist.
  FakeService service_;
};

TEST(Notifications, WithoutAServerEverythingIsUnavailable) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  // The first address cannot be connected to; the second is a working bus where nobody owns the
  // notification name.
  for (const std::string& address : {std::string("unix:path=/nonexistent/bus"), bus.address()}) {
    Notifications n(address);
    EXPECT_EQ(n.status(), "unavailable") << address;
    EXPECT_FALSE(n.post("t", "b")) << address;
  }
  // Without a connection there is nothing to receive click signals from, so installing a handler
  // reports failure.
  Notifications unreachable("unix:path=/nonexistent/bus");
  EXPECT_FALSE(unreachable.on_click([] {}));
}

TEST(Notifications, PostsToTheServerWithSoundAndAClickAction) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  FakeServer server(bus.address());
  ASSERT_TRUE(server.ok());
  Notifications n(bus.address());
  EXPECT_EQ(n.status(), "authorized");
  ASSERT_TRUE(n.post("書き出しが終わりました", "ShootA · 12 カット"));
  const auto shown = server.shown();
  // Stops here if nothing was recorded, because the lines below read the first element.
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].app, "Tavel Tools");
  EXPECT_EQ(shown[0].summary, "書き出しが終わりました");
  EXPECT_EQ(shown[0].body, "ShootA · 12 カット");
  EXPECT_EQ(shown[0].sound, "complete");
  EXPECT_TRUE(shown[0].default_action);
}

TEST(Notifications, RefusedBannerIsFalseWhileTheServerStillAnswers) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  FakeServer server(bus.address(), /*accept=*/false);
  ASSERT_TRUE(server.ok());
  Notifications n(bus.address());
  // The status reflects whether the server answers, not whether it accepts banners.
  EXPECT_EQ(n.status(), "authorized");
  EXPECT_FALSE(n.post("t", "b"));
}

TEST(Notifications, ClickOnOwnBannerCallsTheHandlerOnce) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  FakeServer server(bus.address());
  ASSERT_TRUE(server.ok());
  Notifications n(bus.address());

  std::mutex m;
  std::condition_variable cv;
  int clicks = 0;
  // The handler may run on another thread than the test, so the counter is changed under the
  // mutex.
  ASSERT_TRUE(n.on_click([&] {
    std::lock_guard lock(m);
    ++clicks;
    cv.notify_all();
  }));
  // A second call still reports success, but the first handler stays in place; the FAIL would show
  // if it had been replaced.
  EXPECT_TRUE(n.on_click([] { FAIL() << "a second handler must not be installed"; }));
  ASSERT_TRUE(n.post("t", "b"));  // the server gives it id 101

  // Someone else's banner, and a button other than the banner itself: ignored.
  server.click(999, "default");
  // Right banner, wrong action. The click above has the right action on an unknown banner, so each
  // condition is tested alone.
  server.click(101, "other");
  server.click(101, "default");
  std::unique_lock lock(m);
  // The predicate also covers a click counted before the wait began, whose notification would
  // otherwise be missed.
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return clicks > 0; }));
  // The handler needs this mutex, so holding it during the next post would keep a late click from
  // being counted.
  lock.unlock();
  // Let any wrongly accepted signal arrive before counting.
  ASSERT_TRUE(n.post("t", "b"));
  lock.lock();
  // Any of the ignored clicks, had it been accepted, would have made this 2 or more.
  EXPECT_EQ(clicks, 1);
}

}  // namespace
