// How many clips the analysis runs side by side on the machine it runs on,
// in which order they start, and how their video decoders share the
// processors. The rules are pure; this_machine() reads the machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tavel/analysis/plan.hpp"

namespace tavel::analysis {

// What one clip under way may hold at its peak, its ffmpeg child's included:
// the program's buffers of the clip's sound (the 48 kHz read, the 8 kHz sync
// reads) and the child decoding its picture. Measured at about 90 MB for the
// 1080p takes of 30 to 90 s of the benchmark shoot and 450 MB for a 20-minute
// 1080p take placed by its sound alone (whose whole sound the correlation
// holds); set with room for longer takes and larger pictures.
inline constexpr std::uint64_t WORKER_MEMORY_BYTES = 512ull << 20;
// The program itself, whatever the number of workers.
inline constexpr std::uint64_t BASE_MEMORY_BYTES = 64ull << 20;
// Of the memory available, the share the workers plan on; the rest is left
// for the system and the other programs' growth.
inline constexpr std::uint64_t MEMORY_USE_PERCENT = 75;

// What the default depends on.
struct Machine {
  int cpus = 1;                                   // processors the process may use
  std::optional<std::uint64_t> memory_available;  // bytes; nothing: unknown, no bound
};

// The processors and memory of this process (platform layer).
Machine this_machine();

// One worker per processor, as many as fit in MEMORY_USE_PERCENT of the
// memory available (less the program's own BASE_MEMORY_BYTES) at
// WORKER_MEMORY_BYTES each, never below 1.
int default_workers(const Machine& machine);

// The pool for `clips` clips: `asked` (--workers), else the default; no more
// than the clips, never below 1.
int pool_workers(std::optional<int> asked, const Machine& machine, std::size_t clips);

// A clip's weight: the size of its file, which is what its decoders read (0
// when it cannot be read).
std::uint64_t clip_bytes(const std::filesystem::path& video);

// The queue in the order the clips start, heaviest first (equal weights keep
// their order): a long take starts while the others still keep the other
// workers busy instead of running alone at the end.
std::vector<ClipJob> heaviest_first(std::vector<ClipJob> queue, const std::vector<std::uint64_t>& weights);

// Threads for the video decoders of a clip of `weight` in a run of `total`
// weight on `cores` processors with `workers` clips at once: its equal share
// of the cores (media::decoder_share), or, for a clip that makes up more of
// the work than that (a long take, or fewer clips than processors), its part
// of the cores by weight, rounded up: such a clip runs on after the others
// have finished, with their cores. 0 (ffmpeg chooses) when that is all.
int clip_decoder_threads(int cores, int workers, std::uint64_t weight, std::uint64_t total);

// clip_decoder_threads of every clip of `queue` (weights in queue order), by clip.
std::map<std::string, int> decoder_threads_by_clip(const std::vector<ClipJob>& queue,
                                                   const std::vector<std::uint64_t>& weights, int cores,
                                                   int workers);

}  // namespace tavel::analysis
