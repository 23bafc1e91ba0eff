// How many threads ffmpeg's video decoders may use. When several clips are
// analysed side by side, the workers already keep the cores busy; a decoder's
// own threads beyond its share of them only add switching and waiting, which
// costs CPU time and, on a full machine, wall time too. A worker thread holds
// its share in a DecoderThreads scope and the reads it starts pass it on.
// Decoders give the same frames, bit for bit, on any number of threads.
#pragma once

#include <string>
#include <vector>

namespace tavel::media {

// Each of `concurrent` decodes' share of `cores`, at least 1; 0 (ffmpeg
// chooses) when one decode may have them all.
int decoder_share(int cores, int concurrent);

// Reads started from the calling thread while this is alive give their video
// decoders `threads` threads (0: ffmpeg chooses). Scopes nest; each restores
// what was before it.
class DecoderThreads {
 public:
  explicit DecoderThreads(int threads);
  ~DecoderThreads();
  DecoderThreads(const DecoderThreads&) = delete;
  DecoderThreads& operator=(const DecoderThreads&) = delete;

 private:
  int before_;
};

// The ffmpeg input options that give the next input's decoder the calling
// thread's share: {"-threads", "N"}, or nothing outside a scope.
std::vector<std::string> decoder_thread_options();

}  // namespace tavel::media
