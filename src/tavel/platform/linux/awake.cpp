// Keep-awake through a systemd-logind inhibitor lock. logind holds the lock
// for as long as the descriptor it hands back stays open anywhere; the
// kernel closes it when this process ends, however it ends.
#include <fcntl.h>
#include <unistd.h>

#include <gio/gunixfdlist.h>

#include <string>

#include "tavel/platform/linux/dbus.hpp"
#include "tavel/platform/platform.hpp"

namespace tavel::platform {

IdleInhibitor& IdleInhibitor::operator=(IdleInhibitor&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void IdleInhibitor::release() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::optional<IdleInhibitor> inhibit_idle(std::string_view why) {
  const auto connection = dbus::connect(G_BUS_TYPE_SYSTEM);
  if (!connection) return std::nullopt;
  const std::string reason(why);
  GUnixFDList* fds = nullptr;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      connection.get(), "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
      "Inhibit", g_variant_new("(ssss)", "idle", "Tavel Tools", reason.c_str(), "block"),
      G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, dbus::CALL_TIMEOUT_MS, nullptr, &fds, nullptr, &error);
  if (!reply) {
    g_clear_error(&error);
    if (fds) g_object_unref(fds);
    return std::nullopt;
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
  if (fd < 0) return std::nullopt;
  // A child that inherited the descriptor would keep the machine awake after
  // we are gone.
  ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
  return IdleInhibitor(fd);
}

}  // namespace tavel::platform
