/*
 * Keeps the decoder thread count in a thread-local value that a DecoderThreads scope sets and
 * restores, so a thread started inside a scope does not inherit it but begins at 0, which yields
 * no ffmpeg option.
 */
#include "tavel/media/decoder_threads.hpp"

#include <algorithm>

namespace tavel::media {
namespace {

thread_local int g_threads = 0;

}  // namespace

int decoder_share(int cores, int concurrent) {
  if (concurrent <= 1 || cores <= 1) return 0;
  return std::max(1, cores / concurrent);
}

DecoderThreads::DecoderThreads(int threads) : before_(g_threads) { g_threads = std::max(0, threads); }

DecoderThreads::~DecoderThreads() { g_threads = before_; }

std::vector<std::string> decoder_thread_options() {
  if (g_threads <= 0) return {};
  return {"-threads", std::to_string(g_threads)};
}

}  // namespace tavel::media
