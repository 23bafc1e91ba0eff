/*
 * Checks how the app recognizes a project folder: whether a stored path is still reachable on the
 * drive it was recorded on, and which folder a drop onto the window stands for. Both parts run
 * against real files in a temporary folder, while the drive description and the drag record are
 * passed in as callables, so no actual volume or shell is needed. For drops, a path carried by the
 * event itself comes first, and the drag record is consulted only when the event yields none.
 */
#include <gtest/gtest.h>

#include "support/testing.hpp"
#include "tavel/app/dropped.hpp"
#include "tavel/app/volume.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tavel::testing::TempDir;

TEST(Connected, ReachableOnlyOnTheRecordedDrive) {
  TempDir dir;
  const std::string project = (dir / "ShootA").string();
  fs::create_directories(project);
  tavel::testing::write_file(dir / "file.txt", "x");
  // Every fake drive has the same name, so only the UUID can tell two apart. The inner lambda
  // copies the UUID because it outlives the call that made it.
  const auto drive = [](std::string uuid) {
    return [uuid](const fs::path&) { return tavel::app::VolumeDescription{"SSD", uuid}; };
  };
  struct Case {
    const char* what;
    std::string path;
    std::string recorded;
    std::string now;
    bool expected;
  };
  // A UUID mismatch counts only when both sides are known: U-1 against U-2 is refused, while U-1
  // against an empty text is accepted. The path must also be an existing folder, whatever the
  // UUIDs say.
  const Case cases[] = {
      {"same drive", project, "U-1", "U-1", true},
      {"another drive of the same name", project, "U-1", "U-2", false},
      {"UUID unreadable now", project, "U-1", "", true},
      {"recorded without UUID", project, "", "U-2", true},
      {"drive not attached", (dir / "gone").string(), "U-1", "U-1", false},
      {"a file, not a folder", (dir / "file.txt").string(), "", "", false},
      {"empty path", "", "", "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tavel::app::connected(c.path, c.recorded, drive(c.now)), c.expected) << c.what;
}

TEST(Describe, MissingPathGivesTwoEmptyTexts) {
  TempDir dir;
  EXPECT_EQ(tavel::app::describe(dir / "missing"), (tavel::app::VolumeDescription{"", ""}));
  EXPECT_FALSE(tavel::app::describe(dir.path()).first.empty());
}

class Dropped : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "ShootA" / "rushes");
    tavel::testing::write_file(dir_ / "ShootA" / "rushes" / "A001.mov", "x");
    fs::create_directories(dir_ / "ShootB");
    fs::create_directory_symlink(dir_ / "ShootB", dir_ / "link-to-B");
  }
  // Expected paths are canonical because the temporary folder may itself lie behind a symbolic
  // link. The entry must exist, since fs::canonical throws otherwise.
  fs::path real(const char* name) { return fs::canonical(dir_ / name); }
  std::string at(const char* name) { return (dir_ / name).string(); }

  // A drag record that hands out `items` once, then an empty list.
  tavel::app::DragRecord record(std::vector<json> items, int* reads = nullptr) {
    // Shared ownership keeps one list behind all copies of the callable, so a read through one
    // copy empties the record for the others too.
    auto store = std::make_shared<std::vector<json>>(std::move(items));
    return [store, reads]() -> std::optional<std::vector<json>> {
      if (reads) ++*reads;
      auto out = *store;
      store->clear();
      return out;
    };
  }

  TempDir dir_;
};

TEST_F(Dropped, AsProjectResolvesFoldersFilesAndLinks) {
  EXPECT_EQ(tavel::app::as_project(at("ShootA")), real("ShootA"));
  EXPECT_EQ(tavel::app::as_project(at("ShootA/rushes/A001.mov")), real("ShootA") / "rushes");
  EXPECT_EQ(tavel::app::as_project(at("link-to-B")), real("ShootB"));
  EXPECT_EQ(tavel::app::as_project(at("missing")), std::nullopt);
  EXPECT_EQ(tavel::app::as_project(""), std::nullopt);
  EXPECT_EQ(tavel::app::as_project(std::nullopt), std::nullopt);

  // The value is copied into a string before setenv, which may invalidate the pointer getenv
  // returned.
  const char* old = std::getenv("HOME");
  const std::string saved = old ? old : "";
  ::setenv("HOME", dir_.path().c_str(), 1);
  EXPECT_EQ(tavel::app::as_project("~/ShootA"), real("ShootA"));
  ::setenv("HOME", saved.c_str(), 1);
}

TEST_F(Dropped, TheFirstEntryThatGivesAFolderWins) {
  const auto event = [](std::vector<json> files) { return json{{"dataTransfer", {{"files", files}}}}; };
  struct Case {
    const char* what;
    json event;
    std::optional<fs::path> expected;
  };
  const Case cases[] = {
      {"folder with its full path", event({{{"name", "ShootA"}, {"fullPath", at("ShootA")}}}),
       real("ShootA")},
      {"file from inside a folder", event({{{"fullPath", at("ShootA/rushes/A001.mov")}}}),
       real("ShootA") / "rushes"},
      {"vanished items are skipped",
       event({{{"fullPath", at("gone")}}, {{"name", "no path"}}, "junk", {{"fullPath", at("ShootB")}}}),
       real("ShootB")},
  };
  for (const auto& c : cases) {
    int reads = 0;
    // The record offers ShootA in every case, so a wrong early fallback would show up in the read
    // count even where the folder happens to match.
    EXPECT_EQ(tavel::app::from_drop_event(&c.event, record({at("ShootA")}, &reads)), c.expected) << c.what;
    EXPECT_EQ(reads, 0) << c.what << ": the drag record is read only as a fallback";
  }
}

TEST_F(Dropped, WithoutAPathTheNewestUsableItemOfTheDragRecordDecides) {
  const json event = {{"dataTransfer", {{"files", {{{"name", "ShootA"}}}}}}};
  // Items are tried from the end: 42 holds no path, "gone" does not exist, and the name and path
  // pair then gives ShootB before ShootA is reached.
  auto drag = record({at("ShootA"), json::array({"B", at("ShootB")}), at("gone"), 42});
  EXPECT_EQ(tavel::app::from_drop_event(&event, drag), real("ShootB"));
  // The record was emptied by that read.
  EXPECT_EQ(tavel::app::from_drop_event(&event, drag), std::nullopt);
}

TEST_F(Dropped, NoPathAnywhereGivesNothing) {
  const json not_an_event = "drop";
  const json no_files = {{"dataTransfer", {{"types", {"Files"}}}}};
  // The cast gives all three list elements one type; a bare nullptr would stop the loop's list
  // type from being deduced.
  for (const json* event : {static_cast<const json*>(nullptr), &not_an_event, &no_files}) {
    EXPECT_EQ(tavel::app::from_drop_event(event, record({})), std::nullopt);
    EXPECT_EQ(tavel::app::from_drop_event(event, nullptr), std::nullopt);
    // A shell whose record cannot be read.
    EXPECT_EQ(tavel::app::from_drop_event(event, [] { return std::optional<std::vector<json>>(); }),
              std::nullopt);
    // An exception from the reader must end as "no folder" and not escape into the drop handling.
    EXPECT_EQ(
        tavel::app::from_drop_event(
            event, []() -> std::optional<std::vector<json>> { throw std::runtime_error("changed form"); }),
        std::nullopt);
  }
}

}  // namespace
