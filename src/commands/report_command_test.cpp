// `hourdesk report --format text` against the report screen itself: the
// same criteria typed on the screen and given as options write the same
// disk file, byte for byte.
#include <gtest/gtest.h>

#include <filesystem>

#include "commands/commands.h"
#include "db/timecards/tc_crash_run_testing.h"
#include "reports/report_fixture_testing.h"
#include "reports/report_screen.h"
#include "timecards/own_files.h"
#include "timecards/own_files_testing.h"

namespace {

class ReportCommandTest : public ::testing::Test, protected ReportFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(set_up("rptcommand"));
    reset_report_screen();
    old_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir);  // the screen's work indexes and file go here
    ASSERT_NE(card(3, "20261201", 1, 90, "first\fsecond line"), 0);
    ASSERT_NE(card(3, "20261202", 2, 45), 0);
    ASSERT_NE(card(5, "20261203", 1, 30, "Lee's note"), 0);
    ASSERT_NE(card(5, "20261215", 2, 200), 0);
    ASSERT_EQ(tc_commit_save(), DbStatus::Ok);
    ASSERT_EQ(save_tables(), 1);
    std::FILE* f = std::fopen((dir + "/HOURDESK.INI").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::string ini = "DATA=" + dir + "/\r\nSYSTEM=" + dir + "/\r\n";
    std::fwrite(ini.data(), 1, ini.size(), f);
    std::fclose(f);
  }
  void TearDown() override {
    std::filesystem::current_path(old_dir_);
    tear_down();
  }

  // The report screen's disk file for the typed form keys.
  std::string screen_report(std::vector<int> form) {
    reset_report_screen();
    std::filesystem::remove(dir + "/r.txt");
    form.push_back('D');
    for (char ch : std::string("r.txt")) form.push_back(ch);
    for (int k : {int{kKeyEnter}, int{'x'}, int{kKeyEsc}, int{kKeyEsc}}) form.push_back(k);
    term.keys.assign(form.begin(), form.end());
    EXPECT_EQ(run_reports(), 1);
    return read_file_bytes(dir + "/r.txt");
  }

  std::string command_report(std::vector<std::string> options) {
    (void)tc_close_database();
    std::vector<std::string> args = {"report", "--config", dir + "/HOURDESK.INI", "-o", dir + "/command.txt"};
    args.insert(args.end(), options.begin(), options.end());
    CommandIo io;
    EXPECT_EQ(run_command(args, io), 0) << io.err;
    return read_file_bytes(dir + "/command.txt");
  }

  std::filesystem::path old_dir_;
};

TEST_F(ReportCommandTest, TextIsTheReportScreensDiskFile) {
  struct Case {
    std::vector<int> form;             // keys of the REPORT SCREEN up to F2
    std::vector<std::string> options;  // the same report as options
  };
  const Case cases[] = {
      // Employees and clients, percents.
      {{kKeyTab, kKeyTab, kKeyRight, kKeyRight, kKeyEnter, kKeyRight, kKeyRight, kKeyRight, kKeyEnter, kKeyTab, kKeyTab,
        kKeyTab, kKeyTab, 'Y', kKeyF2},
       {"--by", "employee,client", "--percent"}},
      // A date range, clients, minutes, notes.
      {{'1',     '2',     '/',     '0',     '2',       '/',       '2',     '6',       kKeyTab,   '1',       '2',
        '/',     '1',     '5',     '/',     '2',       '6',       kKeyTab, kKeyRight, kKeyRight, kKeyRight, kKeyEnter,
        kKeyTab, kKeyTab, kKeyTab, kKeyTab, kKeyRight, kKeyEnter, kKeyTab, 'Y',       kKeyF2},
       {"--from", "2026-12-02", "--to", "12/15/26", "--by", "client", "--times", "mins", "--notes"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options[1]);
    if (!g_tcdb.tc_table) {
      g_tcdb.hooks.ask_yes_no = [] { return int{'N'}; };
      ASSERT_TRUE(tc_open_database());
    }
    std::string screen = screen_report(c.form);
    ASSERT_FALSE(screen.empty());
    EXPECT_EQ(command_report(c.options), screen);
  }
}

// -o writes the report as it is made, in as many pieces as it comes in,
// and replaces the file only with a whole report: a report that finds
// nothing leaves the file that was there as it was. No temporary file is
// left beside it either way.
TEST_F(ReportCommandTest, OutputFileIsReplacedOnlyByTheWholeReport) {
  (void)tc_close_database();
  const std::string config = dir + "/HOURDESK.INI";
  const std::string out = dir + "/out/report.csv";
  std::filesystem::create_directory(dir + "/out");
  struct Case {
    const char* what;
    std::vector<std::string> options;
    int status;
  } cases[] = {
      {"cards and notes", {"--by", "employee,client", "--notes", "--format", "csv"}, 0},
      {"page text", {"--by", "client", "--notes"}, 0},
      {"nothing in the range", {"--from", "2030-01-01", "--format", "csv"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::FILE* f = std::fopen(out.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      std::fputs("the old file\n", f);
      std::fclose(f);
    }
    std::vector<std::string> args = {"report", "--config", config};
    args.insert(args.end(), c.options.begin(), c.options.end());
    CommandIo whole;
    ASSERT_EQ(run_command(args, whole), c.status) << whole.err;
    args.insert(args.end(), {"-o", out});
    CommandIo io;
    io.chunk = 16;  // many pieces
    ASSERT_EQ(run_command(args, io), c.status) << io.err;
    EXPECT_EQ(io.out, "");
    EXPECT_EQ(io.err, whole.err);
    const std::string got = read_file_bytes(out);
    if (c.status != 0)
      EXPECT_EQ(got, "the old file\n");
    else if (c.options.back() == "csv")
      EXPECT_EQ(got, whole.out);  // csv is the same bytes in a file and on standard output
    else
      EXPECT_NE(got.find(" --- End of report ---\r\n\f"), std::string::npos) << got;
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir + "/out"))
      names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"report.csv"});
  }
}

// -o never names one of the program's files, under any name or link: the
// one message, status 1, every file as it was. A link to the user's own
// file is written through.
TEST_F(ReportCommandTest, OutputIsNeverAProgramFile) {
  (void)tc_close_database();
  ASSERT_TRUE(make_own_files(dir));
  const FolderFiles before = folder_files(dir);
  for (const std::string& name : kOwnFileTargets) {
    SCOPED_TRACE(name);
    CommandIo io;
    EXPECT_EQ(run_command({"report", "--config", dir + "/HOURDESK.INI", "-o", dir + "/" + name}, io), 1);
    EXPECT_NE(io.err.find(kOwnFileRefusal), std::string::npos) << io.err;
    EXPECT_EQ(changed_files(before, folder_files(dir)), "");
  }
  std::filesystem::remove(dir + "/HOURDESK.JNL");  // a journal would stop the report
  std::filesystem::create_symlink("mine.txt", dir + "/to-mine");
  CommandIo io;
  EXPECT_EQ(run_command({"report", "--config", dir + "/HOURDESK.INI", "-o", dir + "/to-mine"}, io), 0) << io.err;
  EXPECT_NE(read_file_bytes(dir + "/mine.txt").find("End of report"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_symlink(dir + "/to-mine"));
}

}  // namespace
