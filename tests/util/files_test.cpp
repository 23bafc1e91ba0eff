/*
 * These tests pin down how files are replaced whole, how names are kept within the system's limit
 * and how leftovers are cleared away. Replacing goes through a temporary file beside the target
 * and a rename, so several tests count the entries of the folder afterwards to prove that no
 * temporary stays. The temporary's name carries the machine, process id and a counter; the later
 * tests read these back and use them to decide which leftovers may be deleted. Each test that
 * touches the disk works in its own temporary folder.
 */
#include "tavel/util/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/testing.hpp"

namespace tavel::util {
namespace {

namespace fs = std::filesystem;

// Counts direct entries only, not those of subfolders. A forgotten temporary shows up as one more
// than expected.
std::size_t entries(const fs::path& dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

TEST(ReplaceFile, WritesNewAndReplacesOldFilesLeavingNoTemporaryBehind) {
  testing::TempDir dir;
  const auto path = dir / "out.xml";
  replace_file(path, "first");
  EXPECT_EQ(testing::read_file(path), "first");
  // The leading NUL bytes would end a C string at once, so this fails if the content is ever
  // handled as one instead of by its length.
  replace_file(path, std::string(3, '\0') + "second");
  EXPECT_EQ(testing::read_file(path), std::string(3, '\0') + "second");
  replace_file(path, "");
  EXPECT_EQ(testing::read_file(path), "");
  EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(ReplaceFile, FailsWithThePathAndKeepsTheOldFile) {
  testing::TempDir dir;
  try {
    replace_file(dir / "missing" / "out.xml", "x");
    // Without this line a call that throws nothing would skip the catch block and the test would
    // pass.
    ADD_FAILURE() << "wrote into a missing folder";
  } catch (const fs::filesystem_error& e) {
    // The error must name the target the caller asked for, not the temporary file that could not
    // be made.
    EXPECT_EQ(e.path1(), dir / "missing" / "out.xml");
    EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
  }
  EXPECT_FALSE(fs::exists(dir / "missing"));

  // A folder in the way: the rename fails, the temporary file goes.
  fs::create_directory(dir / "taken");
  testing::write_file(dir / "taken" / "keep", "old");
  EXPECT_THROW(replace_file(dir / "taken", "x"), fs::filesystem_error);
  EXPECT_EQ(testing::read_file(dir / "taken" / "keep"), "old");
  // The one entry is the folder "taken"; a temporary left after the failed rename would make it
  // two.
  EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(WriteAll, GivesTheSystemsReasonOfTheWriteThatFailed) {
  testing::TempDir dir;
  const fs::path path = dir / "out.bin";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  const std::string bytes(200000, 'x');  // more than one pipe or page at once
  EXPECT_EQ(write_all(fd, bytes), 0);
  ::close(fd);
  EXPECT_EQ(testing::read_file(path), bytes);

  // A device that is always full, as a disk that has filled up.
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  // Skipping ends the test here, after the successful write has already been checked.
  if (full < 0) GTEST_SKIP() << "/dev/full cannot be opened here";
  // Failure comes back as the errno value itself, while 0 above means that the bytes were written.
  EXPECT_EQ(write_all(full, bytes), ENOSPC);
  ::close(full);
}

// Only the files of the kind asked for that nothing names any more go.
TEST(RemoveFilesExcept, LeavesNamedFilesOtherKindsFoldersAndTemporaries) {
  testing::TempDir dir;
  for (const char* name : {"band_A.png", "band_B.png", "band_C.png", "notes.txt",
                           "band_D.png.tmp-host-1-0"}) {
    testing::write_file(dir / name, "x");
  }
  // A folder whose name ends in the wanted extension must stay, so the name alone does not decide.
  fs::create_directory(dir / "old.png");
  // Only band_B.png goes: it has the extension, is a plain file and is not in the list.
  remove_files_except(dir.path(), ".png", {"band_A.png", "band_C.png"});
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
  // A directory iterator gives entries in no set order, so they are sorted before comparing.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"band_A.png", "band_C.png", "band_D.png.tmp-host-1-0", "notes.txt",
                                            "old.png"}));
  EXPECT_NO_THROW(remove_files_except(dir / "missing", ".png", {}));
}

// Checks lead bytes and the number of continuation bytes, which is enough to notice a letter cut
// in two: E3 81 announces three bytes but has two, so it fails. Overlong forms and surrogates are
// not looked for.
bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const std::size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    // A length of 0 marks a continuation byte where a letter should start. The bounds test must
    // come before the loop below, which reads up to s[i + len - 1].
    if (len == 0 || i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

TEST(TemporaryName, FitsTheNameLimitWhateverTheNameAndMachine) {
  const std::string longest(MAX_NAME_BYTES, 'a');
  const std::string kana = "\xE3\x81\x82";  // three bytes
  std::string wide;
  while (wide.size() < MAX_NAME_BYTES) wide += kana;
  const std::string long_host = std::string(60, 'h') + ".cluster.example.org";
  struct Case {
    const char* what;
    std::string name;
    std::string host;
  };
  const Case cases[] = {
      {"short name, short host", "A001.json", "mac"},
      {"name at the limit", longest, "mac"},
      {"name of three-byte letters", wide, "mac"},
      {"long host", "A001.json", long_host},
      {"both long", longest, long_host},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The counter is the largest 64-bit value, twenty digits, so the suffix is as long as a
    // counter can make it.
    const std::string tmp = temporary_name(c.name, c.host, 4194304, 18446744073709551615ul);
    EXPECT_LE(tmp.size(), MAX_NAME_BYTES);
    EXPECT_TRUE(valid_utf8(tmp));
    const auto suffix = tmp.find(".tmp-");
    ASSERT_NE(suffix, std::string::npos);
    EXPECT_EQ(c.name.substr(0, suffix), tmp.substr(0, suffix));
    // A short name must survive whole, hence the smaller of the two: for A001.json the suffix may
    // start no earlier than byte 9.
    EXPECT_GE(suffix, std::min(c.name.size(), MAX_NAME_BYTES / 2)) << "the name keeps most of its front";
    // Process id and counter are never shortened; only the name and the host give way.
    EXPECT_TRUE(tmp.ends_with("-4194304-18446744073709551615"));
  }
  EXPECT_EQ(temporary_name("A001.json", "mac", 12, 3), "A001.json.tmp-mac-12-3");
  // Machines whose names differ only past the cut still differ.
  EXPECT_NE(temporary_name("a", long_host, 1, 0), temporary_name("a", long_host + "x", 1, 0));
  // The literal is the same name with an empty host, so a cut host fills exactly MAX_HOST_BYTES.
  EXPECT_EQ(temporary_name("a", long_host, 1, 0).size(), std::string("a.tmp--1-0").size() + MAX_HOST_BYTES);
}

TEST(FittedName, KeepsWhatFitsAndCutsTheRestBetweenLettersKeepingNamesApart) {
  const std::string kana = "\xE3\x81\x82";  // three bytes
  std::string wide;
  while (wide.size() < 300) wide += kana;
  struct Case {
    const char* what;
    std::string name;
    std::size_t limit;
  };
  const Case cases[] = {
      {"short", "band_A001C002", 251},
      {"exactly at the limit", std::string(251, 'a'), 251},
      {"one byte over", std::string(252, 'a'), 251},
      {"far over", std::string(1000, 'a'), 251},
      {"three-byte letters", wide, 251},
      {"small limit", wide, 32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string fitted = fitted_name(c.name, c.limit);
    EXPECT_LE(fitted.size(), c.limit);
    EXPECT_TRUE(valid_utf8(fitted));
    if (c.name.size() <= c.limit) {
      EXPECT_EQ(fitted, c.name);
      continue;
    }
    // Guards the subtraction below, which is unsigned and would wrap for a shorter result.
    ASSERT_GE(fitted.size(), 17u);
    // A cut name ends in 17 bytes: "~" and 16 more that tell names apart. With a limit of 251 that
    // leaves 234 bytes of front, or 78 three-byte letters.
    const std::string front = fitted.substr(0, fitted.size() - 17);
    EXPECT_TRUE(c.name.starts_with(front));
    // Cutting before a three-byte letter gives up at most two bytes, which is the slack allowed
    // here.
    EXPECT_GE(front.size() + 2, c.limit - 17) << "no more is cut than the last letter";
    EXPECT_EQ(fitted[front.size()], '~');
    // Names that differ only past the cut still differ.
    EXPECT_NE(fitted, fitted_name(c.name + "x", c.limit));
    EXPECT_EQ(fitted, fitted_name(c.name, c.limit)) << "the same name every time";
  }
}

// The suffix cannot simply be added to a name that already fills the limit, so the temporary's
// front has to be cut while the target keeps its full name.
TEST(ReplaceFile, WritesAFileWhoseNameIsAtTheLimit) {
  testing::TempDir dir;
  const auto path = dir / std::string(MAX_NAME_BYTES, 'x');
  replace_file(path, "whole");
  EXPECT_EQ(testing::read_file(path), "whole");
  EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(TemporaryName, TellsItsOwnerAndNothingForOtherNames) {
  const auto owner = temporary_owner(temporary_name("A001.json", "cluster-node-7", 4242, 9));
  ASSERT_TRUE(owner);
  // The host has hyphens of its own, so the fields can only be told apart from the right: counter,
  // then process id, then host.
  EXPECT_EQ(owner->host, "cluster-node-7");
  EXPECT_EQ(owner->pid, 4242);
  // Each name lacks a part or has a bad one: no host, no counter, a process id that is not a
  // number, or one of 0.
  for (const char* name :
       {"A001.json", "A001.json.tmp", "A001.json.tmp-host", "A001.json.tmp-host-12", "A001.json.tmp-host-x-1",
        "A001.json.tmp-host-12-", "A001.json.tmp--12-1", "x.tmp-host-0-1"}) {
    EXPECT_FALSE(temporary_owner(name)) << name;
  }
}

// A process id that was in use and is no more.
long ended_process() {
  // The parent has to wait for the child, since an ended child that is not reaped still holds its
  // process id and would look alive. The child leaves by _exit so that it runs none of the test
  // program's exit handlers.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

TEST(OrphanedTemporaries, OnlyThoseOfEndedProcessesOfThisMachineGo) {
  testing::TempDir dir;
  // Taken from a real temporary path, so the host is spelled and cut just as the code under test
  // does it.
  const std::string here = temporary_owner(temporary_path(dir / "x").filename().native())->host;
  const long ended = ended_process();
  // An empty name yields the bare suffix, which is then added to a file name. The files lie in
  // subfolders, so the search must go below the folder it is given.
  const std::vector<std::string> gone = {
      "cache/A001.json" + temporary_name("", here, ended, 0),
      "cache/_keys/" + temporary_name(std::string(250, 'k'), here, ended, 3),
      "frames/A001_sync.second.f32" + temporary_name("", here, ended, 1),
  };
  const std::vector<std::string> kept = {
      "cache/A001.json",
      "cache/B001.json" + temporary_name("", here, ::getpid(), 0),  // this process runs
      "frames/A001.json" + temporary_name("", "another-machine", ended, 0),
      "report.md",
  };
  for (const auto& name : gone) testing::write_file(dir / name, "x");
  for (const auto& name : kept) testing::write_file(dir / name, "x");
  EXPECT_EQ(remove_orphaned_temporaries(dir.path()), gone.size());
  for (const auto& name : gone) EXPECT_FALSE(fs::exists(dir / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(dir / name)) << name;
  EXPECT_EQ(remove_orphaned_temporaries(dir / "absent"), 0u);
}

}  // namespace
}  // namespace tavel::util
