/*
 * Tells the user that a run has ended, by banner and by attention request, unless the program is
 * already in front. Notifier works through a center and an attention object, either of which may
 * be null, and turns exceptions from them into plain fallback values. An accepted attention
 * request is kept in pending_ under mutex_ until seen() withdraws it, called directly or by a
 * click on a banner.
 */
#include "tavel/app/notify.hpp"

#include "tavel/platform/platform.hpp"

namespace tavel::app {
namespace {

// The freedesktop service has no permission question: a server that answers
// shows banners.
class SystemCenter final : public NotificationCenter {
 public:
  std::string authorization_status() override { return platform::notifications().status(); }
  std::string request_authorization() override { return authorization_status(); }
  bool post(std::string_view title, std::string_view body) override {
    return platform::notifications().post(title, body);
  }
  bool on_click(std::function<void()> handler) override {
    return platform::notifications().on_click(std::move(handler));
  }
  bool open_settings() override { return platform::open_notification_settings(); }
};

}  // namespace

// Numbers outside 0 to 4, negative ones included, read as "unavailable".
std::string_view status_name(long value) {
  switch (value) {
    case 0:
      return "not_determined";
    case 1:
      return "denied";
    case 2:
      return "authorized";
    case 3:
      return "provisional";
    case 4:
      return "ephemeral";
    default:
      return "unavailable";
  }
}

bool bundled() {
  try {
    return !platform::application_id().empty();
  } catch (...) {
    return false;
  }
}

std::unique_ptr<NotificationCenter> system_notification_center() {
  // Without an application id there is no center, and a Notifier given null reports "unavailable"
  // and posts nothing.
  if (!bundled()) return nullptr;
  return std::make_unique<SystemCenter>();
}

Notifier::Notifier(NotificationCenter* center, Attention* attention)
    : center_(center), attention_(attention) {}

bool Notifier::frontmost() {
  // With nothing to ask, the program counts as being in front, so finished() stays quiet unless
  // its caller supplies is_frontmost.
  if (!attention_) return true;
  try {
    // In doubt nothing is posted.
    return attention_->frontmost().value_or(true);
  } catch (...) {
    return true;
  }
}

std::string Notifier::authorization_status() {
  if (!center_) return "unavailable";
  try {
    return center_->authorization_status();
  } catch (...) {
    return "unavailable";
  }
}

std::string Notifier::request_authorization() {
  const std::string state = authorization_status();
  // Only an undecided state leads to a request; an answer already given, such as "denied", is
  // returned as it stands.
  if (state != "not_determined" || !center_) return state;
  try {
    return center_->request_authorization();
  } catch (...) {
    return "unavailable";
  }
}

bool Notifier::open_settings() {
  if (!center_) return platform::open_notification_settings();
  try {
    return center_->open_settings();
  } catch (...) {
    return false;
  }
}

bool Notifier::post(std::string_view title, std::string_view body) {
  if (!center_) return false;
  try {
    return center_->post(title, body);
  } catch (...) {
    return false;
  }
}

bool Notifier::bounce() {
  if (!attention_) return false;
  std::optional<long> request;
  try {
    request = attention_->request_attention();
  } catch (...) {
    return false;
  }
  // A negative number counts as a refused request, while 0 is a valid one and is kept.
  if (!request || *request < 0) return false;
  std::lock_guard lock(mutex_);
  pending_ = request;
  return true;
}

void Notifier::seen() {
  std::optional<long> request;
  {
    std::lock_guard lock(mutex_);
    // Swapping empties pending_ in the same step as reading it, so a second call finds nothing and
    // a request is cancelled once at most. The cancel itself runs after the lock is released.
    request.swap(pending_);
  }
  if (!request || !attention_) return;
  try {
    attention_->cancel_attention(*request);
  } catch (...) {
  }
}

bool Notifier::install_tap_handler() {
  std::lock_guard lock(mutex_);
  // Once registration has succeeded, later calls do nothing; after a refusal or an exception the
  // flag stays false and the next call tries again.
  if (tap_installed_) return true;
  if (!center_) return false;
  try {
    tap_installed_ = center_->on_click([this] {
      if (attention_) {
        try {
          attention_->activate();
        } catch (...) {
        }
      }
      // Runs even when activate() threw, so a click still withdraws the request.
      seen();
    });
  } catch (...) {
    tap_installed_ = false;
  }
  return tap_installed_;
}

std::string Notifier::finished(std::string_view title, std::string_view body,
                               const std::function<bool()>& is_frontmost) {
  bool front = true;
  try {
    front = is_frontmost ? is_frontmost() : frontmost();
  } catch (...) {
    front = true;
  }
  if (front) return "frontmost";
  const bool posted = post(title, body);
  // Both signals are tried whatever the other gives: a failed post with an accepted bounce returns
  // "dock".
  const bool bounced = bounce();
  if (posted && bounced) return "notification+dock";
  if (bounced) return "dock";
  if (posted) return "notification";
  return "none";
}

}  // namespace tavel::app
