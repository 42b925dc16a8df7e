/*
 * Tests the path layer against real files in a temporary directory. The fixture clears the drive
 * folders and makes that directory current, so relative paths and drive folders created by the
 * code land inside it. The tests go from pure text conversion to lookup, writing and deletion.
 * Several need a case-sensitive file system, because they create names that differ only in case.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/temp_dir_testing.h"

namespace {

// Each test runs in a fresh temporary directory.
class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The drive folders are global state, so they are cleared before and after each test; an entry
    // left behind would change the next test's paths.
    reset_paths();
    dir_ = make_temp_dir("hdpath");
    ASSERT_FALSE(dir_.empty());
    ASSERT_NE(getcwd(old_cwd_, sizeof old_cwd_), nullptr);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void TearDown() override {
    reset_paths();
    // Leave the directory before it is removed, so that the process does not stay in a deleted
    // one.
    EXPECT_EQ(chdir(old_cwd_), 0);
    std::filesystem::remove_all(dir_);
  }
  // Returns void because ASSERT_NE can only be used in a function without a result.
  static void touch(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fclose(f);
  }
  // Asks for the exact name, without the case matching under test, so the tests can tell "A" from
  // "a".
  static bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
  }
  std::string dir_;
  char old_cwd_[4096];
};

TEST_F(PathsTest, DosPathsBecomeHostPaths) {
  set_drive_folder('a', "/media/usb");
  set_drive_folder('D', "/srv/d\\");
  set_drive_folder('R', "/");
  struct Case {
    const char* dos;
    const char* host;
  };
  // C has no folder set and falls back to a folder "C". D shows the trailing backslash of its
  // setting dropped, and R that a root folder does not give a double slash.
  const Case cases[] = {
      {"HOURDESK.DAT", "HOURDESK.DAT"},
      {"C:\\HD\\HOURDESK.DAT", "C/HD/HOURDESK.DAT"},
      {"c:hd\\x", "C/hd/x"},
      {"C:", "C"},
      {"A:XFER.DAT", "/media/usb/XFER.DAT"},
      {"a:\\XFER.DAT", "/media/usb/XFER.DAT"},
      {"D:\\BAK\\", "/srv/d/BAK"},
      {"R:\\etc", "/etc"},
      {"/srv/hours/\\HOURDESK.TBL", "/srv/hours/HOURDESK.TBL"},
      {"\\HOURDESK.TBL", "/HOURDESK.TBL"},
      {"data\\\\sub//f", "data/sub/f"},
      {"1:X", "1:X"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(host_path(c.dos), c.host) << c.dos;
}

TEST_F(PathsTest, ExistingFilesAreFoundUnderAnyCase) {
  ASSERT_EQ(mkdir("Data", 0777), 0);
  touch("Data/hourdesk.dat");
  touch("HOURDESK.TBL");
  touch("hourdesk.tbl");
  EXPECT_EQ(find_existing("DATA\\HOURDESK.DAT"), "Data/hourdesk.dat");
  EXPECT_EQ(find_existing("HOURDESK.TBL"), "HOURDESK.TBL");  // the exact name first
  // 'H' sorts before 'h' in byte order, so the upper-case file wins.
  EXPECT_EQ(find_existing("HourDesk.Tbl"), "HOURDESK.TBL");  // else the first in name order
  EXPECT_EQ(find_existing(dir_ + "/data/HOURDESK.dat"), dir_ + "/Data/hourdesk.dat");
  EXPECT_TRUE(path_exists("data\\hourdesk.DAT"));
  EXPECT_FALSE(path_exists("DATA\\HOURDESK.NTS"));
  // The folder does exist as "Data", but a failed lookup returns the whole path as it was asked
  // for.
  EXPECT_EQ(find_existing("DATA\\HOURDESK.NTS"), "DATA/HOURDESK.NTS");
}

TEST_F(PathsTest, WritesReuseAFileUnderAnyCaseAndCreateDriveFolders) {
  ASSERT_EQ(mkdir("data", 0777), 0);
  touch("data/hourdesk.tbl");
  EXPECT_EQ(path_for_write("DATA\\HOURDESK.TBL"), "data/hourdesk.tbl");
  // The folder takes its name on disk while the new file keeps the name given.
  EXPECT_EQ(path_for_write("DATA\\HOURDESK.NTS"), "data/HOURDESK.NTS");
  EXPECT_FALSE(exists("A"));
  // This call creates the folder "A" but not the file, which is left to the caller.
  EXPECT_EQ(path_for_write("A:XFER.DAT"), "A/XFER.DAT");
  EXPECT_TRUE(exists("A"));
  // A drive with a folder line is never created.
  set_drive_folder('B', dir_ + "/nowhere");
  EXPECT_EQ(path_for_write("B:XFER.DAT"), dir_ + "/nowhere/XFER.DAT");
  EXPECT_FALSE(exists(dir_ + "/nowhere"));
  // An existing lower-case drive folder is used rather than a second one.
  ASSERT_EQ(mkdir("c", 0777), 0);
  // Were the lookup of the drive folder case-sensitive, a "C" would appear beside "c".
  EXPECT_EQ(path_for_write("C:\\HOURDESK.ARK"), "c/HOURDESK.ARK");
  EXPECT_FALSE(exists("C"));
}

TEST_F(PathsTest, RemoveTakesEveryLetterCase) {
  ASSERT_EQ(mkdir("Data", 0777), 0);
  touch("Data/TIMER.$$$");
  touch("Data/timer.$$$");
  touch("Data/Timer.$$$");
  touch("Data/TIMER.BAK");
  EXPECT_TRUE(remove_every_case("DATA\\TIMER.$$$"));
  EXPECT_FALSE(exists("Data/TIMER.$$$"));
  EXPECT_FALSE(exists("Data/timer.$$$"));
  EXPECT_FALSE(exists("Data/Timer.$$$"));
  // Only the whole name counts; the same stem with another extension stays.
  EXPECT_TRUE(exists("Data/TIMER.BAK"));
  EXPECT_TRUE(remove_every_case("DATA\\TIMER.$$$"));  // nothing left: still true
  EXPECT_TRUE(remove_every_case("NOFOLDER\\X"));
  touch("lastemp.$$$");
  EXPECT_TRUE(remove_every_case("LASTEMP.$$$"));
  EXPECT_FALSE(exists("lastemp.$$$"));
  ASSERT_EQ(mkdir("HD_DATE.NDX", 0777), 0);  // a folder is never removed
  // The folder is matched despite the different case, and since it remains the result must be
  // false.
  EXPECT_FALSE(remove_every_case("hd_date.ndx"));
}

}  // namespace
