// The cache's keys know every constant of the decisions they stand for: a
// build with any of them retuned analyses the entries of this one again,
// and a build with them as they are writes the keys entries were made with.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <string_view>

#include "tavel/analysis/picture/edge_motion.hpp"
#include "tavel/analysis/picture/fused.hpp"
#include "tavel/analysis/sound/audio.hpp"
#include "tavel/analysis/sound/sync_check.hpp"
#include "tavel/analysis/tuning.hpp"

namespace tavel::analysis {
namespace {

struct KeyCase {
  std::string_view what;
  Tuning tuning;
  std::function<std::string(const Tuning&)> key;
  std::string_view made_with;  // the text every entry of this build was made with
};

std::vector<KeyCase> key_cases() {
  return {
      {"fused judge label", fused_tuning(), [](const Tuning& t) { return fused_analyzer_key(t); },
       "fused:4:1:1:0.1:3:3:4+8:2:0.1:0.25:8:8:2:4:0.1:12:4:0.8:8:level_windows=3:edge_noise=3:"
       "outward_min=0.15:block_rigidity_min=0.6:block_search=48:block_min_move=2:block_min_pixels=24"},
      {"sync check key", sync_check_tuning(), [](const Tuning& t) { return sync_check_key(t); },
       "check:4:1:90:2000:120"},
      {"sound key", sound_tuning(), [](const Tuning& t) { return sound_key(t); }, ""},
  };
}

TEST(CacheKeys, TheConstantsOfThisBuildWriteTheKeysEntriesWereMadeWith) {
  for (const auto& c : key_cases()) {
    EXPECT_EQ(c.key(c.tuning), c.made_with) << c.what;
  }
  EXPECT_EQ(fused_analyzer_key(), key_cases().front().made_with);
  EXPECT_EQ(sync_check_key(), "check:4:1:90:2000:120");
  EXPECT_EQ(sound_key(), "");
  // The edge judge's label is its own and stays as it always was.
  EXPECT_EQ(analyzer_key(), "edge:0.565:1:1");
}

TEST(CacheKeys, EachConstantRetunedAloneGivesAKeyOfItsOwn) {
  for (const auto& c : key_cases()) {
    SCOPED_TRACE(c.what);
    const std::string made_with = c.key(c.tuning);
    std::set<std::string> keys = {made_with};
    std::set<std::string_view> names;
    for (std::size_t i = 0; i < c.tuning.size(); ++i) {
      SCOPED_TRACE(c.tuning[i].name);
      EXPECT_TRUE(names.insert(c.tuning[i].name).second) << "each constant named once";
      const double value = c.tuning[i].value;
      for (const double retuned : {value + 1.0 + std::abs(value), std::nextafter(value, 1e300)}) {
        Tuning t = c.tuning;
        t[i].value = retuned;
        const std::string key = c.key(t);
        EXPECT_NE(key, made_with) << "retuned to " << retuned;
        keys.insert(key);
      }
    }
    EXPECT_EQ(keys.size(), 2 * c.tuning.size() + 1) << "no two retunings share a key";
  }
}

TEST(CacheKeys, AShownConstantChangesInItsPlaceAnAddedOneShowsByName) {
  const Tuning tuning = {shown("a", 4), shown("b", 8, '+'), added("c", 0.25, 0.25), added("d", -3, -3)};
  EXPECT_EQ(tuning_key("x", tuning), "x:4+8");
  Tuning t = tuning;
  t[1].value = 16;
  EXPECT_EQ(tuning_key("x", t), "x:4+16");
  t = tuning;
  t[3].value = -2.5;
  t[2].value = 0.1;
  EXPECT_EQ(tuning_key("x", t), "x:4+8:c=0.1:d=-2.5") << "in the record's order, shortest exact numbers";
  EXPECT_EQ(tuning_key("", {added("c", 1e-12, 1e-12)}), "");
  EXPECT_EQ(tuning_key("", {added("c", 2e-12, 1e-12)}), "c=2e-12") << "no separator before the first";
}

}  // namespace
}  // namespace tavel::analysis
