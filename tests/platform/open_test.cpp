/*
 * Checks how paths are handed to desktop programs, with fakes standing in for the real desktop.
 * The opener tests build a scratch folder, point PATH, the session bus address or the XDG
 * variables at fakes inside it, call the platform function, and then read the text file the fake
 * wrote to learn which arguments arrived. The environment belongs to the whole process, so it has
 * to be redirected before the call under test. The last tests need no fake program: they check
 * values returned for a given path or for the machine itself.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "dbus_fixture.hpp"
#include "support/testing.hpp"
#include "tavel/platform/platform.hpp"

namespace {

namespace fs = std::filesystem;
using tavel::testing::FakeService;
using tavel::testing::PrivateBus;
using tavel::testing::ScopedEnv;
using tavel::testing::TempDir;

// A fake xdg-open on PATH that writes each argument on its own line and
// exits with `status`.
fs::path fake_opener(const TempDir& dir, int status) {
  const fs::path bin = dir / "bin";
  // The script needs only /bin/sh and its builtins, so it runs even when PATH holds nothing but
  // this folder. It appends, so a second call would show up as extra lines, and opened.txt exists
  // only once the opener has run.
  tavel::testing::write_file(bin / "xdg-open",
                             "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"" +
                                 (dir / "opened.txt").string() + "\"\nexit " + std::to_string(status) + "\n");
  ::chmod((bin / "xdg-open").c_str(), 0755);
  return bin;
}

TEST(OpenPath, PassesTheTargetAsOneArgumentAndReportsTheOpenersStatus) {
  struct Case {
    int status;
    bool expected;
  };
  for (const Case c : {Case{0, true}, Case{3, false}}) {
    // A new folder for each case, because the script appends: in a shared one the second case
    // would read two lines.
    TempDir dir;
    ScopedEnv path("PATH", fake_opener(dir, c.status).string());
    // Spaces, quotes and shell syntax must arrive untouched.
    const std::string target = (dir / "My Shoot; $(rm -rf x) 'a'").string();
    EXPECT_EQ(tavel::platform::open_path(target), c.expected) << c.status;
    // One argument gives one line. Had a shell split the target at its blanks, "Shoot;" would
    // stand on a line of its own.
    EXPECT_EQ(tavel::testing::read_file(dir / "opened.txt"), target + "\n");
  }
}

TEST(OpenPath, MissingOpenerOrEmptyTargetIsFalse) {
  TempDir dir;
  // This folder is never created, so the search of PATH finds no xdg-open.
  ScopedEnv path("PATH", (dir / "empty").string());
  EXPECT_FALSE(tavel::platform::open_path("/tmp"));
  EXPECT_FALSE(tavel::platform::open_path(""));
}

TEST(FileUrl, EncodesEveryByteOutsideTheUnreservedSet) {
  // 案 is three bytes in UTF-8, E6 A1 88, and each byte gets its own escape, while the slashes stay
  // as separators.
  EXPECT_EQ(tavel::platform::file_url("/tmp/a b/案.xml"), "file:///tmp/a%20b/%E6%A1%88.xml");
  // The input is a plain path, not a URL, so a percent sign is escaped as well; a bare # or ?
  // would start a fragment or a query.
  EXPECT_EQ(tavel::platform::file_url("/x/100%#?"), "file:///x/100%25%23%3F");
}

constexpr const char* FILE_MANAGER_XML = R"(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems">
      <arg type="as" name="uris" direction="in"/>
      <arg type="s" name="startup_id" direction="in"/>
    </method>
  </interface>
</node>)";

TEST(Reveal, AsksTheFileManagerToSelectTheFile) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  // The handler and the test body both take this lock before touching uris. Both objects are
  // declared before the service, so they outlive the handler that refers to them.
  std::mutex m;
  std::vector<std::string> uris;
  FakeService manager(bus.address(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                      FILE_MANAGER_XML, [&](const std::string&, GVariant* parameters, GUnixFDList**) {
                        GVariant* list = g_variant_get_child_value(parameters, 0);
                        gsize n = 0;
                        const gchar** items = g_variant_get_strv(list, &n);
                        std::lock_guard lock(m);
                        for (gsize i = 0; i < n; ++i) uris.push_back(items[i]);
                        // g_variant_get_strv allocates only the array; the strings belong to the
                        // variant. They are therefore copied into uris before the variant is
                        // released.
                        g_free(items);
                        g_variant_unref(list);
                        return g_variant_new("()");
                      });
  ASSERT_TRUE(manager.ok());
  TempDir dir;
  ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", bus.address());
  // This opener would succeed too, so a true result alone does not tell which way was taken; the
  // absence of opened.txt does.
  ScopedEnv path("PATH", fake_opener(dir, 0).string());
  const fs::path file = dir / "out dir" / "ShootA.xml";
  tavel::testing::write_file(file, "x");
  EXPECT_TRUE(tavel::platform::reveal(file));
  std::lock_guard lock(m);
  EXPECT_EQ(uris, std::vector<std::string>{tavel::platform::file_url(file)});
  EXPECT_FALSE(fs::exists(dir / "opened.txt")) << "no fallback when the file manager answered";
}

TEST(Reveal, WithoutAFileManagerOpensTheFolder) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  TempDir dir;
  ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", bus.address());
  ScopedEnv path("PATH", fake_opener(dir, 0).string());
  // No service is registered on this bus, so the opener has to be used, and it must receive the
  // parent folder instead of the file.
  const fs::path file = dir / "out" / "ShootA.xml";
  tavel::testing::write_file(file, "x");
  EXPECT_TRUE(tavel::platform::reveal(file));
  EXPECT_EQ(tavel::testing::read_file(dir / "opened.txt"), (dir / "out").string() + "\n");
}

// Waits up to 5 s for `file` to appear with content.
std::string wait_for(const fs::path& file) {
  for (int i = 0; i < 250; ++i) {
    std::error_code ec;
    // For a missing file file_size returns the largest unsigned value, which is above 0, so the
    // error code has to be tested as well.
    if (fs::file_size(file, ec) > 0 && !ec) return tavel::testing::read_file(file);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return {};
}

TEST(OpenInTextEditor, UsesTheDefaultProgramForPlainText) {
  TempDir dir;
  const fs::path editor = dir / "editor.sh";
  tavel::testing::write_file(
      editor, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + (dir / "edited.txt").string() + "\"\n");
  ::chmod(editor.c_str(), 0755);
  // The desktop entry offers the script for text/plain, and %f is replaced by the file's path as
  // one argument, even with a blank in it.
  tavel::testing::write_file(dir / "data" / "applications" / "fake-editor.desktop",
                             "[Desktop Entry]\nType=Application\nName=Fake editor\nExec=" + editor.string() +
                                 " %f\nMimeType=text/plain;\n");
  tavel::testing::write_file(dir / "config" / "mimeapps.list",
                             "[Default Applications]\ntext/plain=fake-editor.desktop\n");
  ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
  // A folder that does not exist keeps the machine's own desktop entries out of the lookup.
  ScopedEnv data_dirs("XDG_DATA_DIRS", (dir / "none").string());
  ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").string());
  ScopedEnv config_dirs("XDG_CONFIG_DIRS", (dir / "none").string());
  ScopedEnv path("PATH", fake_opener(dir, 0).string() + ":/usr/bin:/bin");
  const fs::path log = dir / "run log.txt";
  tavel::testing::write_file(log, "x");
  EXPECT_TRUE(tavel::platform::open_in_text_editor(log));
  // The editor may still be starting when the call returns, so its output is polled for.
  EXPECT_EQ(wait_for(dir / "edited.txt"), log.string() + "\n");
  EXPECT_FALSE(fs::exists(dir / "opened.txt"));
}

TEST(ApplicationId, OnlyAnInstalledLayoutWithADesktopEntryHasOne) {
  TempDir dir;
  const fs::path exe = dir / "prefix" / "bin" / "orvane-tavel";
  tavel::testing::write_file(exe, "");
  // A bin folder alone is not enough: the entry must exist in share/applications beside it.
  EXPECT_EQ(tavel::platform::application_id_for(exe), "");
  tavel::testing::write_file(
      dir / "prefix" / "share" / "applications" / (std::string(tavel::platform::APP_ID) + ".desktop"),
      "[Desktop Entry]\n");
  EXPECT_EQ(tavel::platform::application_id_for(exe), tavel::platform::APP_ID);
  // A build folder is never an installed layout.
  EXPECT_EQ(tavel::platform::application_id_for(dir / "build" / "orvane-tavel"), "");
}

TEST(MachineFacts, AreNeverEmpty) {
  EXPECT_FALSE(tavel::platform::os_version().empty());
  EXPECT_FALSE(tavel::platform::architecture().empty());
}

}  // namespace
