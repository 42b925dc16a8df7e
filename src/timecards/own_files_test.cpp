// What a stopped operation leaves in the folders goes at the next start,
// and nothing else does.
#include "timecards/own_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>

#include "db/timecards/tc_crash_run_testing.h"
#include "timecards/view_fixture_testing.h"

namespace {

class OwnFilesTest : public ::testing::Test, protected ViewFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(set_up("ownfiles"));
    g_settings.archive_file = dir + "/HOURDESK.ARK";
    g_tcdb.hooks.ask_yes_no = [] { return 'Y'; };
    ASSERT_TRUE(tc_open_database());
    ASSERT_EQ(tc_close_database(), DbStatus::Ok);
  }
  void TearDown() override { tear_down(); }
  void put(const std::string& name) {
    std::FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
    ASSERT_NE(f, nullptr) << name;
    std::fputs("left", f);
    std::fclose(f);
  }
};

TEST_F(OwnFilesTest, LeftoversOfTheProgramGoAndNothingElse) {
  const std::vector<std::string> leftovers = {
      "HOURDESK.DAT.ab12CD", "HOURDESK.NTS.000000",
      "HD_TASK.NDX.zzzzzz",  "HOURDESK.TBL.Q1w2E3",
      "TIMER.$$$.a1b2c3",    "LASTEMP.$$$.XYZxyz",
      "PACKDONE.$$$.k9k9k9", "HOURDESK.ARK.p0p0p0",
      "HD_DATE.$$$",         "HD_PROJ.$$$",
      "PACKTEMP.DAT",        "TMPNOTE.NTS",
      "HD_CUST.PCK",         "IO.NDX",
      "_TEMP_.ARK",
  };
  const std::vector<std::string> kept = {
      "HOURDESK.DAT.bak", "HOURDESK.DAT.ab12C", "HOURDESK.DAT.ab12CDE", "HOURDESK.DAT.ab-2CD",
      "NOTES.TXT",        "TIMER.$$$.a1b2c",    "XHOURDESK.DAT.ab12CD",
  };
  for (const std::string& n : leftovers) put(n);
  for (const std::string& n : kept) put(n);
  // A symlink under a temporary's name is not the program's: it stays.
  put("victim");
  std::filesystem::create_symlink("victim", dir + "/HOURDESK.NTS.linkme");

  // While a pack's renames are pending, its files are still needed.
  put("PACKDONE.$$$");
  FolderFiles before = folder_files(dir);
  EXPECT_EQ(remove_stale_temporaries(), 0);
  EXPECT_EQ(folder_files(dir), before);
  std::filesystem::remove(dir + "/PACKDONE.$$$");

  EXPECT_EQ(remove_stale_temporaries(), static_cast<int>(leftovers.size()));
  for (const std::string& n : leftovers) EXPECT_FALSE(std::filesystem::exists(dir + "/" + n)) << n;
  for (const std::string& n : kept) EXPECT_TRUE(std::filesystem::exists(dir + "/" + n)) << n;
  EXPECT_TRUE(std::filesystem::is_symlink(dir + "/HOURDESK.NTS.linkme"));
  EXPECT_TRUE(std::filesystem::exists(dir + "/HOURDESK.DAT"));
}

// Outside the DATA folder another installation may be writing: only
// leftovers older than a minute go there.
TEST_F(OwnFilesTest, LeftoversOutsideDataGoOnlyWhenOld) {
  const std::string sys = dir + "/sys";
  std::filesystem::create_directory(sys);
  g_settings.system_dir = sys + "/";
  put("sys/HOURDESK.TBL.fresh1");
  put("sys/HOURDESK.TBL.older1");
  const std::string older = sys + "/HOURDESK.TBL.older1";
  utimbuf old_times{std::time(nullptr) - 120, std::time(nullptr) - 120};
  ASSERT_EQ(::utime(older.c_str(), &old_times), 0);
  EXPECT_EQ(remove_stale_temporaries(), 1);
  EXPECT_TRUE(std::filesystem::exists(sys + "/HOURDESK.TBL.fresh1"));
  EXPECT_FALSE(std::filesystem::exists(older));
}

}  // namespace
