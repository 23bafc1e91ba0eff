/*
 * Exercises the code that turns a shoot folder into lists of clips, recordings and sheets,
 * resolves command-line inputs into paths, and checks that the output folder can be written. The
 * file-system tests build a scratch tree through Project, make real calls on it and compare the
 * results with paths built from the same canonical root. Lists are compared as whole vectors, so
 * order is tested along with content. Messages are compared word for word. Tests that switch the
 * message language set it back to "auto" before they end, since the setting is shared by the whole
 * process.
 */
#include "tavel/intake/scan.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/testing.hpp"
#include "tavel/i18n/messages.hpp"
#include "tavel/util/errors.hpp"

namespace fs = std::filesystem;

namespace tavel::intake {
namespace {

using Opt = std::optional<std::string>;

// A scratch folder seen through its real path, so that expected paths match
// what resolve() gives back even where the temp folder is itself a link.
struct Project {
  // Must stay declared before dir: members are initialised in declaration order, and dir is
  // computed from tmp.path().
  testing::TempDir tmp;
  fs::path dir = fs::canonical(tmp.path());

  // Creates an empty file, since these tests depend on names and file types and not on content.
  // Callers pass nested paths such as "a/b/deep.mov" without making the folders first, so
  // write_file() has to create the parents. The returned path starts at the canonical dir and can
  // be compared directly with scan results.
  fs::path add(const std::string& relative) const {
    testing::write_file(dir / relative, "");
    return dir / relative;
  }
};

// Keeps the order of the given list and touches nothing on disk. The order written in a test is
// therefore the order being asserted.
std::vector<fs::path> under(const fs::path& dir, const std::vector<std::string>& relatives) {
  std::vector<fs::path> paths;
  for (const auto& relative : relatives) paths.push_back(dir / relative);
  return paths;
}

TEST(SkipRules, HiddenOutputAndLockNames) {
  struct Case {
    const char* name;
    bool dir;
    bool file;
  };
  // A leading dot hides both folders and files, while a dot inside a name, as in "a.b", does not.
  // The output folder name must match exactly, so "tavel_tools" and "TAVEL_TOOLS2" pass. The
  // lock-file rule needs both characters "~$", which is why "~sheet.xlsx" is kept.
  const Case cases[] = {
      {"TAVEL_TOOLS", true, false},  {".git", true, true},          {"._A001.mov", true, true},
      {"~$sheet.xlsx", false, true}, {"tavel_tools", false, false}, {"TAVEL_TOOLS2", false, false},
      {"Day1", false, false},        {"a.b", false, false},         {"~sheet.xlsx", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(skip_dir(c.name), c.dir) << c.name;
    EXPECT_EQ(skip_file(c.name), c.file) << c.name;
  }
}

TEST(Scan, SortsByExtensionAndSkipsOutputHiddenAndLockFiles) {
  Project p;
  struct Case {
    const char* path;
    const char* kind;  // "video", "wav", "sheet" or "" for not taken
  };
  // Mixed-case endings such as ".Mxf" and ".BWF" must be recognised like lower-case ones, and only
  // the last extension counts: "notes.mov.txt" is not a video. The output folder is skipped at any
  // depth, as the row under Day1/sub/deeper shows.
  const Case cases[] = {
      {"Day1/A001.mov", "video"},
      {"Day1/B001.MP4", "video"},
      {"Day1/C001.Mxf", "video"},
      {"Day1/sub/a.mov", "video"},  // between Day1's files by name, not after them
      {"Day1/z.mov", "video"},
      {"CLIP.MOV", "video"},
      {"TAVEL_TOOLS.mov", "video"},   // only a folder of that name is skipped
      {"~$folder/d.mov", "video"},    // lock-file rule is for files
      {"clip.mov/inner.wav", "wav"},  // a folder named like a clip is walked, not taken
      {"audio/rec.BWF", "wav"},
      {"audio/rec.Wav", "wav"},
      {"audio/rec.bwf", "wav"},
      {"sheet/script.XLSX", "sheet"},
      {"TAVEL_TOOLS/titles/band.mov", ""},
      {"Day1/sub/deeper/TAVEL_TOOLS/cache/x.wav", ""},
      {".hidden/a.mov", ""},
      {"Day1/.cache/b.wav", ""},
      {"Day1/._A001.mov", ""},
      {".DS_Store", ""},
      {"sheet/~$script.xlsx", ""},
      {"audio/x.m4a", ""},
      {"audio/x.aif", ""},
      {"sheet/x.xls", ""},
      {"sheet/x.csv", ""},
      {"notes.mov.txt", ""},
      {"README", ""},
  };
  // The expected lists are filled from the same table that creates the files. A row of kind "" is
  // created on disk but enters no list, so a new case needs one new row and no other change.
  std::vector<fs::path> videos, wavs, sheets;
  for (const auto& c : cases) {
    const fs::path path = p.add(c.path);
    const std::string kind = c.kind;
    if (kind == "video") videos.push_back(path);
    if (kind == "wav") wavs.push_back(path);
    if (kind == "sheet") sheets.push_back(path);
  }
  // The table is grouped by topic, so the expected lists have to be put in path order here. This
  // shows that scan() agrees with path_less(); whether path_less() itself orders correctly is
  // checked in the PathLess test.
  for (auto* list : {&videos, &wavs, &sheets}) std::sort(list->begin(), list->end(), path_less);

  const Sources found = scan(p.dir);
  EXPECT_EQ(found.root, p.dir);
  EXPECT_EQ(found.videos, videos);
  EXPECT_EQ(found.wavs, wavs);
  EXPECT_EQ(found.sheets, sheets);
  // The single-kind scan must give the same files in the same order as the matching list of the
  // full scan.
  EXPECT_EQ(scan_only(p.dir, AUDIO_EXT), wavs);
}

// Skip rules apply to what is found below the starting folder, not to the starting folder itself.
// Without that exception, a project folder with a hidden or output-like name would come back
// empty.
TEST(Walk, TheRootIsWalkedWhateverItsName) {
  for (const char* name : {".shoot", "TAVEL_TOOLS"}) {
    Project p;
    const fs::path file = p.add(std::string(name) + "/A001.mov");
    EXPECT_EQ(walk(p.dir / name), std::vector<fs::path>{file}) << name;
  }
}

TEST(Walk, BreadthFirstInCharacterCodeOrderUpToTheLimit) {
  Project p;
  // The bytes C3 A9 are "é" in UTF-8. Compared as unsigned values they are larger than any ASCII
  // letter, so that file sorts after "z.txt"; a signed comparison would put it first.
  for (const char* path : {"z.txt", "B.txt", "b.txt", "\xC3\xA9.txt", "a/1.txt", "a/b/deep.mov", "C/2.txt"}) {
    p.add(path);
  }
  // The root's own files come first, then those of C and a, with upper case ahead of lower, and
  // last those of a/b. This differs from path_less() order, in which "a/1.txt" comes before
  // "b.txt".
  const std::vector<fs::path> all =
      under(p.dir, {"B.txt", "b.txt", "z.txt", "\xC3\xA9.txt", "C/2.txt", "a/1.txt", "a/b/deep.mov"});
  EXPECT_EQ(walk(p.dir), all);

  // Every file counts towards the limit; what lies beyond it is silently not seen.
  for (std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{6}, std::size_t{7}, std::size_t{8}}) {
    // A limited walk must be a prefix of the full one. With seven files, limit 6 drops
    // a/b/deep.mov and limit 7 keeps everything. Limit 8 needs the std::min, because advancing an
    // iterator past end() is undefined.
    const std::vector<fs::path> expected(all.begin(), all.begin() + std::min(limit, all.size()));
    EXPECT_EQ(walk(p.dir, limit), expected) << limit;
  }
}

TEST(Walk, LinkedFoldersAndLoopsAreWalkedOnce) {
  Project p;
  const fs::path clip = p.add("a/A001.mov");
  p.add("b/B001.mov");
  fs::create_directory_symlink(p.dir, p.dir / "a" / "loop");         // loop back to the root
  fs::create_directory_symlink(p.dir / "a", p.dir / "a2");           // second way into a
  fs::create_directory_symlink(p.dir / "gone", p.dir / "dangling");  // target missing
  fs::create_symlink(clip, p.dir / "b" / "alias.mov");               // a link to a file is a file
  fs::create_directory(p.dir / "c");
  fs::create_directory_symlink(p.dir / "c", p.dir / "c" / "self");

  // A folder reachable by several routes is reported under the route walked first, so the clip
  // appears below "a" and not again below "a2" or "a/loop". File links are not merged that way:
  // alias.mov is listed under its own path although it points at a clip already in the list.
  EXPECT_EQ(walk(p.dir), under(p.dir, {"a/A001.mov", "b/B001.mov", "b/alias.mov"}));
}

TEST(Walk, OnlyRegularFilesAreTaken) {
  Project p;
  const fs::path clip = p.add("A001.mov");
  // A named pipe, a socket and a link to a pipe, all named like media: opening
  // any of them would block or fail.
  ASSERT_EQ(mkfifo((p.dir / "pipe.mov").c_str(), 0644), 0);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  // The braces zero the whole structure, including sun_path. Together with the strict length check
  // below, this guarantees a terminating null after the copied path.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (p.dir / "s.wav").string();
  // sun_path is a small fixed array and std::copy does not check its bounds. A scratch folder with
  // a very long path stops the test here instead of writing past the array.
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
  // bind() is what creates the socket's entry in the folder; socket() alone leaves no name for the
  // walk to find.
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  fs::create_symlink(p.dir / "pipe.mov", p.dir / "pipe_link.mov");
  // The link has a sheet's extension but leads to a character device, so the type of the target
  // has to decide, not the name of the link.
  fs::create_symlink("/dev/null", p.dir / "null.xlsx");

  // walk() already drops the special files, so the scan() checks below confirm that none of them
  // comes back through its extension.
  EXPECT_EQ(walk(p.dir), std::vector<fs::path>{clip});
  const Sources sources = scan(p.dir);
  EXPECT_EQ(sources.videos, std::vector<fs::path>{clip});
  EXPECT_TRUE(sources.wavs.empty());
  EXPECT_TRUE(sources.sheets.empty());
  close(sock);
}

TEST(Walk, UnreadableFoldersAndMissingRootsGiveNothing) {
  EXPECT_TRUE(walk("/nonexistent/tavel/root").empty());
  Project p;
  const fs::path file = p.add("A001.mov");
  EXPECT_TRUE(walk(file).empty());  // a file is not a folder to walk
  // Skipping leaves the test at this point, so the checks above have still run. For root, the
  // permission bits set below would not prevent reading, and B001.mov would be found.
  if (geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  p.add("locked/B001.mov");
  // With no permission bits left, the folder cannot be listed. The walk is expected to pass over
  // it and still return the file beside it.
  fs::permissions(p.dir / "locked", fs::perms::none);
  EXPECT_EQ(walk(p.dir), std::vector<fs::path>{file});
}

TEST(PathLess, ComparesComponentByComponent) {
  struct Case {
    const char* a;
    const char* b;
    bool less;
  };
  // Folders are compared name by name: "Day1" is a prefix of "Day1-extra" and so comes first,
  // whatever the file names below. Several pairs appear in both directions because std::sort needs
  // a strict ordering. For "/p//a/" and "/p/a" both directions are false, so they rank as equal.
  // Relative paths come before absolute ones.
  const Case cases[] = {
      {"/p/Day1/A002.mov", "/p/Day1-extra/A001.mov", true},  // '-' < '/' in plain text
      {"/p/Day1-extra/A001.mov", "/p/Day1/A002.mov", false},
      {"/p/Day1/z.mov", "/p/Day1/sub/a.mov", false},  // "sub" < "z.mov"
      {"/p/B.mov", "/p/a.mov", true},                 // upper case first
      {"/p/a.mov", "/p/\xC3\xA9.mov", true},          // bytes as unsigned values
      {"/p/a", "/p/a/b", true},                       // a prefix comes first
      {"/p/a/b", "/p/a", false},
      {"/p/a", "/p/a", false},
      {"/p//a/", "/p/a", false},
      {"/p/a", "/p//a/", false},
      {"rel/a", "/abs/a", true},
  };
  for (const auto& c : cases) EXPECT_EQ(path_less(c.a, c.b), c.less) << c.a << " < " << c.b;
}

TEST(Scan, AFolderComesBeforeItsLongerNamedSibling) {
  // Whichever clip sits in Day1, it is listed first.
  for (const auto& [in_day1, in_extra] :
       {std::pair{"A001.mov", "A002.mov"}, std::pair{"A002.mov", "A001.mov"}}) {
    Project p;
    const fs::path first = p.add(std::string("Day1/") + in_day1);
    const fs::path second = p.add(std::string("Day1-extra/") + in_extra);
    // The parentheses round the vector are needed: the preprocessor does not treat braces as
    // grouping, so the comma in {first, second} would otherwise split the macro's arguments.
    EXPECT_EQ(scan(p.dir).videos, (std::vector<fs::path>{first, second})) << in_day1;
  }
}

TEST(Scan, ListsAgreeWithSortingTheWalkByPath) {
  // Names chosen to sort differently as plain text and by component, with
  // links to walked folders mixed in.
  Project p;
  // A fixed seed makes the engine give the same sequence on every run, so a tree that fails can be
  // produced again by running the test again.
  std::mt19937 random(20260926);
  const std::vector<std::string> parts = {"a",    "a-b",        "a.b",          "B", "b",
                                          "Day1", "Day1-extra", "\xE6\x92\xAE", "z"};
  const std::vector<std::string> exts = {".mov", ".MOV", ".wav", ".txt"};
  const auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
  for (int i = 0; i < 200; ++i) {
    std::string path;
    // Draws a depth of 0 to 3 folders, so some files land directly in the root and others up to
    // three levels down.
    for (int depth = static_cast<int>(random() % 4); depth > 0; --depth) path += pick(parts) + "/";
    const fs::path file = p.dir / (path + pick(parts) + pick(exts));
    // The same path may be drawn more than once. It is then simply written again, so 200 draws
    // give at most 200 files.
    if (!fs::is_directory(file)) testing::write_file(file, "");
  }
  // The random draws may or may not have made these two folders. create_directories() accepts
  // either state, and the link below needs "z" to exist as its parent.
  fs::create_directories(p.dir / "a");
  fs::create_directories(p.dir / "z");
  fs::create_directory_symlink(p.dir / "a", p.dir / "z" / "again");

  std::vector<fs::path> walked_videos;
  for (const fs::path& file : walk(p.dir)) {
    const std::string ext = file.extension().string();
    // These are the two video endings in exts, so an exact comparison is enough here without any
    // case folding.
    if (ext == ".mov" || ext == ".MOV") walked_videos.push_back(file);
  }
  std::sort(walked_videos.begin(), walked_videos.end(), path_less);
  // Guards against a tree with too few clips to prove anything. Two of the four endings are video,
  // so about 100 of the 200 draws are clips before repeats are taken away.
  ASSERT_GT(walked_videos.size(), 50u);
  EXPECT_EQ(scan(p.dir).videos, walked_videos);
  EXPECT_EQ(scan_only(p.dir, VIDEO_EXT), walked_videos);
}

TEST(FileList, KeepsEveryPathAsGiven) {
  // Covers a folder that comes back after another one, files at the root, relative paths, a
  // trailing slash, the empty path and "/" alone. Each has to survive being stored and rebuilt.
  const std::vector<fs::path> paths = {"/shoot/Day1/A001.mov",
                                       "/shoot/Day1/A002.mov",
                                       "/shoot/Day2/A001.mov",
                                       "/shoot/Day1/A003.mov",
                                       "/top.mov",
                                       "relative.mov",
                                       "some/where/",
                                       "",
                                       "/"};
  FileList list(paths);
  ASSERT_EQ(list.size(), paths.size());
  // Compares the raw text, because path equality works by component and would accept "a//b" for
  // "a/b". The equality checks below are looser than this one.
  for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(list.text(i), paths[i].native()) << i;
  EXPECT_EQ(list, paths);
  EXPECT_EQ(list.paths(), paths);
  EXPECT_EQ(list.name(0), "A001.mov");
  EXPECT_EQ(std::vector<fs::path>(list.begin(), list.end()), paths);
  // A list that matches as far as it goes but is one entry shorter must not compare equal.
  EXPECT_FALSE(list == std::vector<fs::path>(paths.begin(), paths.end() - 1));
}

TEST(Sources, SummaryAndXmlPath) {
  Sources sources;
  // Nothing is created under /x, so the summary has to come from the lengths of the lists and not
  // from the disk.
  for (int i = 0; i < 12; ++i) sources.videos.push_back("/x/A00" + std::to_string(i) + ".mov");
  for (int i = 0; i < 10; ++i) sources.wavs.push_back("/x/T00" + std::to_string(i) + ".wav");
  sources.sheets.push_back("/x/script.xlsx");
  EXPECT_EQ(summary(sources), "素材 12 / WAV 10 / 表 1 を見つけました");
  EXPECT_EQ(summary(Sources{}), "素材 0 / WAV 0 / 表 0 を見つけました");

  // The XML file is named after the project and placed in the output folder. The space and the
  // Japanese characters in the name are kept as they are.
  Paths paths{"Shoot A 撮影", {}, "/x/Shoot A 撮影/TAVEL_TOOLS"};
  EXPECT_EQ(xml(paths), fs::path("/x/Shoot A 撮影/TAVEL_TOOLS/Shoot A 撮影.xml"));
  EXPECT_EQ(out_dir_for("/x/Shoot"), fs::path("/x/Shoot/TAVEL_TOOLS"));
}

TEST(Resolve, StopsWithTheMessageForTheMissingInput) {
  Project p;
  const fs::path file = p.add("shoot/A001.mov");
  const fs::path folder = file.parent_path();
  const std::string missing = (p.dir / "missing").string();
  struct Case {
    const char* what;
    // Same order as the parameters of resolve(). Empty braces in a row stand for an option that
    // was not given.
    Opt project, sheet, media, audio, out;
    std::string message;
  };
  // With neither project nor output, the message offers both options, even when --media is
  // present; with an output but no inputs, it asks for the project. A path of the wrong kind, such
  // as a file for --media or a folder for --sheet, gets the same message as a missing one.
  const Case cases[] = {
      {"nothing", {}, {}, {}, {}, {}, "--project（プロジェクトフォルダ）か --out を指定してください"},
      {"--out alone", {}, {}, {}, {}, missing, "--project（プロジェクトフォルダ）を指定してください"},
      {"--media alone",
       {},
       {},
       folder.string(),
       {},
       {},
       "--project（プロジェクトフォルダ）か --out を指定してください"},
      {"--media on a file",
       {},
       {},
       file.string(),
       {},
       missing,
       "映像フォルダが見つかりません: " + file.string()},
      {"--audio missing", {}, {}, {}, missing, missing, "録音フォルダが見つかりません: " + missing},
      {"--sheet on a folder",
       {},
       folder.string(),
       {},
       {},
       missing,
       "スクリプト表が見つかりません: " + folder.string()},
      {"--project missing", missing, {}, {}, {}, {}, "プロジェクトフォルダが見つかりません: " + missing},
      {"--project on a file",
       file.string(),
       {},
       {},
       {},
       {},
       "プロジェクトフォルダが見つかりません: " + file.string()},
      // The message names the resolved path, not the text as typed.
      {"--media with ..",
       {},
       {},
       (folder / ".." / "nope").string(),
       {},
       missing,
       "映像フォルダが見つかりません: " + (p.dir / "nope").string()},
  };
  for (const auto& c : cases) {
    try {
      resolve(c.project, c.sheet, c.media, c.audio, c.out);
      // Reached only when resolve() returns normally. ADD_FAILURE records the failure without
      // leaving the test, so the remaining rows still run.
      ADD_FAILURE() << c.what << ": no stop";
    } catch (const StopError& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.what;
    }
  }
  EXPECT_FALSE(fs::exists(missing));  // resolving writes nothing
}

TEST(Resolve, ProjectAloneScansAndPutsTheOutputInside) {
  Project p;
  const fs::path clip = p.add("Shoot 撮影/Day1/A001.mov");
  const fs::path wav = p.add("Shoot 撮影/audio/T1.wav");
  const fs::path sheet = p.add("Shoot 撮影/script.xlsx");
  const fs::path project = p.dir / "Shoot 撮影";

  // A trailing slash leaves a path with an empty last component, so the project name cannot be
  // taken straight from the typed text.
  const Paths got = resolve((project.string() + "/"), {}, {}, {}, {});
  EXPECT_EQ(got.name, "Shoot 撮影");
  EXPECT_EQ(got.out, project / "TAVEL_TOOLS");
  EXPECT_EQ(got.sources.root, project);
  EXPECT_EQ(got.sources.videos, std::vector<fs::path>{clip});
  EXPECT_EQ(got.sources.wavs, std::vector<fs::path>{wav});
  EXPECT_EQ(got.sources.sheets, std::vector<fs::path>{sheet});
  EXPECT_FALSE(fs::exists(got.out));  // the writing test creates it, not resolve
}

TEST(Resolve, OverridesReplaceOneListEach) {
  Project p;
  p.add("Shoot/Day1/A001.mov");
  const fs::path wav = p.add("Shoot/audio/T1.wav");
  const fs::path sheet = p.add("Shoot/script.xlsx");
  const fs::path other_clip = p.add("elsewhere/clips/Z001.MOV");
  p.add("elsewhere/clips/Z001.wav");                           // not a clip: --media takes clips only
  const fs::path custom_sheet = p.add("elsewhere/sheet.ods");  // extension not examined

  // The --media folder is searched below its top level, as clips/Z001.MOV shows. Its clips replace
  // the project's instead of joining them, and the recordings still come from the project although
  // a .wav lies beside the new clip.
  const Paths media = resolve((p.dir / "Shoot").string(), {}, (p.dir / "elsewhere").string(), {}, {});
  EXPECT_EQ(media.sources.videos, std::vector<fs::path>{other_clip});
  EXPECT_EQ(media.sources.wavs, std::vector<fs::path>{wav});
  EXPECT_EQ(media.sources.sheets, std::vector<fs::path>{sheet});

  const Paths sheets = resolve((p.dir / "Shoot").string(), custom_sheet.string(), {}, {}, {});
  EXPECT_EQ(sheets.sources.sheets, std::vector<fs::path>{custom_sheet});
  EXPECT_EQ(sheets.sources.videos.size(), 1u);
}

TEST(Resolve, WithoutProjectTheNameIsTheOutputsParent) {
  Project p;
  const fs::path clip = p.add("cards/A001.mov");
  // Shoot/TAVEL_TOOLS is not created anywhere in this test, so both the name and the output path
  // must be worked out without the folder existing.
  const Paths got = resolve({}, {}, (p.dir / "cards").string(), {}, (p.dir / "Shoot/TAVEL_TOOLS").string());
  EXPECT_EQ(got.name, "Shoot");
  EXPECT_EQ(got.out, p.dir / "Shoot/TAVEL_TOOLS");
  EXPECT_FALSE(got.sources.root);
  EXPECT_EQ(got.sources.videos, std::vector<fs::path>{clip});
  EXPECT_TRUE(got.sources.wavs.empty());
  EXPECT_TRUE(got.sources.sheets.empty());

  // A folder at the top of the file system has no name; the output's own name stands in.
  EXPECT_EQ(resolve({}, {}, (p.dir / "cards").string(), {}, "/tavel-out").name, "tavel-out");
}

TEST(Resolve, LinksAndTildeLeadToTheRealFolder) {
  Project p;
  const fs::path clip = p.add("RealShoot/A001.mov");
  fs::create_directory_symlink(p.dir / "RealShoot", p.dir / "Alias");

  const Paths linked = resolve((p.dir / "Alias").string(), {}, {}, {}, {});
  // The name comes from the folder the link leads to, so a project opened through Alias gets the
  // same name and output folder as one opened directly.
  EXPECT_EQ(linked.name, "RealShoot");
  EXPECT_EQ(linked.out, p.dir / "RealShoot/TAVEL_TOOLS");
  EXPECT_EQ(linked.sources.videos, std::vector<fs::path>{clip});

  const char* old_home = std::getenv("HOME");
  // Copied because setenv() may invalidate the pointer that getenv() returned. Afterwards old_home
  // is used only to tell whether HOME was set at all.
  const std::string saved = old_home ? old_home : "";
  setenv("HOME", p.dir.c_str(), 1);
  const Paths tilde = resolve("~/Alias", {}, {}, {}, "~/out");
  if (old_home) {
    setenv("HOME", saved.c_str(), 1);
  } else {
    // An unset HOME is not the same as an empty one, so the variable is removed rather than set to
    // "".
    unsetenv("HOME");
  }
  EXPECT_EQ(tilde.name, "RealShoot");
  // An explicit --out is used as given after the tilde is expanded; no TAVEL_TOOLS is appended to
  // it.
  EXPECT_EQ(tilde.out, p.dir / "out");
}

TEST(WritableError, CreatesTheFolderAndLeavesNoProbe) {
  Project p;
  const fs::path out = p.dir / "new/deeper/TAVEL_TOOLS";
  // No value means the folder can be written. The check creates the missing parents as well, here
  // three levels.
  EXPECT_EQ(writable_error(out), std::nullopt);
  EXPECT_TRUE(fs::is_directory(out));
  EXPECT_TRUE(fs::is_empty(out));
  EXPECT_EQ(writable_error(out), std::nullopt);  // an existing folder is fine too
}

// The shards of a cluster job start at the same moment on a folder that does
// not exist yet: no check may fail another.
TEST(WritableError, ProcessesStartedTogetherNeverFailEachOther) {
  Project p;
  constexpr int ROUNDS = 30;
  constexpr int PROCESSES = 4;
  for (int round = 0; round < ROUNDS; ++round) {
    // Each round uses a fresh path whose parent is missing too, so the processes compete to create
    // both levels and not just to write into a folder that is already there.
    const fs::path out = p.dir / ("round" + std::to_string(round)) / "TAVEL_TOOLS";
    int start[2];
    ASSERT_EQ(pipe(start), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < PROCESSES; ++i) {
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        // Each child has to close its copy of the write end. A read reports end of file only when
        // no writer is left, so a copy kept open would make the children wait forever.
        close(start[1]);
        char go = 0;
        // Every child waits here until the parent lets them all go at once.
        [[maybe_unused]] const auto ignored = read(start[0], &go, 1);
        // _exit() skips exit handlers and does not flush output buffers inherited from the parent,
        // which would otherwise print twice. The child's result travels in its exit code: 1 for an
        // error, 0 for none.
        _exit(writable_error(out) ? 1 : 0);
      }
      children.push_back(pid);
    }
    close(start[0]);
    // This is the starting signal. Once the last write end is closed, the read in each child
    // returns. It has to come after the fork loop and before waitpid(), or parent and children
    // would wait for each other.
    close(start[1]);
    for (const pid_t child : children) {
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      // The exit code has a meaning only for a child that ended normally, so WIFEXITED is tested
      // first. A child killed by a signal counts as a failure.
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
    }
    EXPECT_TRUE(fs::is_empty(out)) << "round " << round;
  }
}

TEST(WritableError, ReportsTheSystemReasonAndLeavesNothingBehind) {
  Project p;
  const fs::path file = p.add("plain-file");
  // Even root cannot create a folder below a regular file.
  struct Case {
    fs::path out;
    const char* reason;
  };
  const Case cases[] = {
      {file / "TAVEL_TOOLS", "Not a directory"},
      {file, "Not a directory"},  // the output path exists as a file
  };
  for (const auto& c : cases) {
    i18n::set_language("ja");
    EXPECT_EQ(writable_error(c.out), c.out.string() + " に書き込めません（" + c.reason + "）");
    i18n::set_language("en");
    EXPECT_EQ(writable_error(c.out), "Cannot write to " + c.out.string() + " (" + c.reason + ")");
  }
  i18n::set_language("auto");
  EXPECT_TRUE(fs::is_regular_file(file));
  // Counts the entries left in the scratch folder: the plain file alone, so neither a folder nor a
  // probe was left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(p.dir), fs::directory_iterator()), 1);
}

TEST(WritableError, ReadOnlyFolderForOrdinaryUsers) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  Project p;
  fs::create_directory(p.dir / "ro");
  // Read and execute without write lets the owner enter and list the folder but create nothing in
  // it.
  fs::permissions(p.dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  i18n::set_language("en");
  EXPECT_EQ(writable_error(p.dir / "ro"),
            "Cannot write to " + (p.dir / "ro").string() + " (Permission denied)");
  // Here creating the folder fails, whereas above writing into an existing one did. The message
  // names the requested path and not the parent that refused.
  EXPECT_EQ(writable_error(p.dir / "ro/sub"),
            "Cannot write to " + (p.dir / "ro/sub").string() + " (Permission denied)");
  i18n::set_language("auto");
  EXPECT_TRUE(fs::is_empty(p.dir / "ro"));
}

// A write that fails for the whole folder stops the stage in the words of the
// writing test; any other failure is left to the caller.
TEST(StopIfUnwritable, OnlyReasonsNoFileOfTheFolderEscapes) {
  const fs::path out = "/shoot/TAVEL_TOOLS";
  struct Case {
    int error;
    const char* reason;  // nothing: the caller goes on
  };
  // A full disk, a used-up quota or a read-only file system would affect other files in the folder
  // too. The remaining codes can concern a single file, so stop_if_unwritable() must return
  // without throwing.
  const Case cases[] = {
      {ENOSPC, "No space left on device"},
      {EDQUOT, "Disk quota exceeded"},
      {EROFS, "Read-only file system"},
      {EACCES, nullptr},
      {EPERM, nullptr},
      {ENOENT, nullptr},
      {EISDIR, nullptr},
  };
  i18n::set_language("en");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // The failure names a file two levels down, while the message expected below names the output
    // folder passed as the first argument.
    const fs::filesystem_error failure("cannot write file", out / "titles/band_A.png",
                                       std::error_code(c.error, std::generic_category()));
    if (!c.reason) {
      EXPECT_NO_THROW(stop_if_unwritable(out, failure));
      continue;
    }
    try {
      stop_if_unwritable(out, failure);
      ADD_FAILURE() << "went on";
    } catch (const OutputNotWritable& stop) {
      EXPECT_EQ(std::string(stop.what()), "Cannot write to /shoot/TAVEL_TOOLS (" + std::string(c.reason) + ")");
    }
  }
  // run.log's own failures come in the system's category.
  EXPECT_THROW(stop_if_unwritable(out, std::system_error(ENOSPC, std::system_category(), "cannot write run.log")),
               OutputNotWritable);
  i18n::set_language("auto");
}

}  // namespace
}  // namespace tavel::intake
