/*
 * Exercises the run log by writing entries under a fixed clock and comparing exact text in two
 * places: a temporary stream standing in for the console, and run.log in a scratch folder. Both
 * receive the same words, but the file also gets a UTC+9 stamp before each entry. One test swaps
 * the process time zone and reads the real clock too. Another forks several writers onto one file,
 * then walks the result entry by entry to show that none was split.
 */
#include "cli/run_log.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "support/testing.hpp"

namespace fs = std::filesystem;
using namespace std::chrono;

namespace tavel::cli {
namespace {

// 2026-09-26 05:03:07 UTC, which is 14:03:07 in UTC+9.
const system_clock::time_point MOMENT = sys_days{year{2026} / 9 / 26} + hours{5} + minutes{3} + seconds{7};

RunLog::Clock fixed_clock(system_clock::time_point when) {
  return [when] { return when; };
}

// Captures what the log writes to standard output.
struct Console {
  Console() : file(std::tmpfile()) {}
  ~Console() { std::fclose(file); }
  std::string text() const {
    // Rewinding is what allows reading after writing on the same stream. Reading to the end leaves
    // the position there, ready for further output.
    std::rewind(file);
    std::string all;
    char buf[256];
    while (const auto n = std::fread(buf, 1, sizeof buf, file)) all.append(buf, n);
    return all;
  }
  std::FILE* file;
};

TEST(RunLog, WritesEachEntryToTheConsoleAndStampedToTheFile) {
  testing::TempDir dir;
  Console console;
  {
    RunLog log(dir / "deep/out", console.file, fixed_clock(MOMENT));
    log("== run Shoot（out=/x）");
    // One entry gets one stamp: the embedded newline starts a plain second line in the file.
    log("first line\nsecond line");
    // The file is complete after each entry, before the log is closed.
    EXPECT_EQ(testing::read_file(dir / "deep/out/run.log"),
              "2026-09-26 14:03:07 == run Shoot（out=/x）\n2026-09-26 14:03:07 first line\nsecond line\n");
  }
  EXPECT_EQ(console.text(), "== run Shoot（out=/x）\nfirst line\nsecond line\n");
}

// A clip named with an escape sequence would otherwise retitle and clear the
// terminal, and do so again for whoever reads run.log with cat.
TEST(RunLog, ControlCharactersAreSpelledOutOnTheConsoleAndInTheFile) {
  testing::TempDir dir;
  Console console;
  {
    RunLog log(dir.path(), console.file, fixed_clock(MOMENT));
    // Newline and tab survive, while ESC, BEL and carriage return turn into \x and two hex digits.
    log("[C\x1b]0;PWNED\x07\x1b[2JD] 解析する\nnext\tline\r");
  }
  const std::string shown = "[C\\x1b]0;PWNED\\x07\\x1b[2JD] 解析する\nnext\tline\\x0d";
  EXPECT_EQ(console.text(), shown + "\n");
  EXPECT_EQ(testing::read_file(dir / "run.log"), "2026-09-26 14:03:07 " + shown + "\n");
}

TEST(RunLog, CallbackWritesThroughTheLog) {
  testing::TempDir dir;
  Console console;
  RunLog log(dir.path(), console.file, fixed_clock(MOMENT));
  const Log callback = log.callback();
  callback("from a stage");
  EXPECT_EQ(testing::read_file(dir / "run.log"), "2026-09-26 14:03:07 from a stage\n");
}

TEST(RunLog, SecondRunAppendsAfterTheFirst) {
  testing::TempDir dir;
  Console console;
  // The unnamed log is destroyed at the end of its statement, so the second one reopens an
  // existing file and must append instead of truncating.
  RunLog(dir.path(), console.file, fixed_clock(MOMENT))("run one");
  RunLog(dir.path(), console.file, fixed_clock(MOMENT + hours{1}))("run two");
  EXPECT_EQ(testing::read_file(dir / "run.log"),
            "2026-09-26 14:03:07 run one\n2026-09-26 15:03:07 run two\n");
}

TEST(RunLog, TimestampsAreUtcPlusNineWhateverTheMachineZone) {
  const char* old = std::getenv("TZ");
  // Copied because setenv may invalidate the pointer from getenv. An empty optional means the
  // variable was unset, which is restored differently from a set one.
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("TZ", "America/Los_Angeles", 1);
  ::tzset();
  testing::TempDir dir;
  Console console;
  {
    RunLog log(dir.path(), console.file, fixed_clock(MOMENT));
    log("zone");
    // This log uses its default clock and its own folder, leaving the other run.log with the
    // single line checked at the end.
    RunLog real_clock(dir / "now", console.file);
    const auto before = system_clock::now();
    real_clock("now");
    const std::string line = testing::read_file(dir / "now/run.log");
    // The stamp matches the time now in UTC+9, not the local zone (allowing a second's tick).
    const auto stamp = [](system_clock::time_point t) {
      // Shifting by nine hours and formatting as UTC keeps the local zone out of the expected
      // value.
      const std::time_t s = system_clock::to_time_t(t + hours{9});
      std::tm parts{};
      gmtime_r(&s, &parts);
      char buf[32];
      std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &parts);
      return std::string(buf);
    };
    EXPECT_TRUE(line == stamp(before) + " now\n" || line == stamp(before + seconds{1}) + " now\n") << line;
  }
  if (saved) {
    ::setenv("TZ", saved->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
  EXPECT_EQ(testing::read_file(dir / "run.log"), "2026-09-26 14:03:07 zone\n");
}

// The shards of one analysis append to one run.log at the same moments:
// every entry must land whole, even one longer than any stdio buffer.
TEST(RunLog, ProcessesSharingTheFileNeverSplitEachOthersEntries) {
  tavel::testing::TempDir dir;
  constexpr int WRITERS = 4;
  constexpr int ENTRIES = 300;
  // The writers start together when the pipe is closed.
  int start_gate[2];
  ASSERT_EQ(::pipe(start_gate), 0);
  std::vector<pid_t> writers;
  for (int w = 0; w < WRITERS; ++w) {
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(start_gate[1]);
      // The read returns when every write end is closed, so each child must give up its inherited
      // copy as well.
      char byte = 0;
      (void)!::read(start_gate[0], &byte, 1);
      RunLog log(dir.path(), nullptr, fixed_clock(MOMENT));
      const std::string body(20000, static_cast<char>('a' + w));
      // Leaving through _exit skips destructors, so the child neither removes the shared folder
      // nor closes the log; the entries must already be written.
      for (int i = 0; i < ENTRIES; ++i) log(body);
      ::_exit(0);
    }
    writers.push_back(child);
  }
  ::close(start_gate[0]);
  ::close(start_gate[1]);
  for (const pid_t child : writers) {
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::string text = tavel::testing::read_file(dir / "run.log");
  std::size_t start = 0;
  int entries = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    const std::string line = text.substr(start, end - start);
    // The stamp takes 19 characters and the blank after it one, which makes 20 before the body.
    ASSERT_EQ(line.size(), 20u + 20000u) << "entry " << entries;
    const std::string body = line.substr(20);
    // Each writer repeats its own letter, so a foreign letter anywhere in the body reveals a mixed
    // entry.
    EXPECT_EQ(body, std::string(20000, body[0])) << "entry " << entries;
    ++entries;
    start = end + 1;
  }
  EXPECT_EQ(entries, WRITERS * ENTRIES);
}

TEST(RunLog, FolderThatCannotBeMadeThrows) {
  testing::TempDir dir;
  // A regular file sits where a parent folder is needed, so creating the folder below it fails.
  testing::write_file(dir / "file", "x");
  EXPECT_THROW(RunLog(dir / "file/out", nullptr), std::exception);
}

}  // namespace
}  // namespace tavel::cli
