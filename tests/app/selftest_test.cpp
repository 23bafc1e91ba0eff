/*
 * Checks the selftest report and the exit status derived from it, without a real ffmpeg or
 * notification service. A test writes a shell script as ffmpeg, puts its path and stub
 * notification callbacks into a Host, and passes that to main, report or ffmpeg_check. main prints
 * the report as JSON and returns the status, report gives the JSON object for passes to judge, and
 * ffmpeg_check gives just the ffmpeg part. The licence output and, in a bundled host asked to
 * post, the notification result decide the status.
 */
#include "tavel/app/selftest.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/testing.hpp"

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using tavel::testing::TempDir;
using tavel::testing::write_file;
namespace selftest = tavel::app::selftest;

namespace {

constexpr const char* LGPL_STATEMENT =
    "ffmpeg is free software; you can redistribute it and/or modify\n"
    "it under the terms of the GNU Lesser General Public License as published by\n"
    "the Free Software Foundation; either version 2.1 of the License, or\n"
    "(at your option) any later version.\n";
constexpr const char* GPL_STATEMENT =
    "ffmpeg is free software; you can redistribute it and/or modify\n"
    "it under the terms of the GNU General Public License as published by\n"
    "the Free Software Foundation; either version 2 of the License, or\n"
    "(at your option) any later version.\n";

// A stand-in ffmpeg: a shell script that answers -hide_banner -L with `body`.
fs::path fake_ffmpeg(const fs::path& dir, const std::string& body) {
  const fs::path path = dir / "ffmpeg";
  write_file(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
  return path;
}

// The quoted END keeps the shell from expanding anything in the text. The text must end in a
// newline, or the closing END would not stand on a line of its own and the here-document would not
// end there.
std::string print_to_stdout(const std::string& text) { return "cat <<'END'\n" + text + "END\n"; }
std::string print_to_stderr(const std::string& text) { return "cat >&2 <<'END'\n" + text + "END\n"; }

// ordered_json keeps insertion order, so comparing this list checks the order of the keys as well
// as their presence.
std::vector<std::string> keys(const ordered_json& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

// The notification stubs answer favourably although `bundled` is left at its default, so a report
// of "not-bundled" shows that the stub's answer was not used.
selftest::Host loose_host(const fs::path& ffmpeg) {
  selftest::Host host;
  host.ffmpeg = ffmpeg.string();
  host.notify_status = [] { return std::string("authorized"); };
  host.notify_post = [](std::string_view, std::string_view) { return true; };
  return host;
}

TEST(SelftestFfmpeg, LicenceStatementDecidesLgplAndStatus) {
  // The expected banner is the first three lines joined by single blanks. The fourth line, "(at
  // your option) any later version.", is printed by the script but absent here, which pins the
  // limit.
  const std::string lgpl_banner =
      "ffmpeg is free software; you can redistribute it and/or modify it under the terms of the GNU "
      "Lesser General Public License as published by the Free Software Foundation; either version 2.1 "
      "of the License, or";
  struct Case {
    const char* name;
    std::string script;
    bool lgpl;
    // Empty means the banner is not compared; the case then checks the lgpl flag, the status and
    // the absence of an error.
    std::string banner;
    int status;
  };
  const std::vector<Case> cases = {
      {"lgpl build", print_to_stdout(LGPL_STATEMENT), true, lgpl_banner, 0},
      {"gpl build", print_to_stdout(GPL_STATEMENT), false,
       "ffmpeg is free software; you can redistribute it and/or modify it under the terms of the GNU "
       "General Public License as published by the Free Software Foundation; either version 2 of the "
       "License, or",
       1},
      {"statement on stderr only", print_to_stderr(LGPL_STATEMENT), true, lgpl_banner, 0},
      {"stdout wins over stderr", print_to_stdout(GPL_STATEMENT) + print_to_stderr(LGPL_STATEMENT), false, "",
       1},
      // Both texts in the first lines: the plain GPL is named, so not LGPL-only.
      {"both named", "printf 'GNU Lesser General Public License\\nGNU General Public License\\n'\n", false,
       "GNU Lesser General Public License GNU General Public License", 1},
      {"crlf and fewer lines", "printf 'GNU Lesser General Public License\\r\\nv2.1\\r\\n'\n", true,
       "GNU Lesser General Public License v2.1", 0},
      {"silent", "exit 0\n", false, "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const selftest::Host host = loose_host(fake_ffmpeg(dir.path(), c.script));
    std::ostringstream out;
    const int status = selftest::main(host, false, out);
    const ordered_json report = ordered_json::parse(out.str());
    const auto& ff = report.at("ffmpeg");
    EXPECT_EQ(ff.at("lgpl"), c.lgpl);
    if (!c.banner.empty()) {
      EXPECT_EQ(ff.at("banner"), c.banner);
    }
    // A script that runs but prints nothing is not an error: it fails through lgpl being false,
    // without an error key.
    EXPECT_FALSE(ff.contains("error"));
    EXPECT_EQ(status, c.status);
  }
}

TEST(SelftestFfmpeg, MissingOrHangingFfmpegIsReportedAsError) {
  TempDir dir;
  {
    SCOPED_TRACE("missing");
    const selftest::Host host = loose_host(dir / "nowhere" / "ffmpeg");
    std::ostringstream out;
    EXPECT_EQ(selftest::main(host, false, out), 1);
    const auto ff = ordered_json::parse(out.str()).at("ffmpeg");
    // The error key comes last. banner and lgpl stay present with empty and false values, so a
    // reader can look them up without testing for error first.
    EXPECT_EQ(keys(ff), (std::vector<std::string>{"path", "bundled", "lgpl", "banner", "error"}));
    EXPECT_EQ(ff.at("banner"), "");
    EXPECT_EQ(ff.at("lgpl"), false);
    EXPECT_FALSE(ff.at("error").get<std::string>().empty());
  }
  {
    SCOPED_TRACE("hanging");
    // The script prints the Lesser GPL name before it hangs, so the result shows that output from
    // a timed-out run is not judged. exec replaces the shell with sleep, so the process that gets
    // killed is the one sleeping and no child is left holding the output pipes.
    selftest::Host host =
        loose_host(fake_ffmpeg(dir.path(), "echo 'GNU Lesser General Public License'\nexec sleep 30\n"));
    // 300 ms against a 30 s sleep makes the timeout certain while keeping the test short;
    // kill_grace is small for the same reason.
    host.limit = std::chrono::milliseconds(300);
    host.run_options.kill_grace = std::chrono::milliseconds(100);
    const auto ff = selftest::ffmpeg_check(host);
    EXPECT_EQ(ff.at("lgpl"), false);
    EXPECT_EQ(ff.at("banner"), "");
    EXPECT_NE(ff.at("error").get<std::string>().find("timed out"), std::string::npos) << ff.dump();
  }
}

TEST(SelftestFfmpeg, BareNameIsLookedUpOnTheChildsPath) {
  TempDir dir;
  fake_ffmpeg(dir.path(), print_to_stdout(LGPL_STATEMENT));
  // ffmpeg is given without a directory, so the lookup has to use the PATH set in run_options.env,
  // not the one of the test process.
  selftest::Host host = loose_host("ffmpeg");
  // Our fake comes first; the real tools behind it are a GPL build here.
  host.run_options.env = {{"PATH", dir.path().string() + ":/usr/bin:/bin"}};
  EXPECT_EQ(selftest::ffmpeg_check(host).at("lgpl"), true);
}

TEST(SelftestReport, LooseSourcesShape) {
  TempDir dir;
  const selftest::Host host = loose_host(fake_ffmpeg(dir.path(), print_to_stdout(LGPL_STATEMENT)));
  std::ostringstream out;
  EXPECT_EQ(selftest::main(host, false, out), 0);
  const std::string text = out.str();
  const ordered_json report = ordered_json::parse(text);
  EXPECT_EQ(keys(report),
            (std::vector<std::string>{"version", "bundled", "frozen", "ffmpeg", "licenses", "notify"}));
  EXPECT_EQ(report.at("version"), "1.0.1");
  EXPECT_EQ(report.at("bundled"), false);
  EXPECT_EQ(report.at("frozen"), false);
  EXPECT_EQ(keys(report.at("ffmpeg")), (std::vector<std::string>{"path", "bundled", "lgpl", "banner"}));
  EXPECT_EQ(report.at("ffmpeg").at("path"), host.ffmpeg);
  EXPECT_EQ(report.at("ffmpeg").at("bundled"), false);
  EXPECT_EQ(report.at("licenses"), ordered_json::parse(R"({"checked": false})"));
  EXPECT_EQ(report.at("notify"),
            ordered_json::parse(R"({"bundled": false, "authorization_status": "not-bundled"})"));
  // One blank per level, a newline at the end.
  EXPECT_EQ(text.rfind("{\n \"version\": \"1.0.1\",\n \"bundled\": false,\n", 0), 0u) << text;
  EXPECT_NE(text.find("\n \"ffmpeg\": {\n  \"path\": "), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - 3), "\n}\n");
}

TEST(SelftestReport, PackagedBundleReportsItsNoticeFiles) {
  TempDir dir;
  // The Linux install layout: bin/orvane-tavel beside lib/tavel-tools/bin.
  const fs::path bin = dir / "lib" / "tavel-tools" / "bin";
  fs::create_directories(bin);
  selftest::Host host = loose_host(fake_ffmpeg(bin, print_to_stdout(LGPL_STATEMENT)));
  // host.bundled is not set here: frozen and ffmpeg.bundled follow from bundle_bin and from where
  // ffmpeg lies, not from that flag.
  host.bundle_bin = bin;
  // One of the two notices is written, so the report must show true for it and false for
  // THIRD_PARTY.md. They are looked up in the parent of bundle_bin.
  write_file(dir / "lib" / "tavel-tools" / "LICENSE.ffmpeg", "LGPL 2.1\n");

  ordered_json report = selftest::report(host);
  EXPECT_EQ(report.at("frozen"), true);
  EXPECT_EQ(report.at("ffmpeg").at("bundled"), true);
  const auto& licenses = report.at("licenses");
  EXPECT_EQ(keys(licenses), (std::vector<std::string>{"checked", "dir", "LICENSE.ffmpeg", "THIRD_PARTY.md"}));
  EXPECT_EQ(licenses.at("checked"), true);
  EXPECT_EQ(fs::path(licenses.at("dir").get<std::string>()), dir / "lib" / "tavel-tools");
  EXPECT_EQ(licenses.at("LICENSE.ffmpeg"), true);
  EXPECT_EQ(licenses.at("THIRD_PARTY.md"), false);
  // The notices are reported but do not decide the status.
  EXPECT_TRUE(selftest::passes(report));

  // A bundle without its own ffmpeg falls back to PATH: not "bundled" then.
  host.ffmpeg = fake_ffmpeg(dir.path(), print_to_stdout(LGPL_STATEMENT)).string();
  report = selftest::report(host);
  EXPECT_EQ(report.at("frozen"), true);
  EXPECT_EQ(report.at("ffmpeg").at("bundled"), false);
}

// The ffmpeg script passes in each case, so the status can change just through the notification. A
// post is attempted if the host is bundled and the test was asked for. "bundled, denied" gives
// posted false and status 1, while "not bundled, test asked" also gives posted false but makes no
// call and keeps status 0.
TEST(SelftestReport, NotificationTestDecidesStatusOnlyWhenBundled) {
  struct Case {
    const char* name;
    bool bundled;
    std::string status;
    bool accepts;
    bool do_notify;
    std::string expected_status;
    // No value means the posted key must be missing from the report, which differs from posted
    // being false.
    std::optional<bool> posted;
    int exit_status;
  };
  const std::vector<Case> cases = {
      {"bundled, denied", true, "denied", false, true, "denied", false, 1},
      {"bundled, authorized", true, "authorized", true, true, "authorized", true, 0},
      {"bundled, no test asked", true, "unavailable", false, false, "unavailable", std::nullopt, 0},
      {"not bundled, test asked", false, "authorized", true, true, "not-bundled", false, 0},
      {"not bundled, no test", false, "authorized", true, false, "not-bundled", std::nullopt, 0},
  };
  TempDir dir;
  const fs::path ffmpeg = fake_ffmpeg(dir.path(), print_to_stdout(LGPL_STATEMENT));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::string, std::string>> posts;
    selftest::Host host = loose_host(ffmpeg);
    host.bundled = c.bundled;
    host.notify_status = [&] { return c.status; };
    // The views are copied into strings because they need not stay valid after the call returns.
    host.notify_post = [&](std::string_view title, std::string_view body) {
      posts.emplace_back(title, body);
      return c.accepts;
    };
    std::ostringstream out;
    const int status = selftest::main(host, c.do_notify, out);
    const ordered_json report = ordered_json::parse(out.str());
    const auto& notify = report.at("notify");
    EXPECT_EQ(report.at("bundled"), c.bundled);
    EXPECT_EQ(notify.at("bundled"), c.bundled);
    EXPECT_EQ(notify.at("authorization_status"), c.expected_status);
    if (c.posted) {
      EXPECT_EQ(keys(notify), (std::vector<std::string>{"bundled", "authorization_status", "posted"}));
      EXPECT_EQ(notify.at("posted"), *c.posted);
    } else {
      EXPECT_FALSE(notify.contains("posted"));
    }
    const bool should_post = c.bundled && c.do_notify;
    // ASSERT ends the test on a wrong count, so posts[0] below is not read from an empty vector.
    ASSERT_EQ(posts.size(), should_post ? 1u : 0u);
    if (should_post) {
      EXPECT_EQ(posts[0], (std::pair<std::string, std::string>{"Tavel Tools", "selftest"}));
    }
    EXPECT_EQ(status, c.exit_status);
  }
}

}  // namespace
