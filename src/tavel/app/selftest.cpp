/*
 * Builds one JSON report about the running program and turns it into an exit status. The main()
 * overload taking only a flag fills a Host through system() and passes it on; report() runs the
 * ffmpeg and licence checks and asks the notification callbacks, and passes() reads the finished
 * JSON rather than the Host. The checks record failures inside the report, and the licence result
 * is listed without affecting the status.
 */
#include "tavel/app/selftest.hpp"

#include <exception>
#include <iostream>
#include <memory>
#include <vector>

#include "tavel/app/notify.hpp"
#include "tavel/media/ffbin.hpp"
#include "tavel/util/json.hpp"
#include "tavel/version.hpp"

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace tavel::app::selftest {
namespace {

// The first three lines of `text`, joined by single blanks.
std::string first_lines(std::string_view text) {
  // At most three lines count, empty ones included, and a closing newline adds no extra line:
  // "a\r\nb\n" gives "a b".
  std::string joined;
  int taken = 0;
  std::size_t start = 0;
  while (taken < 3 && start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (taken > 0) joined += ' ';
    joined += line;
    ++taken;
    start = end + 1;
  }
  return joined;
}

bool is_file(const fs::path& path) {
  // The error_code overload makes a missing or unreadable path count as false instead of throwing.
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

}  // namespace

Host system() {
  Host host;
  host.bundle_bin = media::bundled_dir();
  host.ffmpeg = media::ffmpeg();
  host.bundled = app::bundled();
  // The same service the finish notice uses; null outside the installed application.
  const std::shared_ptr<NotificationCenter> center = system_notification_center();
  // Both callbacks hold their own reference to the service, so it lives as long as any copy of the
  // Host.
  host.notify_status = [center] {
    return center ? center->authorization_status() : std::string("unavailable");
  };
  host.notify_post = [center](std::string_view title, std::string_view body) {
    return center && center->post(title, body);
  };
  return host;
}

fs::path resources_dir(const fs::path& bundle_bin) { return bundle_bin.parent_path(); }

ordered_json ffmpeg_check(const Host& host) {
  ordered_json result;
  result["path"] = host.ffmpeg;
  // In use only when the tool actually comes from the bundle: a bundle that
  // lacks it falls back to PATH, and saying "bundled" then would hide that.
  result["bundled"] = host.bundle_bin.has_value() && fs::path(host.ffmpeg).parent_path() == *host.bundle_bin;
  // Set before the run so that passes() finds the key even after a timeout or an exception.
  result["lgpl"] = false;
  result["banner"] = "";

  media::RunOptions options = host.run_options;
  options.timeout = host.limit;
  try {
    const media::ProcessResult run = media::run({host.ffmpeg, "-hide_banner", "-L"}, options);
    if (run.timed_out) {
      const auto ms = host.limit.count();
      // Whole seconds are printed as such: 20000 gives "20 seconds", 1500 gives "1500 ms".
      result["error"] =
          host.ffmpeg + " -hide_banner -L timed out after " +
          (ms % 1000 == 0 ? std::to_string(ms / 1000) + " seconds" : std::to_string(ms) + " ms");
      return result;
    }
    const std::string banner = first_lines(run.out.empty() ? run.err : run.out);
    // The LGPL name does not contain the GPL one, because "Lesser" stands between "GNU" and
    // "General". Joining the lines with blanks lets a name broken across two lines still match.
    result["lgpl"] = banner.find(LGPL) != std::string::npos && banner.find(GPL_ONLY) == std::string::npos;
    result["banner"] = banner;
  } catch (const std::exception& e) {
    result["error"] = e.what();
  }
  return result;
}

ordered_json licenses_check(const Host& host) {
  ordered_json result;
  // Without a bundle there is no folder to look in, so the object holds "checked" alone.
  if (!host.bundle_bin) {
    result["checked"] = false;
    return result;
  }
  const fs::path dir = resources_dir(*host.bundle_bin);
  result["checked"] = true;
  result["dir"] = dir.string();
  for (const auto name : NOTICE_FILES) result[std::string(name)] = is_file(dir / name);
  return result;
}

ordered_json report(const Host& host, bool do_notify) {
  ordered_json notify;
  notify["bundled"] = host.bundled;
  notify["authorization_status"] =
      host.bundled ? (host.notify_status ? host.notify_status() : std::string("unavailable"))
                   : std::string("not-bundled");
  if (do_notify) {
    // Outside a bundle the callback is never called and "posted" is false; the key exists only
    // when a post was asked for.
    notify["posted"] = host.bundled && host.notify_post && host.notify_post(NOTIFY_TITLE, NOTIFY_BODY);
  }

  ordered_json result;
  result["version"] = std::string(VERSION);
  result["bundled"] = host.bundled;
  result["frozen"] = host.bundle_bin.has_value();
  result["ffmpeg"] = ffmpeg_check(host);
  result["licenses"] = licenses_check(host);
  result["notify"] = std::move(notify);
  return result;
}

ordered_json report(bool do_notify) { return report(system(), do_notify); }

bool passes(const ordered_json& report) {
  const bool lgpl = report.at("ffmpeg").at("lgpl").get<bool>();
  const auto& notify = report.at("notify");
  // A missing "posted" or an unbundled process counts as fine, so only a failed post from a
  // bundled process fails here.
  const bool notice_ok =
      !notify.contains("posted") || !notify.at("bundled").get<bool>() || notify.at("posted").get<bool>();
  return lgpl && notice_ok;
}

int main(const Host& host, bool do_notify, std::ostream& out) {
  const ordered_json result = report(host, do_notify);
  out << util::json_text(result, 1) << '\n';
  out.flush();
  return passes(result) ? 0 : 1;
}

int main(bool do_notify) { return main(system(), do_notify, std::cout); }

}  // namespace tavel::app::selftest
