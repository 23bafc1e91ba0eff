/*
 * Runs a throwaway dbus-daemon and answers calls on it from a background thread, so that client
 * code makes real D-Bus calls and gets scripted replies. A call reaches on_call on the service's
 * thread, passes through the handler and goes back as a value, a value with descriptors, or an
 * error. FakeLogind builds on this by replying with the write end of a pipe, and released watches
 * the read end for the hang-up. Records that the service thread writes and the tests read are
 * guarded by mutexes.
 */
#include "dbus_fixture.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

extern char** environ;

namespace tavel::testing {

// Blocks until the daemon has printed its address. On failure address_ stays empty, which is how
// callers notice.
PrivateBus::PrivateBus() {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Without forking, pid_ is the daemon itself, which the destructor can signal and reap. The
  // address goes to descriptor 1, the pipe set up above.
  const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1", nullptr};
  const int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    // A failed spawn leaves the pid unspecified, and the destructor must not signal a random
    // process.
    pid_ = -1;
    ::close(out[0]);
    return;
  }
  // The parent's write end is closed by now, so a daemon that exits without printing ends the loop
  // through end of file.
  std::string line;
  char c = 0;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  address_ = line;
}

PrivateBus::~PrivateBus() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
  // Copied before setenv, which may invalidate the pointer. An unset variable leaves saved_ empty,
  // so it is unset again later and not set to an empty string.
  if (const char* old = std::getenv(name)) saved_ = old;
  ::setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (saved_)
    ::setenv(name_.c_str(), saved_->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

// The name is requested last, when the object is registered and its thread started, so no client
// can find the name before there is something to answer it. Each early return leaves ok_ false and
// the remaining members null for the destructor to skip.
FakeService::FakeService(const std::string& address, const std::string& name, const std::string& object,
                         const std::string& introspection_xml, Handler handler)
    : handler_(std::move(handler)), object_(object) {
  GError* error = nullptr;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection_xml.c_str(), &error);
  if (!node) {
    g_clear_error(&error);
    return;
  }
  // Only the first interface in the XML is served. Its name is copied because the node is released
  // below.
  interface_ = node->interfaces[0]->name;
  connection_ = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!connection_) {
    g_clear_error(&error);
    g_dbus_node_info_unref(node);
    return;
  }
  // With exit-on-close set, losing the bus would terminate the whole test process.
  g_dbus_connection_set_exit_on_close(connection_, FALSE);
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  static const GDBusInterfaceVTable vtable = {&FakeService::on_call, nullptr, nullptr, {}};
  // GDBus delivers calls to the context that is the thread's default at registration. Without this
  // push they would go to the global default context, not to the loop run by the thread below.
  g_main_context_push_thread_default(context_);
  registration_ = g_dbus_connection_register_object(connection_, object.c_str(), node->interfaces[0], &vtable,
                                                    this, nullptr, &error);
  g_main_context_pop_thread_default(context_);
  g_dbus_node_info_unref(node);
  g_clear_error(&error);
  if (!registration_) return;
  thread_ = std::thread([this] {
    g_main_context_push_thread_default(context_);
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  });
  // Flag 4 means do not queue: if the name is taken, the answer comes at once with a result other
  // than 1, and ok_ stays false.
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", name.c_str(), 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      &error);
  g_clear_error(&error);
  if (reply) {
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    ok_ = result == 1;  // primary owner
  }
}

