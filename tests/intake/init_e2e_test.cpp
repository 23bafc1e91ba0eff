// `orvane-tavel cli init` run as the user runs it: the executable finds the
// template among its own resources.
#include <gtest/gtest.h>

#include "support/testing.hpp"

namespace fs = std::filesystem;

// Both runs share one project folder, so the second one meets the sheet that the first one copied.
TEST(InitCommand, CreatesTheProjectWithTheShippedTemplate) {
  tavel::testing::TempDir dir;
  const fs::path root = dir / "Shoot";
  const auto first = tavel::testing::run_binary({"cli", "init", root.string()});
  ASSERT_EQ(first.exit_status, 0) << first.err;
  EXPECT_NE(first.out.find("テンプレートをコピー: " + (root / "sheet" / "script_sheet_v3.xlsx").string()),
            std::string::npos)
      << first.out;
  // The path is expected without quotes, so the temp folder's own path must hold nothing that
  // needs quoting, such as a space.
  EXPECT_NE(first.out.find("  3. orvane-tavel cli run --project " + root.string() + "\n"), std::string::npos)
      << first.out;
  EXPECT_TRUE(fs::is_regular_file(root / "sheet" / "script_sheet_v3.xlsx"));

  // With --from-app the third step names the button in the app instead of a command to type.
  const auto app = tavel::testing::run_binary({"cli", "init", root.string(), "--from-app"});
  ASSERT_EQ(app.exit_status, 0) << app.err;
  EXPECT_NE(app.out.find("表は既にあるのでコピーしない: script_sheet_v3.xlsx"), std::string::npos) << app.out;
  EXPECT_NE(app.out.find("  3. アプリの「解析して XML を作る / Run」を押す"), std::string::npos) << app.out;
}

TEST(InitCommand, FolderThatCannotBeMadeExitsWithStatusOne) {
  tavel::testing::TempDir dir;
  // A regular file stands where the project root should be, so rushes cannot be created below it.
  tavel::testing::write_file(dir / "file", "x");
  const auto result = tavel::testing::run_binary({"cli", "init", (dir / "file").string()});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_NE(result.err.find((dir / "file" / "rushes").string()), std::string::npos) << result.err;
  // A stop for a known cause names the path and must not be worded as an unexpected error.
  EXPECT_EQ(result.err.find("unexpected"), std::string::npos) << result.err;
}
