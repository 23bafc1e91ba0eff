// Which waveform alignments are trusted, and by which test, over a list of
// camera/WAV pairs: the false-accept table of scripts/bench-sync-trust.
//
//   sync_trust_table [--whole-too] PAIRS.tsv
//
// Each line of PAIRS.tsv is "group<TAB>camera file<TAB>WAV file<TAB>truth",
// truth being the seconds at which the camera's first sample lies on the WAV,
// or "-" for a pair whose sounds are unrelated. Both sounds are read at
// SYNC_SR as the analysis reads them. One line per pair, then the table:
// pairs, accepted by the peak ratio, accepted by the plain correlation, refused, and
// (for pairs with a truth) how many were placed within a frame of it. With
// --whole-too the pairs too long for the whole-pair transform (searched
// coarse then fine) are aligned by that transform as well, and the last
// column counts those on which the two agree: both refuse, or both accept
// on the same sample.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tavel/analysis/sound/corroborate.hpp"
#include "tavel/media/probe.hpp"

namespace {

using namespace tavel::analysis;

// One frame at 23.976 fps, the default sequence rate.
constexpr double FRAME_S = 1001.0 / 24000.0;

struct Row {
  int pairs = 0, by_ratio = 0, by_plain = 0, refused = 0, right = 0, with_truth = 0, long_pairs = 0, same = 0;
};

// The whole-pair transform however long the pair.
constexpr SyncSearch WHOLE_PAIR{std::numeric_limits<std::size_t>::max(), SYNC_FINE_WINDOW_S};

}  // namespace

int main(int argc, char** argv) {
  const bool whole_too = argc == 3 && std::string(argv[1]) == "--whole-too";
  if (argc != 2 && !whole_too) {
    std::fprintf(stderr, "usage: sync_trust_table [--whole-too] PAIRS.tsv\n");
    return 2;
  }
  const char* path = argv[argc - 1];
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "sync_trust_table: cannot read %s\n", path);
    return 1;
  }
  std::map<std::string, Row> table;
  std::string line;
  std::printf("%-14s %8s %11s %9s %6s %6s %-9s %s\n", "group", "ratio", "lag_s", "pl_lag", "pl_r", "rest",
              "accepted", "pair");
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string group, cam_path, wav_path, truth_text;
    std::getline(fields, group, '\t');
    std::getline(fields, cam_path, '\t');
    std::getline(fields, wav_path, '\t');
    std::getline(fields, truth_text, '\t');
    const auto cam = tavel::media::read_mono(cam_path, SYNC_SR);
    const auto wav = tavel::media::read_mono(wav_path, SYNC_SR);
    const CorroboratedSync found = corroborated_sync(cam, wav, SYNC_SR);
    const WaveSync& ws = found.sync;
    const auto pl = plain_alignment(cam, wav, SYNC_SR);
    const char* by = ws.peak_ratio >= SYNC_PEAK_RATIO_MIN ? "ratio" : (found.plain_r ? "plain" : "-");

    Row& row = table[group];
    ++row.pairs;
    if (ws.peak_ratio >= SYNC_PEAK_RATIO_MIN) {
      ++row.by_ratio;
    } else if (found.plain_r) {
      ++row.by_plain;
    } else {
      ++row.refused;
    }
    if (truth_text != "-" && !truth_text.empty()) {
      ++row.with_truth;
      if (found.trusted() && std::abs(ws.lag_s - std::stod(truth_text)) <= FRAME_S) ++row.right;
    }
    if (whole_too && sync_transform_length(cam.size() + wav.size()) > SYNC_WHOLE_TAKE_MAX_LENGTH) {
      ++row.long_pairs;
      const WaveSync whole = waveform_sync(cam, wav, SYNC_SR, WHOLE_PAIR);
      const bool accepted = ws.peak_ratio >= SYNC_PEAK_RATIO_MIN;
      if (accepted == (whole.peak_ratio >= SYNC_PEAK_RATIO_MIN) && (!accepted || whole.lag_s == ws.lag_s))
        ++row.same;
      std::printf("%-14s whole pair: ratio %.2f lag %.6f\n", group.c_str(), whole.peak_ratio, whole.lag_s);
    }
    std::printf("%-14s %8.2f %11.6f %9.3f %6.2f %6.2f %-9s %s | %s\n", group.c_str(), ws.peak_ratio, ws.lag_s,
                pl ? pl->lag_s : std::nan(""), pl ? pl->r : std::nan(""), pl ? pl->runner_up : std::nan(""),
                by, cam_path.c_str(), wav_path.c_str());
  }

  std::printf("\n%-14s %6s %14s %17s %8s %18s%s\n", "group", "pairs", "accepted:ratio", "accepted:plain",
              "refused", "right (of truth)", whole_too ? "   same as whole (of long)" : "");
  const auto print = [whole_too](const char* group, const Row& row) {
    std::printf("%-14s %6d %14d %17d %8d %11d of %3d", group, row.pairs, row.by_ratio, row.by_plain,
                row.refused, row.right, row.with_truth);
    if (whole_too) std::printf(" %18d of %3d", row.same, row.long_pairs);
    std::printf("\n");
  };
  Row all;
  for (const auto& [group, row] : table) {
    print(group.c_str(), row);
    all.pairs += row.pairs;
    all.by_ratio += row.by_ratio;
    all.by_plain += row.by_plain;
    all.refused += row.refused;
    all.right += row.right;
    all.with_truth += row.with_truth;
    all.long_pairs += row.long_pairs;
    all.same += row.same;
  }
  print("all", all);
  return 0;
}
