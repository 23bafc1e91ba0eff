#include "tavel/timeline/run_deflate.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace tavel::timeline {
namespace {

std::string expand(const std::vector<ByteRun>& runs) {
  std::string out;
  for (const auto& r : runs) out.append(r.count, static_cast<char>(r.value));
  return out;
}

// zlib's own inflate, which also checks the Adler-32 trailer.
std::string inflate(const std::string& stream, std::size_t size) {
  std::string out(size, '\0');
  auto length = static_cast<uLongf>(size);
  const int status =
      uncompress(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(stream.data()),
                 static_cast<uLong>(stream.size()));
  EXPECT_EQ(status, Z_OK);
  out.resize(length);
  return out;
}

// Kraft's sum over the coded symbols, in units of 2^-limit: 2^limit for a
// complete code.
std::uint64_t kraft(const std::vector<std::uint8_t>& lengths, int limit) {
  std::uint64_t sum = 0;
  for (const auto l : lengths) {
    if (l > 0) sum += std::uint64_t{1} << (limit - l);
  }
  return sum;
}

TEST(RunDeflate, InflatesBackToTheRuns) {
  std::vector<ByteRun> every_value;
  for (int v = 0; v < 256; ++v) every_value.push_back({static_cast<std::uint8_t>(v * 37 % 256), 1});
  std::vector<ByteRun> around_the_longest_match;
  for (const std::size_t n : {1, 2, 3, 4, 257, 258, 259, 260, 261, 515, 516, 517, 518, 519}) {
    around_the_longest_match.push_back({0, n});
    around_the_longest_match.push_back({7, n});
  }
  const struct {
    const char* name;
    std::vector<ByteRun> runs;
  } cases[] = {
      {"nothing", {}},
      {"one byte", {{9, 1}}},
      {"empty runs are skipped", {{1, 0}, {2, 5}, {3, 0}, {2, 0}}},
      {"a run continuing one of the same value", {{5, 3}, {5, 300}, {6, 2}, {6, 1}}},
      {"every byte value", every_value},
      {"lengths around 258", around_the_longest_match},
      // Past 65521 in both Adler-32 sums, and past 32 bits in n(n+1)/2.
      {"long runs", {{0, 3'000'001}, {255, 2'999'999}, {1, 100'000}}},
  };
  for (const auto& c : cases) {
    const auto stream = zlib_compress_runs(c.runs);
    const auto bytes = expand(c.runs);
    EXPECT_EQ(inflate(stream, bytes.size() + 1), bytes) << c.name;
  }
}

TEST(RunDeflate, AppendRunExtendsTheLastRunOfTheSameValue) {
  std::vector<ByteRun> runs;
  append_run(runs, 4, 2);
  append_run(runs, 4, 3);
  append_run(runs, 4, 0);
  append_run(runs, 8, 0);
  append_run(runs, 8, 1);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].value, 4);
  EXPECT_EQ(runs[0].count, 5u);
  EXPECT_EQ(runs[1].value, 8);
  EXPECT_EQ(runs[1].count, 1u);
}

TEST(RunDeflate, LongRunsReachDeflatesBestRatio) {
  // Deflate's best: a 258-byte copy in two bits (a one-bit length code and a
  // one-bit distance code), 1032 : 1. Eight million zeros take ~7.8 KB.
  const std::vector<ByteRun> runs{{0, 8'000'000}};
  EXPECT_LT(zlib_compress_runs(runs).size(), 8'000'000 / 1032 + 64);
}

TEST(RunDeflate, CodeLengthsStayWithinTheLimitAndFormACompleteCode) {
  // Fibonacci frequencies make the deepest Huffman tree: 30 symbols would
  // need 29 bits unlimited.
  std::vector<std::uint32_t> fibonacci(30);
  fibonacci[0] = fibonacci[1] = 1;
  for (std::size_t i = 2; i < fibonacci.size(); ++i) fibonacci[i] = fibonacci[i - 1] + fibonacci[i - 2];
  const struct {
    const char* name;
    std::vector<std::uint32_t> freqs;
    int limit;
  } cases[] = {
      {"fibonacci, 15 bits", fibonacci, 15},
      {"fibonacci, 7 bits", fibonacci, 7},
      {"one symbol used", {0, 0, 5, 0}, 15},
      {"none used", {0, 0, 0}, 15},
      {"uniform", std::vector<std::uint32_t>(286, 3), 15},
  };
  for (const auto& c : cases) {
    const auto lengths = limited_code_lengths(c.freqs, c.limit);
    ASSERT_EQ(lengths.size(), c.freqs.size()) << c.name;
    EXPECT_LE(*std::max_element(lengths.begin(), lengths.end()), c.limit) << c.name;
    EXPECT_EQ(kraft(lengths, c.limit), std::uint64_t{1} << c.limit) << c.name;
    for (std::size_t s = 0; s < lengths.size(); ++s) {
      if (c.freqs[s] > 0) {
        EXPECT_GT(lengths[s], 0) << c.name << ": symbol " << s;
      }
    }
  }
}

TEST(RunDeflate, SkewedLiteralsInflateBackWithLimitedCodes) {
  // Literal k occurs fib(k) times, each between two 255s so that none merge.
  std::vector<ByteRun> runs;
  std::uint32_t a = 1;
  std::uint32_t b = 1;
  for (int k = 0; k < 25; ++k) {
    for (std::uint32_t i = 0; i < a; ++i) {
      runs.push_back({static_cast<std::uint8_t>(k), 1});
      runs.push_back({255, 1});
    }
    b = a + b;
    a = b - a;
  }
  const auto bytes = expand(runs);
  EXPECT_EQ(inflate(zlib_compress_runs(runs), bytes.size()), bytes);
}

}  // namespace
}  // namespace tavel::timeline
