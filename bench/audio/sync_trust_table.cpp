// Which waveform alignments are trusted, and by which test, over a list of
// camera/WAV pairs: the false-accept table of scripts/bench-sync-trust.
//
//   sync_trust_table PAIRS.tsv
//
// Each line of PAIRS.tsv is "group<TAB>camera file<TAB>WAV file<TAB>truth",
// truth being the seconds at which the camera's first sample lies on the WAV,
// or "-" for a pair whose sounds are unrelated. Both sounds are read at
// SYNC_SR as the analysis reads them. One line per pair, then the table:
// pairs, accepted by the peak ratio, accepted by the plain correlation, refused, and
// (for pairs with a truth) how many were placed within a frame of it.
#include <cmath>
#include <cstdio>
#include <fstream>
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
  int pairs = 0, by_ratio = 0, by_plain = 0, refused = 0, right = 0, with_truth = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: sync_trust_table PAIRS.tsv\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "sync_trust_table: cannot read %s\n", argv[1]);
    return 1;
  }
  std::map<std::string, Row> table;
  std::string line;
  std::printf("%-14s %8s %9s %9s %6s %6s %-9s %s\n", "group", "ratio", "lag_s", "pl_lag", "pl_r", "rest",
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
    std::printf("%-14s %8.2f %9.3f %9.3f %6.2f %6.2f %-9s %s | %s\n", group.c_str(), ws.peak_ratio, ws.lag_s,
                pl ? pl->lag_s : std::nan(""), pl ? pl->r : std::nan(""),
                pl ? pl->runner_up : std::nan(""), by, cam_path.c_str(), wav_path.c_str());
  }

  std::printf("\n%-14s %6s %14s %17s %8s %18s\n", "group", "pairs", "accepted:ratio", "accepted:plain",
              "refused", "right (of truth)");
  Row all;
  for (const auto& [group, row] : table) {
    std::printf("%-14s %6d %14d %17d %8d %11d of %3d\n", group.c_str(), row.pairs, row.by_ratio,
                row.by_plain, row.refused, row.right, row.with_truth);
    all.pairs += row.pairs;
    all.by_ratio += row.by_ratio;
    all.by_plain += row.by_plain;
    all.refused += row.refused;
    all.right += row.right;
    all.with_truth += row.with_truth;
  }
  std::printf("%-14s %6d %14d %17d %8d %11d of %3d\n", "all", all.pairs, all.by_ratio, all.by_plain,
              all.refused, all.right, all.with_truth);
  return 0;
}
