/*
 * Splits clips among shards without any exchange between them. shard_items reduces the matched
 * rows to weighted clips, partition assigns a shard to each, and clips_of keeps the keys of one
 * shard. Every process must therefore pass the same items and count, or the parts may overlap or
 * leave gaps.
 */
#include "tavel/analysis/shard.hpp"

#include <algorithm>
#include <charconv>
#include <numeric>
#include <system_error>
#include <tuple>

#include "tavel/intake/sheet.hpp"
#include "tavel/util/hash.hpp"

namespace fs = std::filesystem;

namespace tavel::analysis {
namespace {

// A whole decimal number of digits only (no sign, no blanks).
std::optional<int> whole(std::string_view text) {
  int value = 0;
  // from_chars alone would accept a leading minus sign, so the digits are checked first. A number
  // too large for int passes this check and fails in the conversion below.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<Shard> parse_shard(std::string_view text) {
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto index = whole(text.substr(0, slash));
  // Everything after the first slash must be a number, so "1/2/3" fails on "2/3". "3/4" is the
  // last shard of four, while "4/4" is refused.
  const auto count = whole(text.substr(slash + 1));
  if (!index || !count || *count < 1 || *count > MAX_SHARDS || *index >= *count) return std::nullopt;
  return Shard{*index, *count};
}

std::string shard_text(Shard shard) {
  return std::to_string(shard.index) + "/" + std::to_string(shard.count);
}

std::vector<int> partition(const std::vector<ShardItem>& items, int count) {
  std::vector<std::size_t> order(items.size());
  std::iota(order.begin(), order.end(), 0);
  const auto rank = [&](std::size_t i) {
    // Complementing the unsigned weight reverses its order, so an ascending sort puts the heaviest
    // first while hash and key still ascend.
    return std::make_tuple(~items[i].weight, util::fnv1a(items[i].clip), std::string_view(items[i].clip));
  };
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return rank(a) < rank(b); });

  // At least one slot, because min_element over an empty vector would return an end iterator that
  // is then dereferenced.
  std::vector<std::uint64_t> load(static_cast<std::size_t>(std::max(count, 1)), 0);
  std::vector<int> shard_of(items.size(), 0);
  for (const std::size_t i : order) {
    // min_element returns the first of equal loads, which gives ties to the lower index. Weights
    // 5, 4, 3, 2 over two shards go to 0, 1, 1, 0, and both end at 7.
    const auto lightest = std::min_element(load.begin(), load.end());
    *lightest += items[i].weight;
    shard_of[i] = static_cast<int>(lightest - load.begin());
  }
  return shard_of;
}

std::uint64_t shard_weight(const fs::path& video) {
  std::error_code ec;
  const auto size = fs::file_size(video, ec);
  // The overhead also keeps the weight above zero: weightless clips would never raise a load and
  // would all land on the same shard.
  return (ec ? 0 : static_cast<std::uint64_t>(size)) + CLIP_OVERHEAD_BYTES;
}

std::vector<ShardItem> shard_items(const intake::Matched& matched) {
  std::vector<ShardItem> items;
  std::set<std::string> seen;
  for (const auto& row : matched.rows) {
    std::string clip = intake::clip(row);
    if (clip.empty() || seen.count(clip)) continue;
    const auto video = intake::video_for(matched, row);
    if (!video) continue;
    seen.insert(clip);
    items.push_back({std::move(clip), shard_weight(*video)});
  }
  return items;
}

std::set<std::string> clips_of(const std::vector<ShardItem>& items, Shard shard) {
  // Partitions all items, not just this shard's, since each placement depends on the loads before
  // it. The result runs parallel to items.
  const std::vector<int> shard_of = partition(items, shard.count);
  std::set<std::string> mine;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (shard_of[i] == shard.index) mine.insert(items[i].clip);
  }
  return mine;
}

}  // namespace tavel::analysis
