// A private D-Bus daemon and small fake services on it, so that the platform
// facilities that talk to system services can be tested without them.
#pragma once

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tavel::testing {

// A dbus-daemon of its own (session configuration), ended with the object.
class PrivateBus {
 public:
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // Empty when the daemon could not be started.
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// One object of one interface under a well-known name on a bus. Method calls
// are answered on the service's own thread by `handler`, which returns the
// reply (floating references are fine) or null for an error reply, and may
// fill `out_fds` with descriptors to pass.
class FakeService {
 public:
  using Handler =
      std::function<GVariant*(const std::string& method, GVariant* parameters, GUnixFDList** out_fds)>;

  FakeService(const std::string& address, const std::string& name, const std::string& object,
              const std::string& introspection_xml, Handler handler);
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  bool ok() const { return ok_; }
  // The unique bus name of the caller of the latest method call, or empty.
  std::string last_sender();
  // Broadcasts a signal of the service's interface from its object.
  void emit(const char* signal, GVariant* parameters);

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data);

  Handler handler_;
  std::string object_;
  std::string interface_;
  GDBusConnection* connection_ = nullptr;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  guint registration_ = 0;
  bool ok_ = false;
  std::mutex sender_mutex_;
  std::string last_sender_;
};

// A logind stand-in that hands out the write end of a pipe per Inhibit call,
// as logind does, and keeps the read ends: a read end reports hang-up once
// every copy of its write end is closed, that is when the lock is gone.
class FakeLogind {
 public:
  explicit FakeLogind(const std::string& address);
  ~FakeLogind();
  bool ok() const { return service_.ok(); }

  struct Call {
    std::string what, who, why, mode;
    int read_end;
  };
  std::vector<Call> calls();

 private:
  std::mutex mutex_;
  std::vector<Call> calls_;
  FakeService service_;
};

// True when nobody owns `name` on the bus at `address`, waiting up to `ms`.
bool name_gone(const std::string& address, const std::string& name, int ms = 0);

// True when the lock behind `read_end` is released, waiting up to `ms`.
bool released(int read_end, int ms = 0);

}  // namespace tavel::testing
