// Sharing one project's analysis among several processes that never talk to
// each other (the tasks of a cluster job array): each process, given its
// shard K of N, computes the same partition of the project's clips from what
// every machine sees alike in the shared folder — the clip keys and the sizes
// of their files — and analyses only its own part.
//
// The partition covers every clip with media, whether its cache entry is
// fresh or not: which entries are fresh changes while the shards run, and a
// partition drawn from it would differ between a shard that starts early and
// one that starts late.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tavel/intake/match.hpp"

namespace tavel::analysis {

// More shards than this are refused: no cluster gives one project that many.
inline constexpr int MAX_SHARDS = 10000;

// Shard `index` of `count` (0 <= index < count).
struct Shard {
  int index = 0;
  int count = 1;

  bool operator==(const Shard&) const = default;
};

// "K/N" with whole decimal numbers 0 <= K < N <= MAX_SHARDS; nothing for any
// other text.
std::optional<Shard> parse_shard(std::string_view text);
// "K/N".
std::string shard_text(Shard shard);

// One clip's share of the work.
struct ShardItem {
  std::string clip;
  std::uint64_t weight = 0;
};

// Added to every clip's weight: what a clip costs whatever its length —
// probing, process starts, the sound reads — about 2 s where a 4K H.264 clip
// of 120 Mbit/s takes 0.13 s per MB, so about 16 MB of picture. Weights only
// compare clips of one shoot; the value never needs to be exact.
inline constexpr std::uint64_t CLIP_OVERHEAD_BYTES = 16'000'000;

// The shard of each item, in the order given. Heaviest first, each clip goes
// to the shard with the least weight so far (the lower index on a tie); equal
// weights are ordered by a stable hash of the clip key, then the key, so the
// result depends only on the set of items, never on their order, the machine
// or the run. No shard ends more than one clip's weight above the mean.
std::vector<int> partition(const std::vector<ShardItem>& items, int count);

// The weight of a clip file: its size plus CLIP_OVERHEAD_BYTES (the overhead
// alone when its size cannot be read).
std::uint64_t shard_weight(const std::filesystem::path& video);

// The clips the analysis looks at, each with its shard_weight: the first row
// of each clip key whose clip exists as media.
std::vector<ShardItem> shard_items(const intake::Matched& matched);

// The clip keys of `shard` among `items`.
std::set<std::string> clips_of(const std::vector<ShardItem>& items, Shard shard);

}  // namespace tavel::analysis
