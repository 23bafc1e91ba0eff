#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tavel/platform/platform.hpp"
#include "support/testing.hpp"

namespace {

namespace fs = std::filesystem;
using tavel::platform::memory_available_under;

constexpr std::uint64_t MB = 1ull << 20;

using tavel::testing::write_file;

const std::string MEMINFO_8G =
    "MemTotal:       16000000 kB\nMemFree:          765944 kB\nMemAvailable:    8192000 kB\nBuffers: 1 kB\n";

TEST(MemoryAvailable, TheMachinesEstimateWithoutAControlGroup) {
  const tavel::testing::TempDir root;
  write_file(root.path() / "proc/meminfo", MEMINFO_8G);
  EXPECT_EQ(memory_available_under(root.path()), 8192000 * 1024ull);
  write_file(root.path() / "proc/meminfo",
             "MemTotal: 16000000 kB\nMemFree: 100 kB\n");  // a kernel too old to say
  EXPECT_EQ(memory_available_under(root.path()), std::nullopt);
  EXPECT_EQ(memory_available_under(root.path() / "nowhere"), std::nullopt);
}

TEST(MemoryAvailable, TheLeastHeadroomOfTheCgroupV2GroupAndItsParents) {
  const tavel::testing::TempDir root;
  write_file(root.path() / "proc/meminfo", MEMINFO_8G);
  write_file(root.path() / "proc/self/cgroup", "0::/user.slice/job.scope\n");
  const fs::path mount = root.path() / "sys/fs/cgroup";
  write_file(mount / "cgroup.controllers", "cpu memory pids\n");
  const fs::path job = mount / "user.slice/job.scope";
  // The job: 2 GB, 1.5 GB held of which 256 MB inactive file cache.
  write_file(job / "memory.max", std::to_string(2048 * MB) + "\n");
  write_file(job / "memory.current", std::to_string(1536 * MB) + "\n");
  write_file(job / "memory.stat",
             "anon 1\nfile 2\nactive_file 3\ninactive_file " + std::to_string(256 * MB) + "\n");
  write_file(mount / "user.slice/memory.max", "max\n");
  EXPECT_EQ(memory_available_under(root.path()), 768 * MB);

  // A tighter parent wins; a group holding more than its limit leaves nothing.
  write_file(mount / "user.slice/memory.max", std::to_string(4096 * MB) + "\n");
  write_file(mount / "user.slice/memory.current", std::to_string(3900 * MB) + "\n");
  EXPECT_EQ(memory_available_under(root.path()), 196 * MB);
  write_file(job / "memory.current", std::to_string(4096 * MB) + "\n");
  EXPECT_EQ(memory_available_under(root.path()), 0u);
}

TEST(MemoryAvailable, CgroupV1AndAContainerThatSeesItsGroupAsTheRoot) {
  const tavel::testing::TempDir root;
  write_file(root.path() / "proc/meminfo", MEMINFO_8G);
  // v1 beside the unified hierarchy, which holds no memory controller here.
  write_file(root.path() / "proc/self/cgroup", "9:name=systemd:/\n4:cpu,memory:/docker/abc\n0::/\n");
  write_file(root.path() / "sys/fs/cgroup/unified/cgroup.controllers", "");
  const fs::path mount = root.path() / "sys/fs/cgroup/memory";
  // The group's folder is not there: the container's own group is the mount.
  write_file(mount / "memory.limit_in_bytes", std::to_string(1024 * MB) + "\n");
  write_file(mount / "memory.usage_in_bytes", std::to_string(700 * MB) + "\n");
  write_file(mount / "memory.stat",
             "cache 5\ninactive_file 1\ntotal_inactive_file " + std::to_string(100 * MB) + "\n");
  EXPECT_EQ(memory_available_under(root.path()), 424 * MB);

  // v1's "no limit" bounds nothing: the machine's estimate stands.
  write_file(mount / "memory.limit_in_bytes", "9223372036854771712\n");
  EXPECT_EQ(memory_available_under(root.path()), 8192000 * 1024ull);
}

TEST(MemoryAvailable, ThisMachineSaysSomething) {
  const auto bytes = tavel::platform::memory_available();
  ASSERT_TRUE(bytes.has_value()) << "Linux has had MemAvailable since 3.14";
  EXPECT_GT(*bytes, 0u);
}

}  // namespace
