/*
 * Sizes the worker pool from processors, free memory and clip count, then uses file sizes as
 * weights to order the queue and divide the cores among decoders. Weights match clips by position
 * alone: heaviest_first returns a reordered queue but leaves the weights as they were, so they
 * must be reordered too before decoder_threads_by_clip gets that queue.
 */
#include "tavel/analysis/workers.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "tavel/media/decoder_threads.hpp"
#include "tavel/platform/platform.hpp"

namespace tavel::analysis {

Machine this_machine() { return {platform::cpu_count(), platform::memory_available()}; }

std::uint64_t clip_bytes(const std::filesystem::path& video) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(video, ec);
  return ec ? 0 : static_cast<std::uint64_t>(size);
}

int default_workers(const Machine& machine) {
  std::uint64_t workers = static_cast<std::uint64_t>(std::max(1, machine.cpus));
  if (machine.memory_available) {
    // Dividing before multiplying keeps the product from overflowing.
    const std::uint64_t usable = *machine.memory_available / 100 * MEMORY_USE_PERCENT;
    // The min stops the unsigned subtraction from wrapping when little memory is free. With 4 GiB
    // available, about 3008 MiB remain here, which fits 5 workers.
    const std::uint64_t for_workers = usable - std::min(usable, BASE_MEMORY_BYTES);
    workers = std::min(workers, for_workers / WORKER_MEMORY_BYTES);
  }
  return static_cast<int>(std::max<std::uint64_t>(1, workers));
}

int pool_workers(std::optional<int> asked, const Machine& machine, std::size_t clips) {
  const int wanted = asked ? *asked : default_workers(machine);
  // A negative request becomes 0 before the unsigned conversion, which would otherwise turn it
  // into a huge number and start a worker per clip.
  return static_cast<int>(std::max<std::size_t>(1, std::min<std::size_t>(std::max(0, wanted), clips)));
}

std::vector<ClipJob> heaviest_first(std::vector<ClipJob> queue, const std::vector<std::uint64_t>& weights) {
  std::vector<std::size_t> order(queue.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&weights](std::size_t a, std::size_t b) { return weights[a] > weights[b]; });
  std::vector<ClipJob> sorted;
  sorted.reserve(queue.size());
  for (std::size_t i : order) sorted.push_back(std::move(queue[i]));
  return sorted;
}

int clip_decoder_threads(int cores, int workers, std::uint64_t weight, std::uint64_t total) {
  const int equal = media::decoder_share(cores, workers);
  // A zero total would divide by zero below.
  if (equal == 0 || total == 0) return equal;
  // cores * weight / total rounded up, without overflow for any file size.
  const auto by_weight = static_cast<int>(
      std::min<long double>(cores, std::ceil(static_cast<long double>(cores) * weight / total)));
  // With 8 cores, a clip of weight 60 in 100 gets ceil(4.8) = 5 threads unless its equal share is
  // larger.
  const int threads = std::max(equal, by_weight);
  return threads >= cores ? 0 : threads;
}

std::map<std::string, int> decoder_threads_by_clip(const std::vector<ClipJob>& queue,
                                                   const std::vector<std::uint64_t>& weights, int cores,
                                                   int workers) {
  const std::uint64_t total = std::accumulate(weights.begin(), weights.end(), std::uint64_t{0});
  std::map<std::string, int> threads;
  for (std::size_t i = 0; i < queue.size(); ++i)
    threads[queue[i].clip] = clip_decoder_threads(cores, workers, weights[i], total);
  return threads;
}

}  // namespace tavel::analysis
