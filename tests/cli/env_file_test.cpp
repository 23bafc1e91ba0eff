/*
 * Checks how the lines of an environment file become process variables. A table of file texts is
 * written to a temporary folder, loaded one by one, and compared with what getenv then reports.
 * Variables outlive a test because they belong to the process, so the fixture unsets its own
 * around each test and the table does so again for each row. The other tests cover paths that hold
 * no readable file, variables that are set beforehand, and the order of the two default locations.
 */
#include "cli/env_file.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/testing.hpp"

namespace fs = std::filesystem;

namespace tavel::cli {
namespace {

// Keeps a variable set to the empty string apart from one that is not set: the first gives an
// empty string, the second nothing. The text is copied because a later setenv or unsetenv may
// invalidate the pointer from getenv.
std::optional<std::string> env(const char* key) {
  const char* value = std::getenv(key);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// Removes the variables a test uses before and after it.
class EnvFile : public ::testing::Test {
 protected:
  // The last name is here because one row of the table sets it on purpose. A variable that a test
  // sets but this list lacks would leak into later tests of the same process.
  static constexpr const char* KEYS[] = {"TAVEL_T_A", "TAVEL_T_B", "TAVEL_T_C", "exportTAVEL_T_A"};
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  static void clear() {
    for (const char* key : KEYS) ::unsetenv(key);
  }
  testing::TempDir dir;
};

struct Case {
  std::string text;
  std::vector<std::pair<std::string, std::optional<std::string>>> expect;  // nothing: stays unset
};

TEST_F(EnvFile, FillsVariablesFromTheFileLines) {
  // Quotes go only as a matching pair around the trimmed value, so the blanks inside " padded "
  // stay, while a mixed pair or a lone quote is kept as written.
  const std::vector<Case> cases = {
      {"TAVEL_T_A=v\n", {{"TAVEL_T_A", "v"}}},
      {"export TAVEL_T_A=v", {{"TAVEL_T_A", "v"}}},
      {"export   TAVEL_T_A = v", {{"TAVEL_T_A", "v"}}},
      {"exportTAVEL_T_A=v", {{"exportTAVEL_T_A", "v"}, {"TAVEL_T_A", std::nullopt}}},
      {"  TAVEL_T_A  =  v w  ", {{"TAVEL_T_A", "v w"}}},
      {"TAVEL_T_A=\"quoted value\"", {{"TAVEL_T_A", "quoted value"}}},
      {"TAVEL_T_A='single'", {{"TAVEL_T_A", "single"}}},
      {"TAVEL_T_A=  \" padded \"  ", {{"TAVEL_T_A", " padded "}}},
      {"TAVEL_T_A='mixed\"", {{"TAVEL_T_A", "'mixed\""}}},
      {"TAVEL_T_A=\"", {{"TAVEL_T_A", "\""}}},
      {"TAVEL_T_A=\"\"", {{"TAVEL_T_A", ""}}},
      {"TAVEL_T_A=", {{"TAVEL_T_A", ""}}},
      {"TAVEL_T_A=a=b", {{"TAVEL_T_A", "a=b"}}},
      {"TAVEL_T_A=v # not a comment", {{"TAVEL_T_A", "v # not a comment"}}},
      {"TAVEL_T_A=$HOME\\n${X}", {{"TAVEL_T_A", "$HOME\\n${X}"}}},
      {"# TAVEL_T_A=v\n   #TAVEL_T_B=w", {{"TAVEL_T_A", std::nullopt}, {"TAVEL_T_B", std::nullopt}}},
      {"=v\nTAVEL_T_A\n  \n", {{"TAVEL_T_A", std::nullopt}}},
      {"TAVEL_T_A=first\nTAVEL_T_A=second", {{"TAVEL_T_A", "first"}}},
      {"TAVEL_T_A=a\r\nTAVEL_T_B=b\r\n", {{"TAVEL_T_A", "a"}, {"TAVEL_T_B", "b"}}},
      {"TAVEL_T_A=a\rTAVEL_T_B=b", {{"TAVEL_T_A", "a"}, {"TAVEL_T_B", "b"}}},
      {"\xef\xbb\xbfTAVEL_T_A=bom", {{"TAVEL_T_A", "bom"}}},
      {"TAVEL_T_A\u3000=\u3000全角\u3000", {{"TAVEL_T_A", "全角"}}},
      {"TAVEL_T_A=値", {{"TAVEL_T_A", "値"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Loading keeps variables that are set, so without this the "v" of the first row would hide
    // the values of later rows.
    clear();
    testing::write_file(dir / ".env.local", c.text);
    load_env_file(dir / ".env.local");
    for (const auto& [key, value] : c.expect) EXPECT_EQ(env(key.c_str()), value) << key;
  }
}

TEST_F(EnvFile, MissingFileOrFolderDoesNothing) {
  load_env_file(dir / "absent");
  fs::create_directories(dir / "folder.env");
  load_env_file(dir / "folder.env");
  EXPECT_EQ(env("TAVEL_T_A"), std::nullopt);
}

TEST_F(EnvFile, NeverReplacesAVariableAlreadySet) {
  ::setenv("TAVEL_T_A", "shell", 1);
  ::setenv("TAVEL_T_B", "", 1);  // set, though empty
  testing::write_file(dir / ".env.local", "TAVEL_T_A=file\nTAVEL_T_B=file\nTAVEL_T_C=file\n");
  load_env_file(dir / ".env.local");
  EXPECT_EQ(env("TAVEL_T_A"), "shell");
  EXPECT_EQ(env("TAVEL_T_B"), "");
  EXPECT_EQ(env("TAVEL_T_C"), "file");
}

TEST_F(EnvFile, WorkingFolderFileComesFirstThenTheOneAboveTheProgram) {
  const auto locations = env_file_locations();
  ASSERT_EQ(locations.size(), 2u);
  EXPECT_EQ(locations[0], fs::current_path() / ".env.local");
  // The first parent_path drops the program's file name, the second its folder: /opt/t/bin/prog
  // gives /opt/t/.env.local.
  EXPECT_EQ(locations[1], fs::read_symlink("/proc/self/exe").parent_path().parent_path() / ".env.local");

  // Loaded in that order: the shell wins over both, the working folder's file over the other.
  ::setenv("TAVEL_T_A", "shell", 1);
  testing::write_file(dir / "cwd/.env.local", "TAVEL_T_A=cwd\nTAVEL_T_B=cwd\n");
  testing::write_file(dir / "app/.env.local", "TAVEL_T_A=app\nTAVEL_T_B=app\nTAVEL_T_C=app\n");
  for (const fs::path& file : {dir / "cwd/.env.local", dir / "app/.env.local"}) load_env_file(file);
  EXPECT_EQ(env("TAVEL_T_A"), "shell");
  EXPECT_EQ(env("TAVEL_T_B"), "cwd");
  EXPECT_EQ(env("TAVEL_T_C"), "app");
}

}  // namespace
}  // namespace tavel::cli
