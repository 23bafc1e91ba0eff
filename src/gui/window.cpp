#include "gui/window.hpp"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "gui/api.hpp"
#include "gui/geometry.hpp"
#include "tavel/app/notify.hpp"
#include "tavel/i18n/messages.hpp"
#include "tavel/media/process.hpp"
#include "tavel/platform/platform.hpp"

namespace tavel::gui {
namespace fs = std::filesystem;

std::optional<fs::path> page_file() {
  for (const fs::path& dir : platform::resource_dirs()) {
    const fs::path page = dir / "webui" / "index.html";
    std::error_code error;
    if (fs::is_regular_file(page, error)) return page;
  }
  return std::nullopt;
}

namespace {

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

// Runs `fn` on the main loop and gives its value; on the main loop itself it
// runs at once. With a limit, nothing when the loop does not get to it in
// time (the task still runs later and its value is dropped).
template <typename T>
std::optional<T> on_main(std::function<T()> fn,
                         std::optional<std::chrono::milliseconds> limit = std::nullopt) {
  if (on_main_thread()) return fn();
  struct Task {
    std::function<T()> fn;
    std::promise<T> done;
  };
  auto task = std::make_shared<Task>();
  task->fn = std::move(fn);
  std::future<T> result = task->done.get_future();
  auto* holder = new std::shared_ptr<Task>(task);
  g_idle_add(
      [](gpointer data) -> gboolean {
        std::unique_ptr<std::shared_ptr<Task>> held(static_cast<std::shared_ptr<Task>*>(data));
        (*held)->done.set_value((*held)->fn());
        return G_SOURCE_REMOVE;
      },
      holder);
  if (limit && result.wait_for(*limit) != std::future_status::ready) return std::nullopt;
  return result.get();
}

void post_to_main(std::function<void()> fn) {
  auto* held = new std::function<void()>(std::move(fn));
  g_idle_add(
      [](gpointer data) -> gboolean {
        std::unique_ptr<std::function<void()>> task(static_cast<std::function<void()>*>(data));
        (*task)();
        return G_SOURCE_REMOVE;
      },
      held);
}

constexpr std::chrono::milliseconds MAIN_LIMIT{5000};

class Window final : public Shell, public app::Attention {
 public:
  Window() = default;

  // --- Shell -----------------------------------------------------------------
  void evaluate(std::string script) override {
    post_to_main([this, script = std::move(script)] {
      if (view_ == nullptr) return;
      webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    });
  }

  std::optional<fs::path> choose_folder(const fs::path& start_dir) override {
    return on_main<std::optional<fs::path>>([this, start_dir]() -> std::optional<fs::path> {
             GtkWidget* dialog = gtk_file_chooser_dialog_new(
                 nullptr, window_, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel", GTK_RESPONSE_CANCEL,
                 "_Open", GTK_RESPONSE_ACCEPT, nullptr);
             // Left alone, GTK opens on its list of recent files, where no
             // folder can be chosen at all.
             const fs::path start = start_dir.empty() ? fs::path(g_get_home_dir()) : start_dir;
             gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start.c_str());
             std::optional<fs::path> chosen;
             if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) chosen = take(dialog);
             gtk_widget_destroy(dialog);
             return chosen;
           })
        .value_or(std::nullopt);
  }

