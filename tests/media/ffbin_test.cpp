#include "tavel/media/ffbin.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "support/testing.hpp"
#include "tavel/media/process.hpp"

namespace fs = std::filesystem;

namespace tavel::media {
namespace {

// Without the owner's execute bit the file is still a regular file, which is the difference
// between the bundle rule and the PATH rule below.
void write_tool(const fs::path& path, bool executable) {
  testing::write_file(path, "#!/bin/sh\n");
  fs::permissions(path, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
}

TEST(FindTool, BundleFirstThenPathThenBareName) {
  testing::TempDir dir;
  const fs::path bundle = dir / "bundle";
  write_tool(bundle / "ffmpeg", false);        // any regular file in the bundle counts
  fs::create_directories(bundle / "ffprobe");  // a folder of that name does not
  write_tool(dir / "path1/ffmpeg", true);
  write_tool(dir / "path1/ffprobe", false);  // not executable: keep looking
  write_tool(dir / "path2/ffprobe", true);
  // The double colon makes an empty entry between the two folders. The search has to get past it
  // to reach path2.
  const std::string path_value = (dir / "path1").string() + "::" + (dir / "path2").string();

  EXPECT_EQ(find_tool("ffmpeg", bundle, path_value), (bundle / "ffmpeg").string());
  EXPECT_EQ(find_tool("ffmpeg", std::nullopt, path_value), (dir / "path1/ffmpeg").string());
  EXPECT_EQ(find_tool("ffprobe", bundle, path_value), (dir / "path2/ffprobe").string());
  EXPECT_EQ(find_tool("ffprobe", bundle, ""), "ffprobe");
  // A bundle or PATH folder that does not exist is no error: the search runs out and returns the
  // bare name.
  EXPECT_EQ(find_tool("ffmpeg", dir / "no-such-bundle", (dir / "nowhere").string()), "ffmpeg");
}

TEST(FindTool, BareNameFailsToStartWithTheSystemsNotFoundError) {
  testing::TempDir dir;
  const std::string program = find_tool("tavel-absent-tool", std::nullopt, dir.path().string());
  EXPECT_EQ(program, "tavel-absent-tool");
  try {
    // Finding does not fail for an absent tool, so the error appears here, when the program is
    // started, and must name it.
    run({program, "-version"});
    ADD_FAILURE() << "started";
  } catch (const ToolNotFound& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("tavel-absent-tool"));
    EXPECT_THAT(e.what(), ::testing::HasSubstr("No such file or directory"));
  }
}

TEST(BundledDir, KnowsThePackagedLayoutsOnly) {
  testing::TempDir dir;
  fs::create_directories(dir / "Tavel Tools.app/Contents/Resources/bin");
  fs::create_directories(dir / "prefix/lib/tavel-tools/bin");
  fs::create_directories(dir / "build/src");

  // The program files are not created, so the answer has to come from the shape of the path:
  // Contents/MacOS leads to Contents/Resources/bin, and prefix/bin to prefix/lib/tavel-tools/bin.
  EXPECT_EQ(bundled_dir_for(dir / "Tavel Tools.app/Contents/MacOS/orvane-tavel"),
            dir / "Tavel Tools.app/Contents/Resources/bin");
  EXPECT_EQ(bundled_dir_for(dir / "prefix/bin/orvane-tavel"), dir / "prefix/lib/tavel-tools/bin");
  EXPECT_EQ(bundled_dir_for(dir / "build/src/orvane-tavel"), std::nullopt);
  EXPECT_EQ(bundled_dir(), std::nullopt);  // this test runs from a build folder
}

TEST(Exe, FindsTheInstalledToolsAndKeepsOneAnswer) {
  // Eight threads ask at the same time, each writing its own element of a vector that is not
  // resized, and must get the same path.
  std::vector<std::string> answers(8);
  std::vector<std::thread> threads;
  for (auto& answer : answers) threads.emplace_back([&answer] { answer = ffprobe(); });
  for (auto& t : threads) t.join();
  // An absolute path shows that the tool was found, since the fallback would be the bare
  // "ffprobe".
  EXPECT_TRUE(fs::path(answers[0]).is_absolute()) << answers[0];
  EXPECT_EQ(fs::path(answers[0]).filename(), "ffprobe");
  for (const auto& answer : answers) EXPECT_EQ(answer, answers[0]);
  EXPECT_EQ(exe("ffprobe"), answers[0]);
  EXPECT_EQ(fs::path(ffmpeg()).filename(), "ffmpeg");
}

}  // namespace
}  // namespace tavel::media
