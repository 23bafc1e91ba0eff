// A zlib stream of bytes given as runs of one value, compressed without ever
// laying the bytes out: each run becomes literals and back-references to the
// byte before, in one block whose Huffman codes fit what the runs use. Made
// for images that are mostly long runs (band images), where it reaches
// deflate's best ratio at a cost that grows with the number of runs, not of
// bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tavel::timeline {

struct ByteRun {
  std::uint8_t value = 0;
  std::size_t count = 0;
};

// Appends `count` bytes of `value` to `runs`, extending the last run when it
// holds the same value.
void append_run(std::vector<ByteRun>& runs, std::uint8_t value, std::size_t count);

// The zlib stream (RFC 1950 around one RFC 1951 block) of the runs' bytes in
// order.
std::string zlib_compress_runs(std::span<const ByteRun> runs);

// Code lengths of a prefix code for symbols of the given frequencies, none
// longer than `limit` bits: 0 for unused symbols, and at least two symbols
// coded so that the code is complete.
std::vector<std::uint8_t> limited_code_lengths(std::span<const std::uint32_t> freqs, int limit);

}  // namespace tavel::timeline
