#include "tavel/analysis/shard.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "support/testing.hpp"

namespace tavel::analysis {
namespace {

TEST(ParseShard, AcceptsOnlyAnIndexBelowTheCount) {
  const std::vector<std::pair<std::string, std::optional<Shard>>> cases = {
      {"0/1", Shard{0, 1}},
      {"2/3", Shard{2, 3}},
      {"9999/10000", Shard{9999, 10000}},
      {"07/8", Shard{7, 8}},
      {"3/3", std::nullopt},
      {"0/0", std::nullopt},
      {"-1/3", std::nullopt},
      {"+1/3", std::nullopt},
      {"1/ 3", std::nullopt},
      {" 1/3", std::nullopt},
      {"1/3/4", std::nullopt},
      {"1", std::nullopt},
      {"/", std::nullopt},
      {"", std::nullopt},
      {"0/10001", std::nullopt},
      {"0/99999999999999999999", std::nullopt},
      {"1.0/3", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(parse_shard(text), expected) << text;
    if (expected) {
      EXPECT_EQ(parse_shard(shard_text(*expected)), expected) << text;
    }
  }
}

// A shoot as a camera leaves it: many takes of varied length, rolls of
// similar names, a few very long takes, some clips of exactly the same size.
std::vector<ShardItem> shoot(int clips, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<ShardItem> items;
  for (int i = 0; i < clips; ++i) {
    std::uint64_t mb = 40 + random() % 2000;
    if (i % 97 == 0) mb *= 8;
    if (i % 10 == 0) mb = 500;
    items.push_back({"A" + std::to_string(100 + i / 50) + "C" + std::to_string(i % 50), mb * 1'000'000});
  }
  return items;
}

std::vector<std::uint64_t> loads(const std::vector<ShardItem>& items, const std::vector<int>& shard_of,
                                 int count) {
  std::vector<std::uint64_t> load(static_cast<std::size_t>(count), 0);
  for (std::size_t i = 0; i < items.size(); ++i)
    load.at(static_cast<std::size_t>(shard_of[i])) += items[i].weight;
  return load;
}

TEST(Partition, GivesEveryClipToExactlyOneShard) {
  const std::vector<std::vector<ShardItem>> sets = {
      {}, {{"A", 5}}, {{"A", 5}, {"B", 5}, {"C", 5}}, shoot(7, 1), shoot(500, 2)};
  for (const auto& items : sets) {
    for (int count = 1; count <= 8; ++count) {
      SCOPED_TRACE(std::to_string(items.size()) + " clips, " + std::to_string(count) + " shards");
      std::map<std::string, int> owners;
      std::size_t owned = 0;
      for (int k = 0; k < count; ++k) {
        for (const auto& clip : clips_of(items, Shard{k, count})) {
          ++owners[clip];
          ++owned;
        }
      }
      EXPECT_EQ(owned, items.size());
      EXPECT_EQ(owners.size(), items.size());
      for (const auto& [clip, n] : owners) EXPECT_EQ(n, 1) << clip;
    }
  }
}

// Every machine lists the folder in its own order: the shards must agree all the same.
TEST(Partition, DependsOnTheSetOfClipsOnly) {
  const auto items = shoot(300, 3);
  const auto reference = partition(items, 5);
  std::map<std::string, int> expected;
  for (std::size_t i = 0; i < items.size(); ++i) expected[items[i].clip] = reference[i];
  std::mt19937 random(4);
  for (int round = 0; round < 5; ++round) {
    auto shuffled = items;
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    const auto shard_of = partition(shuffled, 5);
    for (std::size_t i = 0; i < shuffled.size(); ++i) EXPECT_EQ(shard_of[i], expected[shuffled[i].clip]);
  }
}

// Pinned: shards started by different builds of the program must still agree,
// so the rule may never change silently.
TEST(Partition, KeepsItsRuleFromReleaseToRelease) {
  const std::vector<ShardItem> items = {{"A", 10}, {"B", 9}, {"C", 8}, {"D", 1}, {"E", 1}};
  EXPECT_EQ(partition(items, 2), (std::vector<int>{0, 1, 1, 0, 0}));
  // Equal weights go by the hash of the key, not by the order of the names.
  const std::vector<ShardItem> equal = {{"A001C001", 7}, {"A001C002", 7}, {"B002C001", 7},
                                        {"B002C002", 7}, {"C003C001", 7}, {"C003C002", 7}};
  EXPECT_EQ(partition(equal, 3), (std::vector<int>{1, 2, 0, 2, 0, 1}));
}

TEST(Partition, BalancesWorkNotCounts) {
  // One long take weighs as much as all the short ones together: it gets a shard to itself.
  std::vector<ShardItem> items = {{"LONG", 1000}};
  for (int i = 0; i < 10; ++i) items.push_back({"S" + std::to_string(i), 100});
  const auto shard_of = partition(items, 2);
  EXPECT_EQ(loads(items, shard_of, 2), (std::vector<std::uint64_t>{1000, 1000}));

  // A film's worth of clips: every shard within one clip of the mean, and in
  // practice within a hundredth of it.
  for (const int count : {2, 3, 8, 32}) {
    const auto film = shoot(3000, 5);
    const auto load = loads(film, partition(film, count), count);
    const double mean =
        static_cast<double>(std::accumulate(load.begin(), load.end(), std::uint64_t{0})) / count;
    const auto heaviest = std::max_element(film.begin(), film.end(), [](const auto& a, const auto& b) {
                            return a.weight < b.weight;
                          })->weight;
    const double top = static_cast<double>(*std::max_element(load.begin(), load.end()));
    EXPECT_LE(top, mean + static_cast<double>(heaviest)) << count;
    EXPECT_LE(top / mean, 1.01) << count;
  }
}

TEST(ShardWeight, IsTheFileSizeAndAPerClipCost) {
  testing::TempDir dir;
  testing::write_file(dir / "A001C001.mov", std::string(1234, 'x'));
  EXPECT_EQ(shard_weight(dir / "A001C001.mov"), 1234 + CLIP_OVERHEAD_BYTES);
  EXPECT_EQ(shard_weight(dir / "missing.mov"), CLIP_OVERHEAD_BYTES);
}

}  // namespace
}  // namespace tavel::analysis