  std::optional<fs::path> save_file(const fs::path& start_dir, std::string_view proposed_name) override {
    const std::string name(proposed_name);
    return on_main<std::optional<fs::path>>([this, start_dir, name]() -> std::optional<fs::path> {
             GtkWidget* dialog =
                 gtk_file_chooser_dialog_new(nullptr, window_, GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel",
                                             GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT, nullptr);
             GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
             gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
             gtk_file_chooser_set_current_folder(chooser, start_dir.c_str());
             gtk_file_chooser_set_current_name(chooser, name.c_str());
             std::optional<fs::path> chosen;
             if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) chosen = take(dialog);
             gtk_widget_destroy(dialog);
             return chosen;
           })
        .value_or(std::nullopt);
  }

  bool confirm(std::string_view title, std::string_view text) override {
    const std::string head(title);
    const std::string body(text);
    return on_main<bool>([this, head, body] {
             GtkWidget* dialog = gtk_message_dialog_new(window_, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                                        GTK_BUTTONS_YES_NO, "%s", head.c_str());
             gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", body.c_str());
             const bool yes = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_YES;
             gtk_widget_destroy(dialog);
             return yes;
           })
        .value_or(false);
  }

  // --- Attention (the urgency hint stands for the Dock bounce) ------------------
  std::optional<bool> frontmost() override {
    return on_main<bool>([this] { return window_ != nullptr && gtk_window_is_active(window_); }, MAIN_LIMIT);
  }
  std::optional<long> request_attention() override {
    if (!loop_running_) return std::nullopt;
    return on_main<long>(
        [this]() -> long {
          if (window_ == nullptr || gtk_window_is_active(window_)) return -1;
          gtk_window_set_urgency_hint(window_, TRUE);
          return next_request_++;
        },
        MAIN_LIMIT);
  }
  void cancel_attention(long) override {
    post_to_main([this] {
      if (window_ != nullptr) gtk_window_set_urgency_hint(window_, FALSE);
    });
  }
  void activate() override {
    post_to_main([this] {
      if (window_ != nullptr) gtk_window_present(window_);
    });
  }

  // The toolkit's record of the files of the last drag over the page, read
  // and emptied in one step.
  std::optional<std::vector<nlohmann::json>> take_drag() {
    std::lock_guard lock(drag_mutex_);
    std::vector<nlohmann::json> items;
    for (std::string& path : dragged_) items.emplace_back(std::move(path));
    dragged_.clear();
    return items;
  }

  int run(const fs::path& page, bool automation) {
    app_center_ = app::system_notification_center();
    ApiOptions options;
    options.center = app_center_.get();
    options.attention = this;
    options.drag_record = [this] { return take_drag(); };
    // Never destroyed: a close during a run ends the process with the run in it.
    api_ = new Api(with_system_defaults(std::move(options)));

    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, std::string(TITLE).c_str());
    const app::Settings settings = api_->settings();
    gtk_window_set_default_size(window_, static_cast<gint>(std::max(settings.width, app::MIN_WIDTH)),
                                static_cast<gint>(std::max(settings.height, app::MIN_HEIGHT)));
    GdkGeometry hints{};
    hints.min_width = static_cast<gint>(app::MIN_WIDTH);
    hints.min_height = static_cast<gint>(app::MIN_HEIGHT);
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);

    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    g_signal_connect(manager, "script-message-received::tavel", G_CALLBACK(on_message), this);
    webkit_user_content_manager_register_script_message_handler(manager, HANDLER);
    if (automation) {
      WebKitWebContext* context = webkit_web_context_get_default();
      webkit_web_context_set_automation_allowed(context, TRUE);
      g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), this);
    }
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager,
                                         "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
    WebKitSettings* web = webkit_web_view_get_settings(view_);
    // The page's modules are files beside index.html.
    webkit_settings_set_allow_file_access_from_file_urls(web, TRUE);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    api_->set_window(this);

    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_policy), this);
    g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_drag_data), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    place();
    page_url_ = platform::file_url(page);
    webkit_web_view_load_uri(view_, page_url_.c_str());
    gtk_widget_show_all(GTK_WIDGET(window_));
    loop_running_ = true;
    gtk_main();
    loop_running_ = false;
    window_ = nullptr;
    view_ = nullptr;
    return 0;
  }

  bool busy() const { return api_ != nullptr && api_->busy(); }

 private:
  static std::optional<fs::path> take(GtkWidget* dialog) {
    gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    if (name == nullptr) return std::nullopt;
    fs::path path(name);
    g_free(name);
    return path;
  }

  std::vector<app::Rect> toolkit_screens() const {
    std::vector<app::Rect> screens;
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return screens;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      GdkRectangle r;
      gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &r);
      screens.push_back({r.x, r.y, r.width, r.height});
    }
    return screens;
  }

  // Before the first show: the stored frame where its title bar can be
  // grabbed, else the stored size centred on the main screen. Frame events
  // count only from here on, so the toolkit's own first placement is never
  // saved over the stored frame.
  static bool on_wayland() {
#ifdef GDK_WINDOWING_WAYLAND
    return GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default());
#else
    return false;
