// Private D-Bus connections for the platform facilities. Each facility opens
// its own connection to the address the environment names instead of sharing
// GIO's process-wide bus singletons, so a bus that goes away (or a test's
// private bus) never leaves a dead shared connection behind.
#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>

namespace tavel::platform::dbus {

inline constexpr int CALL_TIMEOUT_MS = 5000;

struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using Connection = std::unique_ptr<GDBusConnection, Unref>;

struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// A connection to `address`, or to the system or session bus when it is
// empty; nothing (null) when the bus cannot be reached.
Connection connect(GBusType bus, const std::string& address = {});

}  // namespace tavel::platform::dbus
