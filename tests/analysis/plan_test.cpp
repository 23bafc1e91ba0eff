#include "tavel/analysis/plan.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/testing.hpp"
#include "tavel/analysis/cache.hpp"
#include "tavel/analysis/picture/edge_motion.hpp"
#include "tavel/analysis/sound/audio.hpp"

namespace fs = std::filesystem;

namespace tavel::analysis {
namespace {

using testing::TempDir;
using testing::write_file;

// One clip with its named WAV, analysed before with `entry_sound_key` and
// the LTC choice these rules make.
struct OneClip {
  // Must stay first, since the paths below are initialised from it in declaration order.
  TempDir dir;
  fs::path clip = dir / "rushes/A001C002_230921.mov";
  fs::path wav = dir / "audio/T001.WAV";
  fs::path cache = dir / "cache";
  intake::Matched matched;
  ReuseRules rules;

  explicit OneClip(const std::string& entry_sound_key) {
    write_file(clip, "clip");
    write_file(wav, "wav");
    matched.videos["A001C002"] = clip;
    matched.wavs["t001"] = wav;
    intake::Row row;
    row.excel_row = 2;
    row.values["クリップ名"] = "A001C002";
    row.values["音声ファイル"] = "T001";
    matched.rows.push_back(row);
    // Set before the record is made, because the entry copies its label and frame rate from these
    // rules and so agrees with them.
    rules.label = analyzer_key();
    rules.fps = 24.0;
    rules.sync_trust = "waveform";

    media::VideoInfo video;
    video.path = clip;
    media::WavInfo w;
    w.path = wav;
    Record r = make("A001C002", rules.label, rules.fps, video, w, SlateResult{}, SyncRecord{"tc", 0, ""}, {},
                    {}, "2026-09-21T14:03:12+09:00", 1.0);
    // The one value that differs between the two cases, so a new analysis can have no other cause.
    r.sound_key = entry_sound_key;
    r.ltc_mode = rules.ltc;
    save(cache, "A001C002", r);
  }
};

TEST(PlanClips, AnEntryWhoseSoundWasTunedOtherwiseIsAnalysedAgain) {
  {
    OneClip same(sound_key());
    const AnalysisPlan plan = plan_clips(same.matched, same.cache, same.rules, std::nullopt);
    EXPECT_EQ(plan.skipped, std::vector<std::string>{"A001C002"});
  }
  // The stored key is repeated in the plan line, which shows the user which setting made the old
  // entry unusable.
  OneClip other("onset_ratio_min=8");
  const AnalysisPlan plan = plan_clips(other.matched, other.cache, other.rules, std::nullopt);
  ASSERT_EQ(plan.queue.size(), 1u);
  EXPECT_EQ(plan.lines, std::vector<std::string>{
                            "[A001C002] 解析する（音の解析方法が違う（cache: onset_ratio_min=8））"});
}

TEST(PlanClips, AFileThatCouldNotBeReadIsTriedAgainEachRun) {
  OneClip one(sound_key());
  save(one.cache, "A001C002", unreadable_record("A001C002", one.clip, "moov atom not found"));
  const AnalysisPlan plan = plan_clips(one.matched, one.cache, one.rules, std::nullopt);
  ASSERT_EQ(plan.queue.size(), 1u);
  EXPECT_EQ(plan.lines, std::vector<std::string>{"[A001C002] 解析する（前回は読めなかった）"});
}

}  // namespace
}  // namespace tavel::analysis
