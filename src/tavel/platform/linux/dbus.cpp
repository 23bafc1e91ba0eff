/*
 * Opens a blocking client connection to a message bus, first settling the address and then
 * connecting to it. A failure of either step frees its GError and comes back as null, so callers
 * learn that it failed but not why.
 */
#include "tavel/platform/linux/dbus.hpp"

namespace tavel::platform::dbus {

Connection connect(GBusType bus, const std::string& address) {
  GError* error = nullptr;
  std::string where = address;
  if (where.empty()) {
    gchar* found = g_dbus_address_get_for_bus_sync(bus, nullptr, &error);
    if (!found) {
      g_clear_error(&error);
      return nullptr;
    }
    where = found;
    g_free(found);
  }
  // The message-bus flag makes GIO send the Hello call that a bus expects before it routes
  // anything.
  const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  GDBusConnection* connection =
      g_dbus_connection_new_for_address_sync(where.c_str(), flags, nullptr, nullptr, &error);
  if (!connection) {
    g_clear_error(&error);
    return nullptr;
  }
  // Our connections are closed by us; losing one must never end the process.
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  return Connection(connection);
}

}  // namespace tavel::platform::dbus