#endif
  }

  void place() {
    const auto screens = toolkit_screens();
    const auto main = main_screen(screens);
    const auto frame = app::window_frame(api_->settings(), stored_screens(screens));
    if (frame && main) {
      const app::Rect at = to_toolkit(*frame, *main);
      gtk_window_resize(window_, static_cast<gint>(at.width), static_cast<gint>(at.height));
      gtk_window_move(window_, static_cast<gint>(at.x), static_cast<gint>(at.y));
    }
    armed_ = true;
  }

  void remember() {
    if (!armed_ || window_ == nullptr) return;
    const auto main = main_screen(toolkit_screens());
    if (!main) return;
    gint x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(window_, &x, &y);
    gtk_window_get_size(window_, &width, &height);
    if (width <= 0 || height <= 0) return;
    // Under Wayland the compositor places windows and every position reads
    // 0,0: keep the size only, and the position an X11 session saved.
    if (on_wayland()) {
      api_->remember_size(width, height);
      return;
    }
    api_->remember_frame(to_stored({x, y, width, height}, *main));
  }

  // A WebDriver session drives the one page there is: it gets this window's
  // view, never a second window.
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "orvane-tavel");
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), data);
  }

  static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<Window*>(data)->view_;
  }

  // Drops on the page: the DOM event carries only names, so the host takes
  // the paths from the toolkit's drag data recorded just before.
  void attach_drop_handler() {
    static const char* SCRIPT =
        "(function(){var d=document.getElementById('drop');if(!d)return 'no element with the id drop';"
        "d.addEventListener('drop',function(e){e.preventDefault();var files=[];"
        "if(e.dataTransfer)for(var "
        "i=0;i<e.dataTransfer.files.length;i++)files.push({name:e.dataTransfer.files[i].name});"
        "window.webkit.messageHandlers.tavel.postMessage({id:0,method:'__drop',params:[{type:'drop',"
        "dataTransfer:{files:files}}]});});return '';})()";
    webkit_web_view_evaluate_javascript(view_, SCRIPT, -1, nullptr, nullptr, nullptr, on_drop_attached, this);
  }

  static void on_drop_attached(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Window*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    std::string reason;
    if (value == nullptr) {
      reason = error != nullptr ? error->message : "script failed";
    } else {
      gchar* text = jsc_value_to_string(value);
      reason = text != nullptr ? text : "";
      g_free(text);
      g_object_unref(value);
    }
    if (error != nullptr) g_error_free(error);
    if (!reason.empty()) self->api_->log(i18n::t("log_dnd_unavailable", {{"reason", reason}}));
  }

  static void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    auto* self = static_cast<Window*>(data);
    self->attach_drop_handler();
    self->api_->install_tap_handler();
  }

  // The page never navigates away from itself: a file dropped beside the
  // drop area, or a link, must not replace it.
  static gboolean on_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                            gpointer data) {
    auto* self = static_cast<Window*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri != nullptr && self->page_url_ == uri && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      return FALSE;
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static void on_drag_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* selection, guint, guint,
                           gpointer data) {
    auto* self = static_cast<Window*>(data);
    // Every drag replaces the record, also one without files, so a drop of
    // text never opens the folder of an earlier drag that went elsewhere.
    std::lock_guard lock(self->drag_mutex_);
    self->dragged_.clear();
    gchar** uris = gtk_selection_data_get_uris(selection);
    if (uris == nullptr) return;
    for (gchar** uri = uris; *uri != nullptr; ++uri) {
      gchar* file = g_filename_from_uri(*uri, nullptr, nullptr);
      if (file == nullptr) continue;
      self->dragged_.emplace_back(file);
      g_free(file);
    }
    g_strfreev(uris);
  }

  // A page call: answered on a thread of its own so that a long scan or a
  // dialog never blocks the page's other calls or the main loop.
  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<Window*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    gchar* text = jsc_value_to_json(value, 0);
    if (text == nullptr) return;
    const std::string raw = text;
    g_free(text);
    Api* api = self->api_;
    // A message that is not a call is logged and dropped: nothing the page
    // sends may end the program.
    auto call = page_call(nlohmann::json::parse(raw, nullptr, false));
    if (!call) {
      api->log(i18n::t("log_bad_page_call", {{"message", raw.substr(0, 200)}}));
      return;
    }
    std::thread([self, api, id = call->id, method = std::move(call->method),
                 params = std::move(call->params)] {
      if (method == "__drop") {
        api->dropped(params.empty() ? nlohmann::json::object() : params[0]);
        return;
      }
      Json reply;
      bool ok = true;
      try {
        reply = api->call(method, params);
      } catch (const std::exception& error) {
        ok = false;
        reply = error.what();
      }
      self->evaluate("window.tavelReply(" + std::to_string(id) + ", " + (ok ? "true" : "false") + ", " +
                     reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ")");
    }).detach();
  }

  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
    static_cast<Window*>(data)->remember();
    return FALSE;
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<Window*>(data);
    if (!self->api_->on_closing()) return TRUE;
    self->remember();
    return FALSE;
  }

  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::string page_url_;
  Api* api_ = nullptr;
  std::unique_ptr<app::NotificationCenter> app_center_;
  std::atomic<bool> loop_running_{false};
  bool armed_ = false;
  long next_request_ = 0;
  std::mutex drag_mutex_;  // guards dragged_
  std::vector<std::string> dragged_;
};

}  // namespace

int run_window(int argc, char** argv) {
  const auto page = page_file();
  if (!page) {
    std::fputs("orvane-tavel: the window's page (webui/index.html) is missing beside the program.\n", stderr);
    return 1;
  }
  if (!gtk_init_check(&argc, &argv)) {
    std::fputs(
        "orvane-tavel: cannot open the window: no display.\n"
        "Use the command line instead: orvane-tavel cli --help\n",
        stderr);
    return 1;
  }
  bool automation = false;
  for (int i = 1; i < argc; ++i) automation = automation || argv[i] == AUTOMATION_OPTION;
  auto* window = new Window();  // lives until the process ends, like the Api
  const int status = window->run(*page, automation);
  std::fflush(nullptr);
  // A run still going when the window closed (the user said so) ends with
  // the process, without waiting for its threads; its ffmpeg children are
  // told to stop rather than left decoding for nobody.
  if (window->busy()) {
    media::terminate_all();
    std::_Exit(status);
  }
  return status;
}

}  // namespace tavel::gui
