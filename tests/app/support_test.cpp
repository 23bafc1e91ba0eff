#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sstream>

#include "support/testing.hpp"
#include "tavel/app/support.hpp"
#include "tavel/media/process.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;
using tavel::app::scrub;
using tavel::testing::TempDir;

// Sets an environment variable for the life of the object.
class Env {
 public:
  Env(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
    ::tzset();
  }
  ~Env() {
    if (saved_)
      ::setenv(name_.c_str(), saved_->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
    ::tzset();
  }

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

TEST(Scrub, PathsAndMediaNamesBecomePlaceholders) {
  const std::pair<const char*, const char*> cases[] = {
      {"/Volumes/SSD/案件/rushes/A001C003.MOV", "<path.mov>"},
      {"/Users/me/Desktop/out", "<path>"},
      {"A001C003.mov: error", "<file.mov>: error"},
      {"~/x.tar.gz", "<path.gz>"},
      {"open /Users/me/Movies/P1/TAVEL_TOOLS/cache/A001.json", "open <path.json>"},
      {"C001.MXF", "<file.mxf>"},
      {"'/Volumes/SSD/a b.mov'", "'<path> <file.mov>'"},
      // Unchanged: no extension, no listed folder, no segment after the folder.
      {"A001", "A001"},
      {"/Usersx/a", "/Usersx/a"},
      {"/Users", "/Users"},
      {"/usr/bin/ffmpeg", "/usr/bin/ffmpeg"},
      {"~user/x", "~user/x"},
      // Letter case of the folder does not matter; the suffix is lower-cased.
      {"/VOLUMES/X/Take.WAV", "<path.wav>"},
      // A path ends at a blank, a quote, an angle bracket or a bar.
      {"'/tmp/a' | /var/b<c>", "'<path>' | <path><c>"},
      // ... but a media name may start before a path, and the leftmost wins.
      {"\"/tmp/a.xml\"", "<file.xml>\""},
      // Dots at the edges of the last component give no suffix.
      {"/tmp/.hidden /tmp/dir/ /tmp/x.", "<path> <path> <path>"},
      // A media name reaches to the last listed extension of its run, at a word end.
      {"A.wav/B.mov:", "<file.mov>:"},
      {"a.mov.bak", "<file.mov>.bak"},
      {"clip.movie clip.mov_1 撮影.mov案", "clip.movie clip.mov_1 撮影.mov案"},
      {"x.aif x.aiff y.xls y.xlsx", "<file.aif> <file.aiff> <file.xls> <file.xlsx>"},
      {".mov", ".mov"},
      {"x/.mov", "<file>"},
      // The leftmost match wins: a media name that starts before a path.
      {"x:/tmp/a.wav", "<file.wav>"},
      // Unicode blanks end names and paths too.
      {"A001.mov\u3000ok /tmp/a\u3000b", "<file.mov>\u3000ok <path>\u3000b"},
      // Linux places of drives and homes.
      {"/media/u/SSD/Client /run/media/u/X/y /srv/a /root/b", "<path> <path> <path> <path>"},
      {"cut 3: 12 clips, 2 missing", "cut 3: 12 clips, 2 missing"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(scrub(text), expected) << text;
}

TEST(Scrub, KnownPrivateTextsComeFirst) {
  tavel::app::PrivateTexts extra;
  extra.paths = {"/data/My Shoot", "/data/My Shoot/TAVEL_TOOLS/My Shoot.xml"};
  extra.names = {"My Shoot"};
  extra.secrets = {"sk-test-1234567890"};
  EXPECT_EQ(scrub("out=/data/My Shoot/TAVEL_TOOLS/My Shoot.xml", extra), "out=<path.xml>");
  EXPECT_EQ(scrub("== run My Shoot（out=/data/My Shoot/TAVEL_TOOLS）", extra),
            "== run <project>（out=<path>/TAVEL_TOOLS）");
  EXPECT_EQ(scrub("key sk-test-1234567890 rejected", extra), "key <secret> rejected");
}

TEST(Scrub, LongRunsStayFast) {
  // A long run without any name must not be searched again from every start.
  const std::string run(200000, 'a');
  EXPECT_EQ(scrub(run), run);
}

TEST(BugReport, MailDraftIsFullyEncoded) {
  const std::string url = tavel::app::bug_report_mailto("", std::string("9.9.9"), "help@example.org");
  ASSERT_TRUE(url.starts_with("mailto:help@example.org?subject="));
  const auto query = url.substr(url.find('?') + 1);
  EXPECT_EQ(query.find(' '), std::string::npos);
  EXPECT_EQ(query.find('/'), std::string::npos);
  EXPECT_EQ(query.find('\n'), std::string::npos);
  EXPECT_NE(query.find("%20"), std::string::npos);
  EXPECT_NE(query.find("%2F"), std::string::npos);
  EXPECT_NE(query.find("%0A"), std::string::npos);

  const auto amp = query.find("&body=");
  ASSERT_NE(amp, std::string::npos);
  EXPECT_EQ(tavel::testing::percent_decoded(query.substr(8, amp - 8)),
            "Tavel Tools 不具合報告 / Bug report (9.9.9)");
  const std::string body = tavel::testing::percent_decoded(query.substr(amp + 6));
  const auto facts = tavel::app::machine();
  const std::string expected =
      "（この下に、何をしたら何が起きたかを書いてください / Please describe what you did and what "
      "happened）\n"
      "\n"
      "何をしたか / What I did:\n"
      "\n"
      "何が起きたか / What happened:\n"
      "\n"
      "-- ここから下はそのままにしてください / please leave the lines below as they are --\n"
      "版 / Version: 9.9.9\n"
      "macOS: " +
      facts["macos"].get<std::string>() + "\n機種 / Arch: " + facts["arch"].get<std::string>() +
      "\n直近のエラー / Recent errors: (なし / none)\n"
      "\n"
      "診断ファイル（歯車 → 診断ファイルを書き出す）を添付してもらえると助かります。\n"
      "Attaching the diagnostics file (gear → Export diagnostics) would help a lot.\n";
  EXPECT_EQ(body, expected);
}

TEST(BugReport, ErrorsAreScrubbedAndTrimmedAndTheVersionDefaults) {
  const std::string url =
      tavel::app::bug_report_mailto("\n  ERROR /Volumes/SSD/x/A001.mov unreadable\nERROR 2\n\n");
  const std::string body = tavel::testing::percent_decoded(url.substr(url.find("&body=") + 6));
  EXPECT_NE(body.find("直近のエラー / Recent errors: ERROR <path.mov> unreadable\nERROR 2\n\n診断"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find("版 / Version: 1.0.1\n"), std::string::npos);
  EXPECT_TRUE(url.starts_with("mailto:" + std::string(tavel::app::SUPPORT_ADDRESS) + "?"));
}

// 2026-09-26 14:05:09 UTC.
std::chrono::system_clock::time_point sample_time() {
  return std::chrono::system_clock::from_time_t(1790431509);
}

TEST(Diagnostics, NameUsesLocalTime) {
  Env tz("TZ", "UTC");
  EXPECT_EQ(tavel::app::diagnostics_name(sample_time()), "TavelTools_diagnostics_20260926_140509.zip");
  Env tokyo("TZ", "JST-9");  // POSIX form: needs no time-zone database
  EXPECT_EQ(tavel::app::diagnostics_name(sample_time()), "TavelTools_diagnostics_20260926_230509.zip");
}

tavel::media::ProcessResult unzip(std::vector<std::string> args) {
  args.insert(args.begin(), "unzip");
  return tavel::media::run(args);
}

TEST(Diagnostics, ArchiveMembersInOrderDeflatedAndReadable) {
  Env tz("TZ", "UTC");
  TempDir dir;
  std::ostringstream log;
  for (int i = 1; i <= 2500; ++i) {
    log << "line " << i << "\n";
    if (i % 3 == 0) log << "   \n\n";
  }
  tavel::app::Settings settings;
  settings.project = "/Volumes/SSD/Secret";
  settings.recent.push_back({"Secret", "/Volumes/SSD/Secret", "SSD", "U", "", ""});
  settings.recent.push_back({"Other", "/Volumes/SSD/Other", "SSD", "U", "", ""});
  ordered_json selftest = {{"ffmpeg", {{"path", "/opt/ff/bin/ffmpeg"}, {"lgpl", true}}}};

  const fs::path file =
      tavel::app::write_diagnostics(log.str(), selftest, settings, dir / "new" / "Desktop", sample_time());
  EXPECT_EQ(file, dir / "new" / "Desktop" / "TavelTools_diagnostics_20260926_140509.zip");

  const auto listing = unzip({"-Z1", file.string()});
  ASSERT_EQ(listing.exit_status, 0) << listing.err;
  EXPECT_EQ(listing.out, "README.txt\nmachine.json\nselftest.json\nsettings.json\nlog.txt\n");
  const auto verbose = unzip({"-v", file.string()});
  std::size_t deflated = 0;
  for (std::size_t at = 0; (at = verbose.out.find("Defl:", at)) != std::string::npos; ++at) ++deflated;
  EXPECT_EQ(deflated, 5u) << verbose.out;
  EXPECT_EQ(unzip({"-tq", file.string()}).exit_status, 0);

  const auto member = [&](const char* name) { return unzip({"-p", file.string(), name}).out; };
  const std::string readme = member("README.txt");
  EXPECT_TRUE(
      readme.starts_with("Tavel Tools の診断ファイル / Tavel Tools diagnostics\n"
                         "作成 / Created: 2026-09-26T14:05:09\n\n"
                         "素材・映像・音声・スクリプト表の中身とファイル名、プロジェクトフォルダのパス、"))
      << readme;
  EXPECT_NE(readme.find("\n\nNo media, audio, script sheet contents or file names, no project paths,"),
            std::string::npos);
  EXPECT_TRUE(readme.ends_with(".\n"));

  const std::string log_txt = member("log.txt");
  EXPECT_TRUE(log_txt.starts_with("line 501\n"));
  EXPECT_TRUE(log_txt.ends_with("\nline 2500"));
  EXPECT_EQ(std::count(log_txt.begin(), log_txt.end(), '\n'), 1999);

  const json summary = json::parse(member("settings.json"));
  EXPECT_EQ(
      summary.dump(),
      R"({"gap":500,"lang":"auto","per_cut":false,"recent_count":2,"theme":"dark","window":{"height":620,"width":560}})");
  EXPECT_EQ(member("settings.json").find("/Volumes"), std::string::npos);
  EXPECT_TRUE(member("settings.json").starts_with("{\n \"theme\": \"dark\",\n \"lang\""));

  const std::string machine = member("machine.json");
  EXPECT_TRUE(machine.starts_with("{\n \"app_version\": \"1.0.1\",\n \"macos\": "));
  EXPECT_EQ(json::parse(machine).size(), 4u);
  EXPECT_EQ(json::parse(member("selftest.json"))["ffmpeg"]["path"], "<path>");
}

TEST(Diagnostics, UnwritableDestinationIsReported) {
  TempDir dir;
  tavel::testing::write_file(dir / "Desktop", "a file where the folder should be");
  const tavel::app::Settings settings;
  EXPECT_THROW(tavel::app::write_diagnostics("", ordered_json::object(), settings, dir / "Desktop" / "sub"),
               fs::filesystem_error);
}

// A full export and problem report over a project whose paths and clip
// names are distinctive, with an API key in the environment: none of them
// may leave.
TEST(Diagnostics, NothingPrivateLeavesThroughArchiveOrMail) {
  const std::string key = "sk-ant-api03-QUOKKA-secret-0123456789";
  Env api("ANTHROPIC_API_KEY", key.c_str());
  TempDir dir;
  const std::string root = (dir / "Client QUOKKA Shoot").string();
  const std::string other = (dir / "WOMBATFILM").string();
  tavel::app::Settings settings;
  settings.project = root;
  settings.template_dir = root + "/sheet";
  settings.recent.push_back({"Client QUOKKA Shoot", root, "SSD", "U-1", "2026-09-26T14:03:59",
                             root + "/TAVEL_TOOLS/Client QUOKKA Shoot.xml"});
  settings.recent.push_back({"WOMBATFILM", other, "SSD", "U-1", "", ""});

  const std::string log =
      "== run Client QUOKKA Shoot（out=" + root + "/TAVEL_TOOLS）\n" + "素材: 動画 3 / WAV 2 / 表 1\n" +
      "[1/3] QUOKKA_A001C003.mov: 解析中\n" + "ERROR 読めません: " + root + "/rushes/QUOKKA_A001C003.MOV\n" +
      "ERROR sound QUOKKA_T3.WAV: no timecode\n" + "vision: 401 invalid x-api-key " + key + "\n" +
      "書き出し: " + root + "/TAVEL_TOOLS/Client QUOKKA Shoot.xml\n" + "開きました: " + other + "\n";
  const ordered_json selftest = {{"ffmpeg", {{"path", root + "/bin/ffmpeg"}, {"error", "WOMBATFILM.xlsx"}}}};

  const fs::path file = tavel::app::write_diagnostics(log, selftest, settings, dir / "Desktop");
  std::string archive;
  for (const char* name : {"README.txt", "machine.json", "selftest.json", "settings.json", "log.txt"}) {
    const auto r = unzip({"-p", file.string(), name});
    ASSERT_EQ(r.exit_status, 0) << name;
    archive += r.out;
  }
  std::string errors;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);)
    if (line.find("ERROR") != std::string::npos || line.find("vision") != std::string::npos)
      errors += line + "\n";
  const std::string mail = tavel::testing::percent_decoded(tavel::app::bug_report_mailto(
      errors, std::nullopt, tavel::app::SUPPORT_ADDRESS, tavel::app::private_texts(settings)));

  for (const auto& [where, text] : {std::pair{"archive", archive}, std::pair{"mail", mail}}) {
    for (const std::string& secret : {std::string("QUOKKA"), std::string("WOMBAT"), key, dir.path().string()})
      EXPECT_EQ(text.find(secret), std::string::npos) << secret << " leaked into the " << where << ":\n"
                                                      << text;
  }
  // What helps support survives: stages, counts and extensions.
  EXPECT_NE(archive.find("素材: 動画 3 / WAV 2 / 表 1"), std::string::npos);
  EXPECT_NE(archive.find("<file.mov>: 解析中"), std::string::npos);
  EXPECT_NE(mail.find("ERROR sound <file.wav>: no timecode"), std::string::npos) << mail;
}

}  // namespace
