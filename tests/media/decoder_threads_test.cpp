/*
 * Checks how cores are shared out among decodes running at once, and how the share reaches ffmpeg
 * as a "-threads" option. A DecoderThreads object sets the count for its scope and its thread, and
 * decoder_thread_options reads it back.
 */
#include "tavel/media/decoder_threads.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using tavel::media::decoder_share;
using tavel::media::decoder_thread_options;
using tavel::media::DecoderThreads;

// The share is the whole quotient, raised to 1: 8 cores for 3 decodes give 2, and 2 cores for 4
// give 1. A share of 0 means that no count is imposed.
TEST(DecoderShare, SplitsTheCoresAmongTheDecodesAtOnce) {
  struct Case {
    int cores, concurrent, share;
  };
  const Case cases[] = {
      {8, 1, 0},                                   // one decode alone: ffmpeg's own choice
      {8, 0, 0},                                   // nothing to analyse
      {1, 4, 0},                                   // one core: nothing to split
      {8, 4, 2}, {8, 3, 2}, {2, 2, 1}, {2, 4, 1},  // more workers than cores: one thread each, never none
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decoder_share(c.cores, c.concurrent), c.share)
        << c.cores << " cores, " << c.concurrent << " at once";
  }
}

TEST(DecoderThreads, ScopesNestAndStayOnTheirThread) {
  const std::vector<std::string> none;
  EXPECT_EQ(decoder_thread_options(), none);
  {
    const DecoderThreads outer(2);
    EXPECT_EQ(decoder_thread_options(), (std::vector<std::string>{"-threads", "2"}));
    {
      // A count of 0 yields no option at all, even inside a scope that set 2, and the outer value
      // returns when this scope ends.
      const DecoderThreads inner(0);
      EXPECT_EQ(decoder_thread_options(), none);
    }
    EXPECT_EQ(decoder_thread_options(), (std::vector<std::string>{"-threads", "2"}));
    // Starts with a value the function does not return, so an empty list afterwards proves that
    // the thread has written it.
    std::vector<std::string> elsewhere = {"unset"};
    std::thread([&elsewhere] { elsewhere = decoder_thread_options(); }).join();
    EXPECT_EQ(elsewhere, none);
  }
  EXPECT_EQ(decoder_thread_options(), none);
}

}  // namespace
