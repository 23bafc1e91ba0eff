// Keep-awake on Linux, in two parts. systemd-logind holds an inhibitor lock
// for as long as the descriptor it hands back stays open anywhere; the kernel
// closes it when this process ends, however it ends. Desktops that suspend on
// their own (GNOME's power daemon) heed their session's inhibitors instead,
// which last as long as the bus connection that asked for them.
#include <fcntl.h>
#include <unistd.h>

#include <gio/gunixfdlist.h>

#include <string>

#include "tavel/platform/linux/dbus.hpp"
#include "tavel/platform/platform.hpp"

namespace tavel::platform {
namespace {

constexpr const char* WHO = "Tavel Tools";
// The desktop entry's name: the application id desktops know us by.
constexpr const char* APP_ID = "jp.orvane.TavelTools";
// Inhibit flags shared by the portal and the GNOME session manager.
constexpr guint32 INHIBIT_SUSPEND = 4;
constexpr guint32 INHIBIT_IDLE = 8;

// A logind "block" lock on `what`; -1 when refused or unreachable.
int logind_lock(GDBusConnection* connection, const char* what, const std::string& reason) {
  GUnixFDList* fds = nullptr;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      connection, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
      "Inhibit", g_variant_new("(ssss)", what, WHO, reason.c_str(), "block"), G_VARIANT_TYPE("(h)"),
      G_DBUS_CALL_FLAGS_NONE, dbus::CALL_TIMEOUT_MS, nullptr, &fds, nullptr, &error);
  if (!reply) {
    g_clear_error(&error);
    if (fds) g_object_unref(fds);
    return -1;
  }
  gint32 index = -1;
  g_variant_get(reply, "(h)", &index);
  g_variant_unref(reply);
  int fd = -1;
  if (fds) {
    fd = g_unix_fd_list_get(fds, index, &error);
    g_clear_error(&error);
    g_object_unref(fds);
  }
  if (fd < 0) return -1;
  // A child that inherited the descriptor would keep the machine awake after
  // we are gone.
  ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
  return fd;
}

// Sleep as well as idle; a policy that lets us block idle only still gets that.
int logind_inhibit(const std::string& reason) {
  const auto connection = dbus::connect(G_BUS_TYPE_SYSTEM);
  if (!connection) return -1;
  const int fd = logind_lock(connection.get(), "sleep:idle", reason);
  return fd >= 0 ? fd : logind_lock(connection.get(), "idle", reason);
}

bool call_ok(GDBusConnection* connection, const char* name, const char* object, const char* interface,
             GVariant* parameters, const GVariantType* reply_type) {
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(connection, name, object, interface, "Inhibit", parameters, reply_type,
                                  G_DBUS_CALL_FLAGS_NONE, dbus::CALL_TIMEOUT_MS, nullptr, &error);
  g_clear_error(&error);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

// The desktop session's inhibition of suspend and idle: the portal where there
// is one, else GNOME's session manager. The hold owns the connection that
// asked; closing it is what releases the inhibition (neither service needs
// more, and both do the same when this process dies).
std::shared_ptr<void> desktop_inhibit(const std::string& reason) {
  auto connection = dbus::connect(G_BUS_TYPE_SESSION);
  if (!connection) return nullptr;
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "reason", g_variant_new_string(reason.c_str()));
  const bool held =
      call_ok(connection.get(), "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
              "org.freedesktop.portal.Inhibit",
              g_variant_new("(sa{sv}u)", "", &options, INHIBIT_SUSPEND | INHIBIT_IDLE),
              G_VARIANT_TYPE("(o)")) ||
      call_ok(connection.get(), "org.gnome.SessionManager", "/org/gnome/SessionManager",
              "org.gnome.SessionManager",
              g_variant_new("(susu)", APP_ID, 0u, reason.c_str(), INHIBIT_SUSPEND | INHIBIT_IDLE),
              G_VARIANT_TYPE("(u)"));
  if (!held) return nullptr;
  return std::shared_ptr<void>(connection.release(), [](void* object) {
    auto* connection = static_cast<GDBusConnection*>(object);
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
  });
}

}  // namespace

IdleInhibitor& IdleInhibitor::operator=(IdleInhibitor&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = other.fd_;
    other.fd_ = -1;
    desktop_ = std::move(other.desktop_);
  }
  return *this;
}

void IdleInhibitor::release() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  desktop_.reset();
}

std::optional<IdleInhibitor> inhibit_idle(std::string_view why) {
  const std::string reason(why);
  const int fd = logind_inhibit(reason);
  auto desktop = desktop_inhibit(reason);
  if (fd < 0 && !desktop) return std::nullopt;
  return IdleInhibitor(fd, std::move(desktop));
}

}  // namespace tavel::platform
