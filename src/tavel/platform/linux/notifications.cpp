// Desktop notifications through the freedesktop notification service.
//
// One connection per Notifications object, opened on first use and opened
// again after the bus dropped it. Banner clicks come back as ActionInvoked
// signals; many servers send them only to the connection that posted the
// banner, so posting and listening share the connection. Signals are
// dispatched on a private main loop thread that starts with on_click.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "tavel/platform/linux/dbus.hpp"
#include "tavel/platform/platform.hpp"

namespace tavel::platform {
namespace {

constexpr const char* SERVICE = "org.freedesktop.Notifications";
constexpr const char* OBJECT = "/org/freedesktop/Notifications";
constexpr const char* INTERFACE = "org.freedesktop.Notifications";
// The action a server invokes when the banner itself is clicked.
constexpr const char* DEFAULT_ACTION = "default";
// Sound theme name for "an operation has completed".
constexpr const char* SOUND = "complete";

}  // namespace

struct Notifications::Impl {
  std::string address;
  std::mutex mutex;  // guards everything below
  dbus::Connection connection;
  std::set<guint32> posted;
  std::function<void()> click;
  std::atomic<guint> subscription = 0;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::thread loop_thread;

  // The live connection, opened when missing or closed. Caller holds mutex.
  GDBusConnection* live() {
    if (connection && g_dbus_connection_is_closed(connection.get())) {
      connection.reset();
      subscription = 0;
    }
    if (!connection) {
      connection = dbus::connect(G_BUS_TYPE_SESSION, address);
      if (connection && click) subscribe();
    }
    return connection.get();
  }

  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
    guint32 id = 0;
    const gchar* action = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &action);
    std::function<void()> callback;
    {
      std::lock_guard lock(self->mutex);
      if (std::string_view(action) != DEFAULT_ACTION || !self->posted.contains(id)) return;
      callback = self->click;
    }
    if (callback) callback();
  }

  // Caller holds mutex; connection is open. Signal callbacks run in the main
  // context that is the thread default where the subscription is made, and
  // only a thread that can acquire the context may make it its default: before
  // the loop thread runs, that is this thread; afterwards it is the loop
  // thread alone, so the subscription is handed to it.
  void subscribe() {
    if (!loop_thread.joinable()) {
      g_main_context_push_thread_default(context);
      subscription = add_subscription(connection.get(), this);
      g_main_context_pop_thread_default(context);
      return;
    }
    struct Job {
      Impl* self;
      GDBusConnection* connection;
    };
    auto* job = new Job{this, static_cast<GDBusConnection*>(g_object_ref(connection.get()))};
    g_main_context_invoke_full(
        context, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* j = static_cast<Job*>(data);
          j->self->subscription = add_subscription(j->connection, j->self);
          return G_SOURCE_REMOVE;
        },
        job,
        [](gpointer data) {
          auto* j = static_cast<Job*>(data);
          g_object_unref(j->connection);
          delete j;
        });
  }

  static guint add_subscription(GDBusConnection* c, Impl* self) {
    return g_dbus_connection_signal_subscribe(c, nullptr, INTERFACE, "ActionInvoked", OBJECT, nullptr,
                                              G_DBUS_SIGNAL_FLAGS_NONE, &on_signal, self, nullptr);
  }

  // Without NO_AUTO_START: many desktops start their notification server on
  // the first call, and it must count as there.
  dbus::Variant call(const char* method, GVariant* parameters, const GVariantType* reply_type) {
    GDBusConnection* c = nullptr;
    {
      std::lock_guard lock(mutex);
      c = live();
      if (c) g_object_ref(c);
    }
    if (!c) {
      if (parameters) g_variant_unref(g_variant_ref_sink(parameters));
      return nullptr;
    }
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(c, SERVICE, OBJECT, INTERFACE, method, parameters, reply_type,
                                    G_DBUS_CALL_FLAGS_NONE, dbus::CALL_TIMEOUT_MS, nullptr, &error);
    g_clear_error(&error);
    g_object_unref(c);
    return dbus::Variant(reply);
  }
};

Notifications::Notifications(std::string bus_address) : impl_(std::make_unique<Impl>()) {
  impl_->address = std::move(bus_address);
  impl_->context = g_main_context_new();
}

Notifications::~Notifications() {
  if (impl_->loop) {
    // Quit from inside the loop: a quit sent before the loop thread got to
    // run it would be lost, and the join would wait forever.
    GSource* idle = g_idle_source_new();
    g_source_set_callback(
        idle,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        impl_->loop, nullptr);
    g_source_attach(idle, impl_->context);
    g_source_unref(idle);
    if (impl_->loop_thread.joinable()) impl_->loop_thread.join();
    g_main_loop_unref(impl_->loop);
  }
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->connection && impl_->subscription)
      g_dbus_connection_signal_unsubscribe(impl_->connection.get(), impl_->subscription.load());
    if (impl_->connection) g_dbus_connection_close_sync(impl_->connection.get(), nullptr, nullptr);
    impl_->connection.reset();
  }
  g_main_context_unref(impl_->context);
}

std::string Notifications::status() {
  return impl_->call("GetServerInformation", nullptr, G_VARIANT_TYPE("(ssss)")) ? "authorized"
                                                                                : "unavailable";
}

bool Notifications::post(std::string_view title, std::string_view body) {
  const std::string summary(title), text(body);
  const std::string app = application_id();
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&actions, "s", DEFAULT_ACTION);
  g_variant_builder_add(&actions, "s", "Open");
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string(SOUND));
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(1));
  if (!app.empty()) g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(app.c_str()));
  GVariant* parameters = g_variant_new("(susssasa{sv}i)", "Tavel Tools", 0u, "", summary.c_str(),
                                       text.c_str(), &actions, &hints, -1);
  const auto reply = impl_->call("Notify", parameters, G_VARIANT_TYPE("(u)"));
  if (!reply) return false;
  guint32 id = 0;
  g_variant_get(reply.get(), "(u)", &id);
  std::lock_guard lock(impl_->mutex);
  impl_->posted.insert(id);
  return true;
}

bool Notifications::on_click(std::function<void()> on_click) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->click) return true;
  impl_->click = std::move(on_click);
  if (impl_->connection && !g_dbus_connection_is_closed(impl_->connection.get()))
    impl_->subscribe();
  else if (!impl_->live()) {
    impl_->click = nullptr;  // not installed; a later call may try again
    return false;
  }
  impl_->loop = g_main_loop_new(impl_->context, FALSE);
  impl_->loop_thread = std::thread([loop = impl_->loop, context = impl_->context] {
    g_main_context_push_thread_default(context);
    g_main_loop_run(loop);
    g_main_context_pop_thread_default(context);
  });
  return true;
}

Notifications& notifications() {
  // Never destroyed: callers on other threads may still use it at exit.
  static auto* service = new Notifications();
  return *service;
}

}  // namespace tavel::platform
