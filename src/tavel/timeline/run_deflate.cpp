#include "tavel/timeline/run_deflate.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <queue>
#include <utility>

namespace tavel::timeline {
namespace {

constexpr int MAX_MATCH = 258;
constexpr int MIN_MATCH = 3;
constexpr int END_OF_BLOCK = 256;
constexpr int LITLEN_SYMBOLS = 286;
constexpr int DIST_SYMBOLS = 30;
constexpr int CL_SYMBOLS = 19;
constexpr int MAX_CODE_BITS = 15;
constexpr int MAX_CL_CODE_BITS = 7;

// Length symbols 257..285: the shortest length each stands for, and its
// number of extra bits.
constexpr std::array<int, 29> LENGTH_BASE{3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                          31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<int, 29> LENGTH_EXTRA{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// The order in which code-length code lengths are sent.
constexpr std::array<int, CL_SYMBOLS> CL_ORDER{16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                               11, 4,  12, 3, 13, 2, 14, 1, 15};

// Index into LENGTH_BASE of each match length from 3 to 258.
constexpr std::array<std::uint8_t, MAX_MATCH + 1> LENGTH_INDEX = [] {
  std::array<std::uint8_t, MAX_MATCH + 1> index{};
  std::size_t i = 0;
  for (int length = MIN_MATCH; length <= MAX_MATCH; ++length) {
    while (i + 1 < LENGTH_BASE.size() && LENGTH_BASE[i + 1] <= length) ++i;
    index[static_cast<std::size_t>(length)] = static_cast<std::uint8_t>(i);
  }
  return index;
}();

// Calls literal(byte) and match(length, times) for the runs in order; every
// match copies from one byte back, so a run costs one literal when its value
// differs from the byte before it, then matches of up to 258 bytes.
template <class Literal, class Match>
void for_each_token(std::span<const ByteRun> runs, Literal&& literal, Match&& match) {
  bool started = false;
  std::uint8_t previous = 0;
  for (const auto& run : runs) {
    std::size_t left = run.count;
    if (left == 0) continue;
    if (!started || previous != run.value) {
      literal(run.value);
      --left;
      previous = run.value;
      started = true;
    }
    if (left >= MAX_MATCH) {
      match(MAX_MATCH, left / MAX_MATCH);
      left %= MAX_MATCH;
    }
    if (left >= MIN_MATCH) {
      match(static_cast<int>(left), 1);
    } else {
      for (; left > 0; --left) literal(run.value);
    }
  }
}

// Unlimited Huffman code lengths of the symbols with non-zero frequency.
std::vector<std::uint8_t> huffman_lengths(std::span<const std::uint32_t> freqs) {
  using Node = std::pair<std::uint64_t, int>;  // weight, node index
  std::priority_queue<Node, std::vector<Node>, std::greater<>> queue;
  std::vector<int> parent;
  std::vector<int> leaf_node(freqs.size(), -1);
  for (std::size_t s = 0; s < freqs.size(); ++s) {
    if (freqs[s] == 0) continue;
    leaf_node[s] = static_cast<int>(parent.size());
    queue.emplace(freqs[s], static_cast<int>(parent.size()));
    parent.push_back(-1);
  }
  while (queue.size() > 1) {
    const auto [wa, a] = queue.top();
    queue.pop();
    const auto [wb, b] = queue.top();
    queue.pop();
    const int joined = static_cast<int>(parent.size());
    parent.push_back(-1);
    parent[static_cast<std::size_t>(a)] = joined;
    parent[static_cast<std::size_t>(b)] = joined;
    queue.emplace(wa + wb, joined);
  }
  std::vector<std::uint8_t> lengths(freqs.size(), 0);
  for (std::size_t s = 0; s < freqs.size(); ++s) {
    int depth = 0;
    for (int n = leaf_node[s]; n >= 0 && parent[static_cast<std::size_t>(n)] >= 0;
         n = parent[static_cast<std::size_t>(n)]) {
      ++depth;
    }
    lengths[s] = static_cast<std::uint8_t>(std::min(depth, 255));
  }
  return lengths;
}

// Codes for the lengths (RFC 1951 3.2.2), bit-reversed since deflate sends
// Huffman codes from their first bit into the low end of each byte.
std::vector<std::uint16_t> canonical_codes(std::span<const std::uint8_t> lengths) {
  std::array<int, MAX_CODE_BITS + 1> count{};
  for (const auto l : lengths) {
    if (l > 0) ++count[l];
  }
  std::array<int, MAX_CODE_BITS + 1> next{};
  int code = 0;
  for (int bits = 1; bits <= MAX_CODE_BITS; ++bits) {
    code = (code + count[static_cast<std::size_t>(bits - 1)]) << 1;
    next[static_cast<std::size_t>(bits)] = code;
  }
  std::vector<std::uint16_t> codes(lengths.size(), 0);
  for (std::size_t s = 0; s < lengths.size(); ++s) {
    const int l = lengths[s];
    if (l == 0) continue;
    const int c = next[static_cast<std::size_t>(l)]++;
    int reversed = 0;
    for (int i = 0; i < l; ++i) reversed |= ((c >> i) & 1) << (l - 1 - i);
    codes[s] = static_cast<std::uint16_t>(reversed);
  }
  return codes;
}

class BitWriter {
 public:
  // Up to 56 bits at a time.
  void put(std::uint64_t bits, int count) {
    acc_ |= bits << filled_;
    filled_ += count;
    while (filled_ >= 8) {
      out_.push_back(static_cast<char>(acc_ & 0xFF));
      acc_ >>= 8;
      filled_ -= 8;
    }
  }
  std::string finish() {
    if (filled_ > 0) out_.push_back(static_cast<char>(acc_ & 0xFF));
    acc_ = 0;
    filled_ = 0;
    return std::move(out_);
  }

 private:
  std::string out_;
  std::uint64_t acc_ = 0;
  int filled_ = 0;
};

// The code lengths of both trees as code-length symbols: 0-15 a length, 16
// repeats the last length 3-6 times, 17 and 18 give 3-10 and 11-138 zeros.
struct CodeLengthToken {
  std::uint8_t symbol;
  std::uint8_t extra;
};

std::vector<CodeLengthToken> code_length_tokens(std::span<const std::uint8_t> lengths) {
  std::vector<CodeLengthToken> out;
  for (std::size_t i = 0; i < lengths.size();) {
    const std::uint8_t l = lengths[i];
    std::size_t run = 1;
    while (i + run < lengths.size() && lengths[i + run] == l) ++run;
    i += run;
    if (l == 0) {
      for (; run >= 11; run -= std::min<std::size_t>(run, 138)) {
        out.push_back({18, static_cast<std::uint8_t>(std::min<std::size_t>(run, 138) - 11)});
      }
      if (run >= 3) {
        out.push_back({17, static_cast<std::uint8_t>(run - 3)});
        run = 0;
      }
    } else {
      out.push_back({l, 0});
      for (--run; run >= 3; run -= std::min<std::size_t>(run, 6)) {
        out.push_back({16, static_cast<std::uint8_t>(std::min<std::size_t>(run, 6) - 3)});
      }
    }
    for (; run > 0; --run) out.push_back({l, 0});
  }
  return out;
}

std::size_t used_symbols(std::span<const std::uint8_t> lengths, std::size_t at_least) {
  std::size_t n = lengths.size();
  while (n > at_least && lengths[n - 1] == 0) --n;
  return n;
}

// Adler-32 of the runs' bytes, a run at a time: n bytes of v add n·v to a
// and n·a + v·n(n+1)/2 to b.
std::uint32_t adler32_runs(std::span<const ByteRun> runs) {
  constexpr std::uint64_t MOD = 65521;
  std::uint64_t a = 1;
  std::uint64_t b = 0;
  for (const auto& run : runs) {
    const std::uint64_t n = run.count;
    const std::uint64_t v = run.value;
    // n(n+1)/2 with the halving done on whichever factor is even.
    const std::uint64_t triangle =
        n % 2 == 0 ? (n / 2 % MOD) * ((n + 1) % MOD) % MOD : (n % MOD) * ((n + 1) / 2 % MOD) % MOD;
    b = (b + n % MOD * a + v * triangle) % MOD;
    a = (a + n % MOD * v) % MOD;
  }
  return static_cast<std::uint32_t>(b << 16 | a);
}

}  // namespace

void append_run(std::vector<ByteRun>& runs, std::uint8_t value, std::size_t count) {
  if (count == 0) return;
  if (!runs.empty() && runs.back().value == value) {
    runs.back().count += count;
  } else {
    runs.push_back({value, count});
  }
}

std::vector<std::uint8_t> limited_code_lengths(std::span<const std::uint32_t> freqs, int limit) {
  std::vector<std::uint32_t> f(freqs.begin(), freqs.end());
  auto used = std::count_if(f.begin(), f.end(), [](std::uint32_t x) { return x > 0; });
  for (auto& x : f) {
    if (used >= 2) break;
    if (x == 0) {
      x = 1;
      ++used;
    }
  }
  for (;;) {
    auto lengths = huffman_lengths(f);
    if (*std::max_element(lengths.begin(), lengths.end()) <= limit) return lengths;
    // Flatter frequencies give a shallower tree; all equal gives the
    // shallowest, which any limit used here admits.
    for (auto& x : f) {
      if (x > 0) x = std::max<std::uint32_t>(1, x / 2);
    }
  }
}

std::string zlib_compress_runs(std::span<const ByteRun> runs) {
  std::vector<std::uint32_t> litlen_freq(LITLEN_SYMBOLS, 0);
  std::vector<std::uint32_t> dist_freq(DIST_SYMBOLS, 0);
  for_each_token(
      runs, [&](std::uint8_t byte) { ++litlen_freq[byte]; },
      [&](int length, std::size_t times) {
        litlen_freq[257 + LENGTH_INDEX[static_cast<std::size_t>(length)]] +=
            static_cast<std::uint32_t>(times);
        dist_freq[0] += static_cast<std::uint32_t>(times);
      });
  litlen_freq[END_OF_BLOCK] = 1;

  const auto litlen_len = limited_code_lengths(litlen_freq, MAX_CODE_BITS);
  const auto dist_len = limited_code_lengths(dist_freq, MAX_CODE_BITS);
  const auto litlen_code = canonical_codes(litlen_len);
  const auto dist_code = canonical_codes(dist_len);
  const std::size_t hlit = used_symbols(litlen_len, 257);
  const std::size_t hdist = used_symbols(dist_len, 1);

  std::vector<std::uint8_t> both(litlen_len.begin(), litlen_len.begin() + static_cast<std::ptrdiff_t>(hlit));
  both.insert(both.end(), dist_len.begin(), dist_len.begin() + static_cast<std::ptrdiff_t>(hdist));
  const auto cl_tokens = code_length_tokens(both);
  std::vector<std::uint32_t> cl_freq(CL_SYMBOLS, 0);
  for (const auto& t : cl_tokens) ++cl_freq[t.symbol];
  const auto cl_len = limited_code_lengths(cl_freq, MAX_CL_CODE_BITS);
  const auto cl_code = canonical_codes(cl_len);
  std::size_t hclen = CL_SYMBOLS;
  while (hclen > 4 && cl_len[static_cast<std::size_t>(CL_ORDER[hclen - 1])] == 0) --hclen;

  BitWriter bits;
  bits.put(1, 1);  // the final block
  bits.put(2, 2);  // dynamic Huffman codes
  bits.put(static_cast<std::uint32_t>(hlit - 257), 5);
  bits.put(static_cast<std::uint32_t>(hdist - 1), 5);
  bits.put(static_cast<std::uint32_t>(hclen - 4), 4);
  for (std::size_t i = 0; i < hclen; ++i) bits.put(cl_len[static_cast<std::size_t>(CL_ORDER[i])], 3);
  for (const auto& t : cl_tokens) {
    bits.put(cl_code[t.symbol], cl_len[t.symbol]);
    if (t.symbol == 16) bits.put(t.extra, 2);
    if (t.symbol == 17) bits.put(t.extra, 3);
    if (t.symbol == 18) bits.put(t.extra, 7);
  }
  const auto put_symbol = [&](std::size_t s) { bits.put(litlen_code[s], litlen_len[s]); };
  for_each_token(
      runs, [&](std::uint8_t byte) { put_symbol(byte); },
      [&](int length, std::size_t times) {
        // Length symbol, its extra bits and the distance (1: code 0, no
        // extra bits) as one word, at most 15 + 5 + 15 bits.
        const std::size_t i = LENGTH_INDEX[static_cast<std::size_t>(length)];
        const std::size_t symbol = 257 + i;
        std::uint64_t word = litlen_code[symbol];
        int width = litlen_len[symbol];
        word |= static_cast<std::uint64_t>(length - LENGTH_BASE[i]) << width;
        width += LENGTH_EXTRA[i];
        word |= static_cast<std::uint64_t>(dist_code[0]) << width;
        width += dist_len[0];
        for (std::size_t k = 0; k < times; ++k) bits.put(word, width);
      });
  put_symbol(END_OF_BLOCK);

  // Deflate with a 32 KiB window, no preset dictionary; 0x7801 is a multiple
  // of 31 as the header check requires.
  std::string out("\x78\x01", 2);
  out += bits.finish();
  const std::uint32_t adler = adler32_runs(runs);
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((adler >> shift) & 0xFF));
  return out;
}

}  // namespace tavel::timeline
