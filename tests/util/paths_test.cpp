/*
 * Checks the expansion of a leading tilde and the resolving of paths through links, missing parts
 * and the working folder. HOME and the working folder belong to the whole process, so the tests
 * that change them put the old value back for those that run later.
 */
#include "tavel/util/paths.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/testing.hpp"

namespace fs = std::filesystem;

namespace tavel::util {
namespace {

// Sets HOME for the lifetime of the object and puts the old value back.
class HomeIs {
 public:
  explicit HomeIs(const std::string& home) {
    // getenv returns a pointer into the environment, which setenv may invalidate, so the old text
    // is copied before HOME is changed.
    if (const char* old = std::getenv("HOME")) old_ = old;
    setenv("HOME", home.c_str(), 1);
  }
  ~HomeIs() {
    if (old_) {
      setenv("HOME", old_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }

 private:
  // Empty when HOME was not set at all, which the destructor keeps distinct from HOME set to an
  // empty string.
  std::optional<std::string> old_;
};

TEST(ExpandUser, ReplacesOnlyALeadingTilde) {
  HomeIs home("/home/editor");
  struct Case {
    const char* in;
    const char* out;
  };
  // A tilde counts only at the very start, and a name with no such user leaves the path unchanged.
  const Case cases[] = {
      {"~", "/home/editor"},
      {"~/", "/home/editor/"},
      {"~/Projects/ShootA", "/home/editor/Projects/ShootA"},
      {"/x/~/y", "/x/~/y"},
      {"a~b", "a~b"},
      {"", ""},
      {"~no-such-user-tavel/x", "~no-such-user-tavel/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(expand_user(c.in), fs::path(c.out)) << c.in;
}

TEST(ExpandUser, NamedUserComesFromThePasswordDatabase) {
  // root exists on every Debian system; its home is not taken from $HOME.
  HomeIs home("/elsewhere");
  EXPECT_EQ(expand_user("~root/x"), fs::path("/root/x"));
}

TEST(ResolvePath, FollowsLinksAndNormalisesTheMissingRest) {
  testing::TempDir tmp;
  // The temporary folder may itself lie behind a link, so it is made canonical first; otherwise
  // the expected paths could differ from the resolved ones.
  const fs::path real = fs::canonical(tmp.path()) / "real";
  fs::create_directories(real);
  fs::create_directory_symlink(real, tmp / "link");

  EXPECT_EQ(resolve_path((tmp / "link").string()), real);
  EXPECT_EQ(resolve_path((tmp / "link").string() + "/"), real);
  // "new" and "out" do not exist, so they cannot be followed on disk: "new/.." cancels out and the
  // final slash is dropped.
  EXPECT_EQ(resolve_path((tmp / "link/new/../out/").string()), real / "out");
  EXPECT_EQ(resolve_path("/"), fs::path("/"));

  HomeIs home(tmp.path().string());
  EXPECT_EQ(resolve_path("~/link/TAVEL_TOOLS"), real / "TAVEL_TOOLS");
}

TEST(ResolvePath, RelativePathsStartAtTheWorkingFolder) {
  testing::TempDir tmp;
  const fs::path before = fs::current_path();
  fs::current_path(tmp.path());
  const fs::path got = resolve_path("sub/dir");
  // Put back before the check and before tmp goes out of scope, so that the process no longer
  // stands in the temporary folder by then.
  fs::current_path(before);
  EXPECT_EQ(got, fs::canonical(tmp.path()) / "sub" / "dir");
}

}  // namespace
}  // namespace tavel::util
