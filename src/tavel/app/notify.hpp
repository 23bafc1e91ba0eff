// Telling the user that a run ended while the application was not in front:
// a banner with sound through the system's notification service, and an
// attention request of the window (the Dock bounce, on Linux the window's
// urgency hint), a second signal for when banners are hidden or refused.
// When the application is in front nothing is done: the page shows the
// result card already.
//
// Nothing here raises: a missing service, a refused banner, an unreachable
// window and time-outs become "unavailable", false or nothing, so a finished
// run is always reported somehow and the returned word says how.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tavel::app {

// Values of the macOS frameworks, kept for the names of the states.
inline constexpr int CRITICAL_REQUEST = 0;  // bounce until active or cancelled
inline constexpr int OPT_BADGE = 1;
inline constexpr int OPT_SOUND = 2;
inline constexpr int OPT_ALERT = 4;
inline constexpr int AUTH_OPTIONS = OPT_ALERT | OPT_SOUND;

// The name of a system authorisation state: 0 not_determined, 1 denied,
// 2 authorized, 3 provisional, 4 ephemeral; anything else "unavailable".
std::string_view status_name(long value);

// The window's side of the notice, implemented by the window. Calls come from
// any thread; the implementation carries them to the window's main thread and
// waits there at most 5 s.
class Attention {
 public:
  virtual ~Attention() = default;
  // Whether the application is active; nothing when that cannot be told.
  virtual std::optional<bool> frontmost() = 0;
  // Asks for attention until the window becomes active or the request is
  // cancelled (CRITICAL_REQUEST). The request's number, counting up from 0; a
  // negative number when nothing was requested (already active); nothing when
  // the main thread cannot be reached in time or its event loop is not
  // running (then without waiting).
  virtual std::optional<long> request_attention() = 0;
  virtual void cancel_attention(long request) = 0;
  // Brings the application to the front.
  virtual void activate() = 0;
};

// The notification service as the notice uses it.
class NotificationCenter {
 public:
  virtual ~NotificationCenter() = default;
  // not_determined, denied, authorized, provisional, ephemeral or unavailable.
  virtual std::string authorization_status() = 0;
  // Asks the user (waiting up to 60 s) and gives the state afterwards.
  virtual std::string request_authorization() = 0;
  virtual bool post(std::string_view title, std::string_view body) = 0;
  // Installs the banner-click handler; false when it cannot be.
  virtual bool on_click(std::function<void()> handler) = 0;
  virtual bool open_settings() = 0;
};

// True when the process runs as the installed application (it has an
// application id). Only then is the system's notification service used: a
// development start posts no banners, as on the original platform.
bool bundled();

// The system's notification service, or null when the process is not bundled.
std::unique_ptr<NotificationCenter> system_notification_center();

// The finish notice of one window. Safe from any thread.
class Notifier {
 public:
  // `center` null: no notification service (only the attention request).
  // `attention` null: no window (the application counts as in front).
  // Both must outlive the Notifier.
  Notifier(NotificationCenter* center, Attention* attention);

  bool frontmost();
  std::string authorization_status();
  // The state without asking when it is decided already (after a refusal the
  // user changes it only in the system settings).
  std::string request_authorization();
  bool open_settings();
  bool post(std::string_view title, std::string_view body);
  // True when an attention request is now pending.
  bool bounce();
  // Ends the pending attention request, if any (the window came to the front,
  // or a banner was clicked).
  void seen();
  // Once per Notifier: a banner click brings the application to the front and
  // ends the attention request. True when installed (now or before).
  bool install_tap_handler();

  // The notice at the end of a run: "frontmost" (nothing done) when the
  // application is in front by `is_frontmost` (default: frontmost()), else
  // the banner and the attention request are both attempted, and the word is
  // "notification+dock", "dock", "notification" or "none".
  std::string finished(std::string_view title, std::string_view body,
                       const std::function<bool()>& is_frontmost = {});

 private:
  NotificationCenter* center_;
  Attention* attention_;
  std::mutex mutex_;  // guards pending_ and tap_installed_
  std::optional<long> pending_;
  bool tap_installed_ = false;
};

}  // namespace tavel::app
