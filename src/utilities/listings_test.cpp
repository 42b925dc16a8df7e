// The dump's three layouts line for line, its dialogue to a file with a
// user who sees only their own cards, and the FILES and PEOPLE listings.
#include <gtest/gtest.h>
#include <utime.h>

#include <ctime>
#include <filesystem>

#include "db/timecards/tc_crash_run_testing.h"
#include "screen/console.h"
#include "timecards/own_files.h"
#include "timecards/own_files_testing.h"
#include "utilities/dump.h"
#include "utilities/info.h"
#include "utilities/utilities_fixture_testing.h"

namespace {

struct StringSink : DumpSink {
  std::string text;
  bool write(const std::string& t) override {
    text += t;
    return true;
  }
};

class ListingsTest : public UtilitiesFixture {
 protected:
  ListingsTest() : UtilitiesFixture("list") {}
  void SetUp() override {
    UtilitiesFixture::SetUp();
    // Bob's card first in the table, with a note on lines 0 and 2.
    clear_note_lines();
    set_note_line(0, "Met Bob");
    set_note_line(2, "  third line ");
    std::string memo;
    ASSERT_TRUE(write_note_ref(memo));
    ASSERT_GT(add_card(8, "20261203", 2, 1, 3, 90, memo), 0);
    ASSERT_GT(add_card(7, "20261201", 1, 2, 3, 75), 0);
    Timecard exported = record(2);
    exported.export_flag = 1;
    ASSERT_EQ(dbf_update(g_tcdb.tc_table, 2, tc_record_text(exported).c_str()), DbStatus::Ok);
    ASSERT_GT(add_card(7, "20261202", 3, 3, 1, 600), 0);
    ASSERT_EQ(dbf_erase(g_tcdb.tc_table, 3), DbStatus::Ok);
    ASSERT_EQ(tc_commit_save(), DbStatus::Ok);
  }
  static std::string dump(int index, int layout, int only = 0) {
    StringSink sink;
    EXPECT_TRUE(write_dump(index, layout, only, sink));
    return sink.text;
  }
};

const std::string kRule79(79, '\xCD');

TEST_F(ListingsTest, DumpLayoutsLineForLine) {
  EXPECT_EQ(dump(kIndexDate, kDumpStandard),
            "\r\nHOURDESK DATABASE FILE DUMP, BY DATE:\r\n"
            "\r\nREC#  ID# DATE     Clients         Projects        Tasks           TIME  EXP ST\r\n" +
                kRule79 +
                "\r\n"
                "   1.   7 12/01/26 Acme            Audit           Testing           1:15   Y \r\n"
                "   2.   7 12/02/26 Initech Consult Migration       Design           10:00     *\r\n"
                "   3.   8 12/03/26 Globex          Website         Testing           1:30     \r\n"
                "          Met Bob\r\n"
                "          third line\r\n");
  EXPECT_EQ(dump(kIndexDate, kDumpText),
            "Ann Smi 12/01/26 Acme               Audit              Testing             1:15\r\n"
            "Ann Smi 12/02/26 Initech Consulting Migration          Design             10:00\r\n"
            "Bob Jon 12/03/26 Globex             Website            Testing             1:30\r\n");
  EXPECT_EQ(dump(kIndexDate, kDumpCodes),
            "Ann Smit 12/01/26   1   2   3   1:15\r\n"
            "Ann Smit 12/02/26   3   3   1  10:00\r\n"
            "Bob Jone 12/03/26   2   1   3   1:30\r\n");
  // By task: employee 7's tasks 1 then 3, then employee 8.
  std::string by_task = dump(kIndexTask, kDumpCodes);
  EXPECT_EQ(by_task.substr(0, 18), "Ann Smit 12/02/26 ");
  EXPECT_NE(dump(kIndexTask, kDumpStandard).find("DUMP, BY Tasks:"), std::string::npos);
}

// The keyboard and the counter are looked at by time, not every so many
// cards: the first look comes with the first card, so Esc typed ahead
// stops a short dump too, before its first line; the count ends whole.
TEST_F(ListingsTest, DumpLooksForEscByTimeFromTheFirstCard) {
  struct PollingSink : StringSink {
    bool stop = false;
    int looks = 0;
    std::vector<std::int32_t> counts;
    bool stop_requested() override {
      ++looks;
      return stop;
    }
    void counted(std::int32_t n) override { counts.push_back(n); }
  };
  PollingSink stopped;
  stopped.stop = true;
  EXPECT_FALSE(write_dump(kIndexDate, kDumpCodes, 0, stopped));
  EXPECT_EQ(stopped.looks, 1);
  EXPECT_EQ(stopped.text, "");

  PollingSink whole;
  EXPECT_TRUE(write_dump(kIndexDate, kDumpCodes, 0, whole));
  EXPECT_GE(whole.looks, 1);
  ASSERT_FALSE(whole.counts.empty());
  EXPECT_EQ(whole.counts.front(), 1);
  EXPECT_EQ(whole.counts.back(), 3);
}

TEST_F(ListingsTest, DumpDialogueToAFileShowsAUserOnlyTheirCards) {
  select_person_by_id(8);
  g_person.admin_rights = 0;
  // Destination 5 is refused with the bell, then 3 (file), order 1,
  // layout 1, the file name, any key to begin.
  keys({'5', kKeyEnter, '3', kKeyEnter, '1', kKeyEnter, '1', kKeyEnter});
  type("dump\x82.txt");  // the name's é as the page gives it
  keys({kKeyEnter, 'x'});
  const std::string cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  // The menus hide the cursor; each question of the dump shows it.
  hide_cursor();
  std::vector<int> cursor_at_keys;
  term.on_key = [&](int) { cursor_at_keys.push_back(g_screen.cursor_shown); };
  dump_listing();
  term.on_key = nullptr;
  std::filesystem::current_path(cwd);
  // Every key but the last (any key to begin) is typed into a question.
  ASSERT_GE(cursor_at_keys.size(), 9u);
  for (std::size_t i = 0; i + 1 < cursor_at_keys.size(); ++i) EXPECT_EQ(cursor_at_keys[i], 1) << "key " << i;
  EXPECT_GE(term.bells, 1);
  const std::string text = file_bytes("dump\xC3\xA9.txt");
  EXPECT_EQ(text.substr(text.find(kRule79) + 81),
            "   3.   8 12/03/26 Globex          Website         Testing           1:30     \r\n"
            "          Met Bob\r\n"
            "          third line\r\n");
  EXPECT_TRUE(on_page("END OF DATABASE FILE DUMP"));
  EXPECT_TRUE(on_page("LISTING RECORDS TO dump\x82.txt"));
  EXPECT_EQ(g_person.id, 8);

  // Esc at a question ends the dump at once.
  keys({kKeyEsc});
  dump_listing();
  EXPECT_TRUE(on_page("WHERE DO YOU WANT THE RECORDS LISTED?"));
}

// The listing file is the user's to name, through a link too, but never
// one of the program's files: refused with its message, every file kept.
TEST_F(ListingsTest, DumpIsNeverWrittenOverAProgramFile) {
  ASSERT_TRUE(make_own_files(dir));
  const std::string cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir);  // the configuration and the archive are found here
  const FolderFiles before = folder_files(dir);
  for (const std::string& name : kOwnFileTargets) {
    SCOPED_TRACE(name);
    keys({'3', kKeyEnter, '1', kKeyEnter, '1', kKeyEnter});
    type(name);
    keys({kKeyEnter});
    dump_listing();
    EXPECT_NE(row_text(24).find(kOwnFileRefusal), std::string::npos) << row_text(24);
    EXPECT_EQ(changed_files(before, folder_files(dir)), "");
    term.keys.clear();
  }
  // A link to a file of the user's is followed, as a shell would.
  write_file("mine.txt", "old");
  ASSERT_EQ(::symlink("mine.txt", (dir + "/to-mine").c_str()), 0);
  keys({'3', kKeyEnter, '1', kKeyEnter, '1', kKeyEnter});
  type("to-mine");
  keys({kKeyEnter, 'Y', 'x'});
  dump_listing();
  std::filesystem::current_path(cwd);
  EXPECT_NE(file_bytes("mine.txt").find("12/03/26 Globex"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_symlink(dir + "/to-mine"));
}

// A listing file that cannot be made ends the dump with its message; a
// dump of an empty table lists nothing and still ends as a dump does.
TEST_F(ListingsTest, DumpToAFileThatCannotBeMadeAndOfNoCards) {
  keys({'3', kKeyEnter, '1', kKeyEnter, '1', kKeyEnter});
  type("no/such/d.txt");
  keys({kKeyEnter});
  const std::string cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  dump_listing();
  std::filesystem::current_path(cwd);
  EXPECT_TRUE(term.keys.empty());
  EXPECT_TRUE(ever_shown("UNABLE TO CREATE LISTING FILE"));
  EXPECT_FALSE(exists("no"));

  ASSERT_EQ(tc_close_database(), DbStatus::Ok);
  for (const char* name : {"HOURDESK.DAT", "HD_DATE.NDX", "HD_CUST.NDX", "HD_PROJ.NDX", "HD_TASK.NDX", "HOURDESK.NTS"})
    std::filesystem::remove(path(name));
  ASSERT_TRUE(open_database());
  term.pages.clear();
  keys({'1', kKeyEnter, '1', kKeyEnter, '1', kKeyEnter, 'x', 'x'});
  dump_listing();
  EXPECT_TRUE(ever_shown("THERE ARE CURRENTLY 0 RECORDS ON FILE"));
  EXPECT_TRUE(ever_shown("END OF DATABASE FILE DUMP"));
}

TEST_F(ListingsTest, FilesListingLineForLine) {
  ASSERT_EQ(save_tables(), 1);
  ASSERT_EQ(tc_commit_save(), DbStatus::Ok);
  std::tm when{};
  when.tm_year = 126;
  when.tm_mon = 11;
  when.tm_mday = 20;
  when.tm_hour = 9;
  when.tm_min = 30;
  when.tm_sec = 5;
  when.tm_isdst = -1;
  const std::time_t t = std::mktime(&when);
  utimbuf times{t, t};
  long total = 0;
  auto row = [&](const char* name, long count) {
    ::utime(path(name).c_str(), &times);
    long size = static_cast<long>(std::filesystem::file_size(path(name)));
    total += size;
    return count >= 0 ? format_text("%-12s %6ld   12/20/26  09:30:05 %8ld", name, count, size)
                      : format_text("%-12s          12/20/26  09:30:05 %8ld", name, size);
  };
  std::vector<std::string> want = {
      "HOURDESK DATABASE - FILE REPORT",
      std::string(49, '\xCD'),
      "FILENAME      RECORD  LAST-FILE-UPDATE      BYTE",
      "              COUNT   DATE      TIME        COUNT",
      std::string(49, '\xC4'),
      row("HOURDESK.DAT", 3),
      row("HD_DATE.NDX", 3),
      row("HD_CUST.NDX", 3),
      row("HD_PROJ.NDX", 3),
      row("HD_TASK.NDX", 3),
      row("HOURDESK.NTS", -1),
      row("HOURDESK.TBL", -1),
      "  Clients         3",
      "  Projects        3",
      "  Tasks           3",
      "  Employees       2",
      "                                          -------",
      format_text("                                TOTAL ==> %7ld", total),
  };
  info_report(kInfoFiles);
  for (std::size_t i = 0; i < want.size(); ++i) {
    std::string got = row_text(static_cast<int>(i));
    got.erase(got.find_last_not_of(' ') + 1);
    EXPECT_EQ(got, want[i]) << "row " << i;
  }
}

TEST_F(ListingsTest, PeopleListingLineForLine) {
  add_card(31, "20261104", 1, 1, 1, 5);  // an ID missing from the list
  ASSERT_EQ(dbf_erase(g_tcdb.tc_table, 4), DbStatus::Ok);
  info_report(kInfoPeople);
  const std::vector<std::string> want = {
      "HOURDESK DATABASE - STAFF REPORT",
      std::string(57, '\xCD'),
      "                      CARD   'ERASED'    1ST       LAST",
      "ID# NAME------------- COUNT   CARDS      CARD      CARD",
      std::string(57, '\xC4'),
      "  7 Ann Smith            2        1    12/01/26  12/02/26",
      "  8 Bob Jones            1        0    12/03/26  12/03/26",
      " 31 <unknown>            1        1    11/04/26  11/04/26",
      "                    ------   ------",
      "    TOTAL ==>            4        2",
  };
  for (std::size_t i = 0; i < want.size(); ++i) {
    std::string got = row_text(static_cast<int>(i));
    got.erase(got.find_last_not_of(' ') + 1);
    EXPECT_EQ(got, want[i]) << "row " << i;
  }
}

}  // namespace

namespace {

// The printer destination sends the whole listing as one job (here a
// printer that is a file the job appends to).
TEST_F(ListingsTest, DumpToThePrinterSendsOneJob) {
  g_settings.printer = path("printer.out");
  keys({'2', kKeyEnter, '1', kKeyEnter, '3', kKeyEnter, 'x'});
  dump_listing();
  EXPECT_EQ(file_bytes("printer.out"),
            "Ann Smit 12/01/26   1   2   3   1:15\r\n"
            "Ann Smit 12/02/26   3   3   1  10:00\r\n"
            "Bob Jone 12/03/26   2   1   3   1:30\r\n");
  EXPECT_TRUE(on_page("LISTING RECORDS TO PRINTER"));
  EXPECT_TRUE(on_page("Record:      3"));
}

}  // namespace
