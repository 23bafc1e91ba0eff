/*
 * Checks that KeepAwake takes one hold through the acquire function it is given and lets it go on
 * stop(), on destruction or when the outermost AwakeScope ends. The fake counts holds ever granted
 * in taken() and holds still open in held(), so the two together tell a hold that was kept from
 * one released and taken again.
 */
#include "tavel/app/awake.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include "awake_fake.hpp"

namespace {

using tavel::app::AwakeScope;
using tavel::app::KeepAwake;
using tavel::testing::FakeInhibitors;

TEST(KeepAwake, NestedScopesTakeOneHoldAndTheOuterKeepsIt) {
  FakeInhibitors fake;
  KeepAwake awake(fake.acquire());
  {
    AwakeScope outer(awake);
    EXPECT_TRUE(outer.began());
    {
      AwakeScope inner(awake);
      EXPECT_FALSE(inner.began());
      EXPECT_EQ(fake.taken(), 1);
    }
    // The inner scope's end must not wake the machine's sleep timer early.
    EXPECT_TRUE(awake.active());
    EXPECT_EQ(fake.held(), 1);
  }
  EXPECT_FALSE(awake.active());
  EXPECT_EQ(fake.held(), 0);
  EXPECT_EQ(fake.taken(), 1);
}

TEST(KeepAwake, StartStopAndRestart) {
  FakeInhibitors fake;
  KeepAwake awake(fake.acquire());
  EXPECT_TRUE(awake.start());
  EXPECT_FALSE(awake.start());
  awake.stop();
  awake.stop();  // harmless
  EXPECT_EQ(fake.held(), 0);
  EXPECT_TRUE(awake.start());
  EXPECT_EQ(fake.taken(), 2);
  EXPECT_EQ(fake.held(), 1);
}

TEST(KeepAwake, ReleasedWhenDestroyed) {
  FakeInhibitors fake;
  {
    KeepAwake awake(fake.acquire());
    awake.start();
    EXPECT_EQ(fake.held(), 1);
  }
  EXPECT_EQ(fake.held(), 0);
}

TEST(KeepAwake, NoServiceMeansCarryOnWithout) {
  for (const bool throws : {false, true}) {
    // An acquire function can fail by returning nothing or by throwing. start() must turn both
    // into false, and a scope must not claim a hold it never got.
    KeepAwake awake([throws](std::string_view) -> std::optional<tavel::platform::IdleInhibitor> {
      if (throws) throw std::runtime_error("no bus");
      return std::nullopt;
    });
    EXPECT_FALSE(awake.start());
    EXPECT_FALSE(awake.active());
    AwakeScope scope(awake);
    EXPECT_FALSE(scope.began());
  }
}

}  // namespace
