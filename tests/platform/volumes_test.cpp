/*
 * Checks how mount table text becomes Mount records, how a path is matched to one of them, and how
 * the UUID of a volume is found. The same fixed text is parsed for the first two tests, and the
 * second passes the records on to mount_holding. The UUID test builds its own folder of links, and
 * the last test asks about the machine it runs on.
 */
#include <gtest/gtest.h>

#include "support/testing.hpp"
#include "tavel/platform/platform.hpp"

namespace {

namespace fs = std::filesystem;
using tavel::platform::Mount;
using tavel::platform::mount_holding;
using tavel::platform::parse_mountinfo;

// Lines as the kernel writes them: optional fields before "-", octal escapes
// for blanks, a stacked mount, and damaged lines that must be skipped.
constexpr const char* MOUNTINFO =
    "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
    "40 22 0:35 / /proc rw,nosuid - proc proc rw\n"
    "88 22 8:17 / /media/u/SSD\\040Shoot rw,nosuid,nodev shared:300 master:1 - exfat /dev/sdb1 rw\n"
    "89 22 8:33 / /media/u/SSD rw - vfat /dev/sdc1 rw\n"
    "90 22 0:50 /sub /mnt/b rw - btrfs /dev/mapper/vg-data rw\n"
    "91 22 0:51 / /mnt/b rw - tmpfs tmpfs rw\n"
    "garbage line\n"
    "92 22 x:y / /bad rw - ext4 /dev/x rw\n"
    "93 22 8:1 / /no-dash rw ext4 /dev/x rw\n";

TEST(Mountinfo, ParsesFieldsAndUndoesEscapes) {
  const auto mounts = parse_mountinfo(MOUNTINFO);
  // Nine lines go in and six come out: the garbage line, the device number x:y and the line
  // without a dash are dropped. The assertion guards the indexing below.
  ASSERT_EQ(mounts.size(), 6u);
  EXPECT_EQ(mounts[0].mount_point, "/");
  EXPECT_EQ(mounts[0].source, "/dev/nvme0n1p2");
  EXPECT_EQ(mounts[0].major, 259u);
  EXPECT_EQ(mounts[0].minor, 2u);
  EXPECT_EQ(mounts[2].mount_point, "/media/u/SSD Shoot");
  // This line has two optional fields before the dash and the btrfs line has none, so type and
  // source must be located from the dash, not by a fixed column.
  EXPECT_EQ(mounts[2].fs_type, "exfat");
  EXPECT_EQ(mounts[2].source, "/dev/sdb1");
  EXPECT_EQ(mounts[4].source, "/dev/mapper/vg-data");
}

TEST(Mountinfo, TheLongestHoldingMountPointWins) {
  const auto mounts = parse_mountinfo(MOUNTINFO);
  struct Case {
    const char* path;
    const char* mount_point;
    const char* source;
  };
  // A mount point holds itself as well as what lies below it. Two records tie for /mnt/b, and the
  // later one, tmpfs, is expected.
  const Case cases[] = {
      {"/media/u/SSD Shoot/案件/rushes", "/media/u/SSD Shoot", "/dev/sdb1"},
      {"/media/u/SSD Shoot", "/media/u/SSD Shoot", "/dev/sdb1"},
      {"/media/u/SSD/x", "/media/u/SSD", "/dev/sdc1"},
      {"/media/u/SSDX/x", "/", "/dev/nvme0n1p2"},  // whole components only
      {"/mnt/b/c", "/mnt/b", "tmpfs"},             // the mount on top hides the one below
      {"/home/u", "/", "/dev/nvme0n1p2"},
  };
  for (const auto& c : cases) {
    const auto m = mount_holding(mounts, c.path);
    ASSERT_TRUE(m.has_value()) << c.path;
    EXPECT_EQ(m->mount_point, c.mount_point) << c.path;
    EXPECT_EQ(m->source, c.source) << c.path;
  }
  // Without records there is no answer; the root is not assumed.
  EXPECT_FALSE(mount_holding({}, "/x").has_value());
}

TEST(Mountinfo, UuidComesFromTheLinkToTheSameDevice) {
  tavel::testing::TempDir dir;
  // Ordinary empty files take the place of device nodes, so the test needs no real disk.
  tavel::testing::write_file(dir / "dev" / "sdb1", "");
  tavel::testing::write_file(dir / "dev" / "sdc1", "");
  fs::create_directories(dir / "by-uuid");
  // The relative target resolves from the by-uuid folder, here to dev/sdc1 in the scratch folder.
  fs::create_symlink("../dev/sdc1", dir / "by-uuid" / "1111-2222");
  fs::create_symlink("../dev/sdb1", dir / "by-uuid" / "5E2A-91C3");
  // A dangling link must be passed over without ending the search.
  fs::create_symlink("../dev/gone", dir / "by-uuid" / "dead-link");
  Mount m;
  m.mount_point = "/media/u/SSD";
  m.source = (dir / "dev" / "sdb1").string();
  EXPECT_EQ(tavel::platform::uuid_of_mount(m, dir / "by-uuid"), "5E2A-91C3");
  // A source that is no device path has no link, so the UUID is empty.
  m.source = "tmpfs";
  EXPECT_EQ(tavel::platform::uuid_of_mount(m, dir / "by-uuid"), "");
  m.source = (dir / "dev" / "sdb1").string();
  EXPECT_EQ(tavel::platform::uuid_of_mount(m, dir / "no-such-dir"), "");
}

TEST(VolumeOf, NamesTheMountOfAnExistingPathAndNothingForAMissingOne) {
  tavel::testing::TempDir dir;
  const auto v = tavel::platform::volume_of(dir.path());
  // The UUID is left unchecked because the temp folder may lie on a file system without one, such
  // as tmpfs.
  EXPECT_FALSE(v.name.empty());
  const auto missing = tavel::platform::volume_of(dir / "does-not-exist");
  EXPECT_EQ(missing.name, "");
  EXPECT_EQ(missing.uuid, "");
}

}  // namespace
