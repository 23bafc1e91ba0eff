#include "tavel/util/files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/testing.hpp"

namespace tavel::util {
namespace {

namespace fs = std::filesystem;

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
    ADD_FAILURE() << "wrote into a missing folder";
  } catch (const fs::filesystem_error& e) {
    EXPECT_EQ(e.path1(), dir / "missing" / "out.xml");
    EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
  }
  EXPECT_FALSE(fs::exists(dir / "missing"));

  // A folder in the way: the rename fails, the temporary file goes.
  fs::create_directory(dir / "taken");
  testing::write_file(dir / "taken" / "keep", "old");
  EXPECT_THROW(replace_file(dir / "taken", "x"), fs::filesystem_error);
  EXPECT_EQ(testing::read_file(dir / "taken" / "keep"), "old");
  EXPECT_EQ(entries(dir.path()), 1u);
}

}  // namespace
}  // namespace tavel::util