// The thread is stopped first, so that no handler runs while the registration, connection and
// context are taken down.
FakeService::~FakeService() {
  if (thread_.joinable()) {
    // The quit runs as a source inside the loop. A direct g_main_loop_quit before the thread had
    // entered g_main_loop_run would be lost, and the join would hang.
    GSource* idle = g_idle_source_new();
    g_source_set_callback(
        idle,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_, nullptr);
    g_source_attach(idle, context_);
    g_source_unref(idle);
    thread_.join();
  }
  if (registration_) g_dbus_connection_unregister_object(connection_, registration_);
  if (connection_) {
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  if (loop_) g_main_loop_unref(loop_);
  if (context_) g_main_context_unref(context_);
}

// A null destination makes it a broadcast. The flush sends the signal out before returning.
void FakeService::emit(const char* signal, GVariant* parameters) {
  g_dbus_connection_emit_signal(connection_, nullptr, object_.c_str(), interface_.c_str(), signal, parameters,
                                nullptr);
  g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
}

std::string FakeService::last_sender() {
  std::lock_guard lock(sender_mutex_);
  return last_sender_;
}

void FakeService::on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                          const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                          gpointer data) {
  auto* self = static_cast<FakeService*>(data);
  {
    // Stored before the handler replies, so a client that has its answer can already be found
    // through last_sender. The lock is dropped before the handler runs.
    std::lock_guard lock(self->sender_mutex_);
    self->last_sender_ = sender ? sender : "";
  }
  GUnixFDList* fds = nullptr;
  GVariant* reply = self->handler_(method, parameters, &fds);
  // An error reply lets the caller fail at once instead of waiting for its timeout.
  if (!reply) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "refused");
  } else if (fds) {
    g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, reply, fds);
    g_object_unref(fds);
  } else {
    g_dbus_method_invocation_return_value(invocation, reply);
  }
}

namespace {

// GDBus checks incoming arguments against this description, so the handler can unpack four strings
// without checking their types.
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

}  // namespace

FakeLogind::FakeLogind(const std::string& address)
    : service_(address, "org.freedesktop.login1", "/org/freedesktop/login1", LOGIN1_XML,
               [this](const std::string& method, GVariant* parameters, GUnixFDList** out) -> GVariant* {
                 if (method != "Inhibit") return nullptr;
                 // The & formats borrow the strings from parameters; the Call record below makes
                 // its own copies.
                 const gchar *what, *who, *why, *mode;
                 g_variant_get(parameters, "(&s&s&s&s)", &what, &who, &why, &mode);
                 int ends[2];
                 if (::pipe2(ends, O_CLOEXEC) != 0) return nullptr;
                 *out = g_unix_fd_list_new();
                 // The list stores a duplicate, so the original is closed next. Left open here, it
                 // would keep the pipe from ever hanging up.
                 g_unix_fd_list_append(*out, ends[1], nullptr);
                 ::close(ends[1]);
                 std::lock_guard lock(mutex_);
                 calls_.push_back({what, who, why, mode, ends[0]});
                 // The 0 is an index into the descriptor list, not a descriptor number.
                 return g_variant_new("(h)", 0);
               }) {}

FakeLogind::~FakeLogind() {
  for (const auto& c : calls_) ::close(c.read_end);
}

std::vector<FakeLogind::Call> FakeLogind::calls() {
  std::lock_guard lock(mutex_);
  return calls_;
}

// Asks every 20 ms over a connection of its own. With ms = 0 it asks once; with ms = 50 and a name
// that stays, it asks at 0, 20, 40 and 60. An unreachable bus gives false, not gone.
bool name_gone(const std::string& address, const std::string& name, int ms) {
  GError* error = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!connection) {
    g_clear_error(&error);
    return false;
  }
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  bool gone = false;
  for (int waited = 0;; waited += 20) {
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    // The error must be null again before the next round reuses it. A failed call leaves gone
    // false, so the loop simply tries again.
    g_clear_error(&error);
    if (reply) {
      gboolean owned = TRUE;
      g_variant_get(reply, "(b)", &owned);
      g_variant_unref(reply);
      gone = !owned;
    }
    if (gone || waited >= ms) break;
    ::usleep(20 * 1000);
  }
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
  g_object_unref(connection);
  return gone;
}

// poll reports POLLHUP whether or not it was requested. A timeout, or readable data without a
// hang-up, gives false.
bool released(int read_end, int ms) {
  pollfd p{read_end, POLLIN, 0};
  return ::poll(&p, 1, ms) == 1 && (p.revents & POLLHUP);
}

}  // namespace tavel::testing
