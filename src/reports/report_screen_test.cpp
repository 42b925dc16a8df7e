// The report screens driven headlessly: the REPORT SCREEN's layout and
// form, the SELECT SCREEN, and whole reports to a disk file, the screen
// and a printer that is not ready.
#include "reports/report_screen.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "db/timecards/tc_crash_run_testing.h"
#include "reports/report_fixture_testing.h"
#include "reports/report_selection.h"
#include "timecards/own_files.h"
#include "timecards/own_files_testing.h"

namespace {

class ReportScreenTest : public ::testing::Test, protected ReportFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(set_up("rptscreen"));
    reset_report_screen();
    old_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir);  // the work indexes go to the current directory
  }
  void TearDown() override {
    std::filesystem::current_path(old_dir_);
    tear_down();
  }

  void layout_cards() {
    ASSERT_NE(card(3, "20261201", 1, 90), 0);
    ASSERT_NE(card(3, "20261202", 2, 45), 0);
    ASSERT_NE(card(5, "20261203", 1, 30), 0);
  }

  // Runs the Reports function on the keys; a script that runs out fails
  // the test with the screen it stopped on.
  int run(std::initializer_list<int> script) {
    term.push_keys(script);
    return run_script();
  }
  int run_script() {
    try {
      return run_reports();
    } catch (const KeyScriptExhausted&) {
      std::string shown;
      for (int r = 0; r < 25; ++r) shown += row_text(r) + "\n";
      ADD_FAILURE() << "key script ran out on:\n" << shown;
      return -99;
    }
  }

  // The first page kept while row r showed the text, or null.
  const TextPage* page_showing(int r, const std::string& text) const {
    for (const TextPage& p : term.pages)
      if (page_row(p, r).find(text) != std::string::npos) return &p;
    return nullptr;
  }

  // Keys of the form: no dates, SUBTOTAL employees, and clients, percents.
  static constexpr std::initializer_list<int> kEmployeeClientPercents = {
      kKeyTab,   kKeyTab, kKeyRight, kKeyRight, kKeyEnter, kKeyRight, kKeyRight, kKeyRight,
      kKeyEnter, kKeyTab, kKeyTab,   kKeyTab,   kKeyTab,   'Y',       kKeyF2};

  std::filesystem::path old_dir_;
};

TEST_F(ReportScreenTest, CriteriaScreenLayout) {
  layout_cards();
  select_all_lists();
  make_category_prompts();
  draw_report_screen();
  EXPECT_EQ(row_text(0).substr(0, 18), "     REPORT SCREEN");
  EXPECT_EQ(row_text(4).substr(5, 70), "\xDA" + std::string(68, '\xC4') + "\xBF");
  EXPECT_EQ(row_text(7).substr(5, 70), "\xB3     FROM-DATE:             Leave blank to start with 1st timecard  \xB3");
  EXPECT_EQ(row_text(12).substr(32, 37), "Use \x1B \x1A to select from the above list");
  EXPECT_EQ(attr_at(7, 10), 0x17);
  EXPECT_EQ(row_text(6).substr(22, 5), "ALL  ");
  EXPECT_EQ(attr_at(6, 22), 0x4F);
  // The display options with their defaults and choice bars.
  EXPECT_EQ(row_text(17).substr(25, 10), "HH.DD     ");
  EXPECT_EQ(attr_at(17, 25), 0x4F);
  EXPECT_EQ(row_text(18).substr(25, 10), "NO        ");
  EXPECT_EQ(row_text(17).substr(39, 18), "hh:mm  hh.dd  mins");
  EXPECT_EQ(attr_at(17, 39), 0x0F);  // hot letter of an item not chosen
  EXPECT_EQ(attr_at(17, 46), 0x79);  // the chosen hh.dd
  EXPECT_EQ(row_text(10).substr(30, 41), "Date  Employees  Clients  Projects  Tasks");
  EXPECT_EQ(attr_at(10, 31), 0x07);  // no subtotal chosen: nothing highlighted
  EXPECT_EQ(row_text(10).substr(18, 10), std::string(10, ' '));
  EXPECT_EQ(row_text(21).substr(6, 30), "  Commands:   F1-Help  F2-Proc");
  EXPECT_EQ(attr_at(21, 20), 0x0F);  // F1
  EXPECT_EQ(attr_at(21, 22), 0x07);  // -Help

  // A changed category name shows at once, cut to the field's width.
  g_tables.category_names[kEmployeeList] = "Consultants of the firm";
  make_category_prompts();
  draw_report_screen();
  g_report_screen.fields[2].choice = 1;
  show_report_field(2);
  EXPECT_EQ(row_text(10).substr(18, 10), "CONSULTANT");
}

TEST_F(ReportScreenTest, FormStoresTheCriteriaAndLevelsCloseUp) {
  layout_cards();
  // SUBTOTAL left empty, the second "and" set to Clients, the fourth to Date;
  // mins; notes Yes; dates typed with a keyword.
  EXPECT_EQ(run({'1',      '2',      '/',      '0',       '1',       '/',       '2',       '6',     kKeyTab,  'T',
                 kKeyTab,  kKeyTab,  kKeyTab,  kKeyRight, kKeyRight, kKeyRight, kKeyEnter, kKeyTab, kKeyLeft, kKeyLeft,
                 kKeyLeft, kKeyLeft, kKeyLeft, kKeyEnter, 'M',       kKeyTab,   'Y',       kKeyEsc}),
            1);
  const auto& f = g_report_screen.fields;
  EXPECT_EQ(f[0].text, "12/01/26");
  EXPECT_EQ(f[1].text, "12/20/26");
  EXPECT_EQ(f[4].choice, 2);
  EXPECT_EQ(f[6].choice, 0);
  EXPECT_EQ(f[7].choice, 2);
  EXPECT_EQ(f[9].choice, 0);

  // F1 clears the subtotals and puts the cursor on TO-DATE; a report of the
  // same fields then has the closed-up levels.
  g_screen.help_hook = [](std::string_view) {};
  term.pages.clear();
  EXPECT_EQ(run({kKeyTab, kKeyTab, kKeyTab, kKeyRight, kKeyRight, kKeyRight, kKeyEnter, kKeyF1, kKeyTab, kKeyRight,
                 kKeyEnter, kKeyF2, kKeyEsc, kKeyEsc}),
            1);
  EXPECT_EQ(g_report_screen.criteria.levels, (std::vector<int>{kLevelDate}));
  EXPECT_EQ(g_report_screen.criteria.time_format, kTimeMinutes);
  EXPECT_TRUE(g_report_screen.criteria.show_notes);
  EXPECT_FALSE(std::filesystem::exists(dir + "/RPT1.NDX"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/RPT2.NDX"));
}

// Each visit of the form starts on FROM-DATE: after the SELECT SCREEN and
// after a report, a typed date lands in FROM-DATE, not in the field F3 or
// F2 was pressed on.
TEST_F(ReportScreenTest, FormStartsOnFromDateAfterSelectScreenAndReport) {
  layout_cards();
  const struct {
    const char* name;
    std::vector<int> leave;  // from the SUBTOTAL field back to the form
  } cases[] = {
      {"select screen", {kKeyF3, kKeyEsc}},
      {"report", {kKeyRight, kKeyEnter, kKeyF2, kKeyEsc}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_report_screen.fields[0].text.clear();
    std::vector<int> script = {kKeyTab, kKeyTab};
    script.insert(script.end(), c.leave.begin(), c.leave.end());
    for (int k : {int{'T'}, int{kKeyTab}, int{kKeyEsc}}) script.push_back(k);
    term.keys.assign(script.begin(), script.end());
    EXPECT_EQ(run_script(), 1);
    EXPECT_EQ(g_report_screen.fields[0].text, "12/20/26");
  }
}

TEST_F(ReportScreenTest, ReportToADiskFileAndTheOverwriteQuestion) {
  layout_cards();
  std::vector<int> script(kEmployeeClientPercents);
  // Destination D, the name, the key after the report, Esc.
  script.push_back('D');
  for (char ch : std::string("out.txt")) script.push_back(ch);
  for (int k : {int{kKeyEnter}, int{'x'}, int{'D'}}) script.push_back(k);
  for (char ch : std::string("out.txt")) script.push_back(ch);
  for (int k : {int{kKeyEnter}, int{'N'}, int{kKeyEsc}}) script.push_back(k);
  term.keys.assign(script.begin(), script.end());
  EXPECT_EQ(run_script(), 1);

  const std::string text = read_file_bytes(dir + "/out.txt");
  const auto lines = split_lines(text);
  ASSERT_GE(lines.size(), 18u);
  EXPECT_EQ(lines[12], " Pat                 2.25 hrs - 81.8%");
  EXPECT_EQ(lines[17], "    Acme                  0.50 hrs -100.0%");
  const std::string end = "\r\n\r\n --- End of report ---\r\n\f";
  ASSERT_GE(text.size(), end.size());
  EXPECT_EQ(text.substr(text.size() - end.size()), end);

  // The destination screen and the name notice as they were shown.
  const TextPage* dest = page_showing(4, "REPORT DESTINATION SELECTION SCREEN");
  ASSERT_NE(dest, nullptr);
  EXPECT_EQ(page_row(*dest, 8).substr(21, 35), "Press   S  - send report to  Screen");
  EXPECT_EQ(page_attr(*dest, 8, 21), 0x1E);
  EXPECT_EQ(page_row(*dest, 14).substr(21, 21), "Enter your choice: S ");
  EXPECT_EQ(page_attr(*dest, 14, 40), 0x4F);
  // The name starts empty (a bare name lands in the current folder).
  const TextPage* name = page_showing(12, "out.txt");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(page_row(*name, 12).substr(23, 35), "out.txt" + std::string(28, ' '));
  // The second time the file exists: N keeps it and ends the output.
  const TextPage* ask = page_showing(13, "File already exists.  Overwrite it? (Y/N) ");
  ASSERT_NE(ask, nullptr);
  EXPECT_EQ(page_attr(*ask, 13, 16), 0x0F);
  EXPECT_EQ(read_file_bytes(dir + "/out.txt"), text);
  EXPECT_FALSE(std::filesystem::exists(dir + "/RPT1.NDX"));
}

// The disk-file name as typed: a folder with an accented letter (CP437
// 0x82 on the page, UTF-8 on the disk), and a name that reaches the last
// column of the field keeps its last character when more is typed.
TEST_F(ReportScreenTest, DiskFileNamesKeepTheirLettersAndAreNeverCut) {
  layout_cards();
  std::filesystem::create_directory(dir + "/caf\xC3\xA9");
  const std::string typed = "caf\x82/r.txt";
  const std::string full(35, 'n');  // fills the field
  std::vector<int> script(kEmployeeClientPercents);
  script.push_back('D');
  for (char ch : typed) script.push_back(static_cast<unsigned char>(ch));
  for (int k : {int{kKeyEnter}, int{'x'}, int{'D'}}) script.push_back(k);
  for (char ch : full + "XY") script.push_back(ch);
  for (int k : {int{kKeyEnter}, int{'x'}, int{kKeyEsc}, int{kKeyEsc}}) script.push_back(k);
  term.keys.assign(script.begin(), script.end());
  const int bells = term.bells;
  EXPECT_EQ(run_script(), 1);
  EXPECT_NE(read_file_bytes(dir + "/caf\xC3\xA9/r.txt").find("GRAND TOTAL"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir + "/caf\x82"));
  EXPECT_NE(page_showing(12, typed), nullptr);
  EXPECT_NE(read_file_bytes(dir + "/" + full).find("GRAND TOTAL"), std::string::npos);
  EXPECT_EQ(term.bells - bells, 2);  // X and Y
}

// A report file named like one of the program's files (or a link to one)
// is refused with its message before anything is cut or written.
TEST_F(ReportScreenTest, ReportFileIsNeverAProgramFile) {
  layout_cards();
  ASSERT_TRUE(make_own_files(dir));
  const FolderFiles before = folder_files(dir);
  for (const std::string& name : kOwnFileTargets) {
    SCOPED_TRACE(name);
    term.pages.clear();
    std::vector<int> script(kEmployeeClientPercents);
    script.push_back('D');
    for (char ch : name) script.push_back(static_cast<unsigned char>(ch));
    for (int k : {int{kKeyEnter}, int{'x'}, int{kKeyEsc}}) script.push_back(k);
    term.keys.assign(script.begin(), script.end());
    EXPECT_EQ(run_script(), 1);
    EXPECT_NE(page_showing(24, std::string(kOwnFileRefusal) + ". Press any key to continue"), nullptr);
    EXPECT_EQ(changed_files(before, folder_files(dir)), "");
  }
}

// A summary key that cannot be added abandons the report with its own
// message and one key wait; both work indexes are gone afterwards.
TEST_F(ReportScreenTest, ASummaryKeyAddFailureIsShownOnce) {
  for (int d = 1; d <= 120; ++d) ASSERT_NE(card(3, stored_date(add_days("260101", d - 1)), 1, d), 0);
  FailingWorkIndex layer("RPT2.NDX");
  g_engine.files = &layer;
  g_engine.ndx_cache_pages = 0;
  // SUBTOTAL Date: one summary key per day, more than two pages of them.
  std::vector<int> script = {kKeyTab, kKeyTab, kKeyRight, kKeyEnter, kKeyF2, 'x', kKeyEsc};
  term.keys.assign(script.begin(), script.end());
  const int result = run_script();
  g_engine.files = nullptr;
  EXPECT_EQ(result, 1);
  int key_add = 0, generating = 0;
  for (const TextPage& p : term.pages) {
    key_add += page_row(p, 24).find("REPORT INDEX2 KEY-ADD FAILED") != std::string::npos;
    generating += page_row(p, 24).find("ERROR GENERATING REPORT INDEX2") != std::string::npos;
  }
  EXPECT_EQ(key_add, 1);
  EXPECT_EQ(generating, 0);
  EXPECT_FALSE(std::filesystem::exists(dir + "/RPT1.NDX"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/RPT2.NDX"));

  // RPT2.NDX cannot be made at all (a folder holds its name): its message,
  // then the one of the failed build, a key wait each.
  std::filesystem::create_directory(dir + "/RPT2.NDX");
  term.pages.clear();
  script = {kKeyTab, kKeyTab, kKeyRight, kKeyEnter, kKeyF2, 'x', 'x', kKeyEsc};
  term.keys.assign(script.begin(), script.end());
  EXPECT_EQ(run_script(), 1);
  EXPECT_NE(page_showing(24, "UNABLE TO CREATE REPORT INDEX2"), nullptr);
  EXPECT_NE(page_showing(24, "ERROR GENERATING REPORT INDEX2"), nullptr);
  EXPECT_FALSE(std::filesystem::exists(dir + "/RPT1.NDX"));
}

// F2 checks both date texts again, whichever field it is pressed in: a
// bad FROM or TO date is refused with the message and no report runs.
TEST_F(ReportScreenTest, F2ChecksBothDatesAgain) {
  layout_cards();
  struct Case {
    const char* what;
    std::vector<int> keys;
    int current;  // the field the form goes back to
  };
  const Case cases[] = {
      {"FROM not a date", {'1', '3', '/', '4', '5', '/', '2', '6', kKeyF2}, 0},
      {"TO past February", {kKeyTab, '0', '2', '/', '3', '0', '/', '2', '6', kKeyF2}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_report_screen();
    term.pages.clear();
    std::vector<int> script = c.keys;
    script.push_back(kKeyEsc);
    term.keys.assign(script.begin(), script.end());
    run_script();
    EXPECT_NE(page_showing(24, "Invalid date entered.  Must be in MM/DD/YY format."), nullptr);
    EXPECT_EQ(page_showing(4, "REPORT DESTINATION SELECTION SCREEN"), nullptr);
    EXPECT_EQ(g_report_screen.current, c.current);
  }
}

// A disk file whose writes fail (a full disk: /dev/full) says so on the
// screen instead of ending as a finished report.
TEST_F(ReportScreenTest, AFailedDiskWriteIsShown) {
  layout_cards();
  std::vector<int> script(kEmployeeClientPercents);
  script.push_back('D');
  for (char ch : std::string("/dev/full")) script.push_back(ch);
  for (int k : {int{kKeyEnter}, int{'Y'}, int{'x'}, int{kKeyEsc}, int{kKeyEsc}, int{kKeyEsc}}) script.push_back(k);
  term.keys.assign(script.begin(), script.end());
  EXPECT_EQ(run_script(), 1);
  EXPECT_NE(page_showing(24, "ERROR WRITING DISK FILE. Press any key to continue"), nullptr);
  EXPECT_FALSE(std::filesystem::exists(dir + "/RPT2.NDX"));
}

// Records the date index names but the table no longer holds (the file
// cut short under the open database): one message for all of them, the
// report of the others.
TEST_F(ReportScreenTest, UnreadableRecordsAreSkippedWithOneMessage) {
  layout_cards();
  ASSERT_NE(card(5, "20261204", 1, 10), 0);
  ASSERT_NE(card(5, "20261205", 1, 20), 0);
  ASSERT_EQ(tc_commit_save(), DbStatus::Ok);
  std::filesystem::resize_file(dir + "/HOURDESK.DAT", 290 + 3 * 36);  // cards 4 and 5 gone
  std::vector<int> script(kEmployeeClientPercents);
  script.push_back('x');  // the key after the message
  script.push_back('D');
  for (char ch : std::string("cut.txt")) script.push_back(ch);
  for (int k : {int{kKeyEnter}, int{'x'}, int{kKeyEsc}, int{kKeyEsc}}) script.push_back(k);
  term.keys.assign(script.begin(), script.end());
  EXPECT_EQ(run_script(), 1);
  int said = 0;
  for (const TextPage& p : term.pages) said += page_row(p, 24).find("ERROR READING TIMECARD RECORD") == 0;
  EXPECT_EQ(said, 1);
  const auto lines = split_lines(read_file_bytes(dir + "/cut.txt"));
  ASSERT_GE(lines.size(), 9u);
  EXPECT_EQ(lines[8], " GRAND TOTAL ===>   2.75 hrs");
}

TEST_F(ReportScreenTest, ScreenPagesAndQuitAtAPageBreak) {
  // Ten days, one Date group each: 6 + 5 + 5 groups of two lines = 21 lines,
  // the sixth group passes 21 and the seventh waits for C or Q.
  for (int d = 1; d <= 10; ++d) ASSERT_NE(card(3, stored_date(add_days("261201", d - 1)), 1, d), 0);
  EXPECT_EQ(run({kKeyTab, kKeyTab, kKeyRight, kKeyEnter, kKeyTab, kKeyTab, kKeyTab, kKeyTab, 'M', kKeyF2, 'S', 'q', 'x',
                 kKeyEsc, kKeyEsc}),
            1);
  const TextPage* prompt = page_showing(24, "Press C to continue or Q to quit");
  ASSERT_NE(prompt, nullptr);
  std::string shown;
  for (int r = 0; r < 25; ++r) shown += page_row(*prompt, r) + "\n";
  EXPECT_NE(shown.find(" 12/06/266 mins"), std::string::npos);
  EXPECT_EQ(shown.find(" 12/07/26"), std::string::npos);
  EXPECT_EQ(page_row(*prompt, 24).substr(2, 32), "Press C to continue or Q to quit");
  EXPECT_EQ(page_attr(*prompt, 24, 2), 0x4F);
  // Q still ends with the end line, then the key wait.
  const TextPage* after = page_showing(24, "Press any key to continue");
  ASSERT_NE(after, nullptr);
  std::string end_rows;
  for (int r = 18; r < 25; ++r) end_rows += page_row(*after, r);
  EXPECT_NE(end_rows.find(" --- End of report ---"), std::string::npos);
  EXPECT_EQ(end_rows.find(" 12/07/26"), std::string::npos);
}

TEST_F(ReportScreenTest, PrinterNotReadyAndNothingInRange) {
  layout_cards();
  g_settings.printer = "no-such-spooler-command-here";
  EXPECT_EQ(run({kKeyF2, 'P', 'N', kKeyEsc}), 1);
  const TextPage* notice = page_showing(11, "Your printer is not ready.  Retry? (Y/N)");
  EXPECT_NE(notice, nullptr);

  // FROM after TO: the message, a key, and Reports ends.
  term.pages.clear();
  EXPECT_EQ(run({'1', '2', '/', '1', '0', '/', '2', '6', kKeyTab, '1', '2', '/', '0', '1', '/', '2', '6', kKeyF2, 'x'}),
            0);
  EXPECT_NE(page_showing(24, "NO TIMECARDS FOUND IN DATE RANGE. USE INFO/ID UTILITY FOR TIMECARD DATE SUMMARY"),
            nullptr);
  EXPECT_FALSE(std::filesystem::exists(dir + "/RPT1.NDX"));
}

TEST_F(ReportScreenTest, NoCardsOnFile) {
  EXPECT_EQ(run({'x'}), 1);
  EXPECT_NE(page_showing(11, "NO TIMECARDS ON FILE - NOTHING TO REPORT ON"), nullptr);
}

TEST_F(ReportScreenTest, SelectScreenMarksAndTheReportFollows) {
  layout_cards();
  // F3, Right to the clients, Space on Acme (unmarks it, the highlight
  // goes to Zeta), F2; then the report to a file.
  std::vector<int> script = {kKeyF3, kKeyRight, ' ', kKeyF2};
  script.insert(script.end(), kEmployeeClientPercents.begin(), kEmployeeClientPercents.end());
  script.push_back('D');
  for (char ch : std::string("sel.txt")) script.push_back(ch);
  for (int k : {int{kKeyEnter}, int{'x'}, int{kKeyEsc}, int{kKeyEsc}}) script.push_back(k);
  term.keys.assign(script.begin(), script.end());
  EXPECT_EQ(run_script(), 1);

  // The screen after Space: the people list inactive, the clients active.
  const TextPage* sel = page_showing(0, "SELECT SCREEN");
  ASSERT_NE(sel, nullptr);
  const TextPage& at_f2 = term.pages[3];  // the page when F2 was read
  EXPECT_EQ(page_row(at_f2, 0).substr(2, 75),
            "SELECT SCREEN       Use \x18 or \x19 to scroll a list; use \x1B or \x1A to switch lists");
  EXPECT_NE(page_row(at_f2, 3).substr(18, 19).find("Clients"), std::string::npos);
  EXPECT_EQ(page_row(at_f2, 5).substr(18, 19), "  Acme             ");
  EXPECT_EQ(page_row(at_f2, 6).substr(18, 19), "\x10 Zeta             ");
  EXPECT_EQ(page_attr(at_f2, 6, 18), 0x4F);  // highlighted in the active list
  EXPECT_EQ(page_attr(at_f2, 5, 18), 0x07);
  EXPECT_EQ(page_row(at_f2, 5).substr(2, 14), "\x10 Pat         ");
  EXPECT_EQ(page_attr(at_f2, 5, 2), 0x17);  // the people list is inactive
  EXPECT_EQ(page_row(at_f2, 22).substr(1, 21), "  Commands: F1-Help  ");
  // Back on the form the selection shows as SOME; the report has only Zeta.
  const TextPage* form = page_showing(6, "SOME ");
  ASSERT_NE(form, nullptr);
  const auto lines = split_lines(read_file_bytes(dir + "/sel.txt"));
  ASSERT_GE(lines.size(), 14u);
  EXPECT_EQ(lines[4], "  Selected SOME timecards from 1ST CARD through LAST CARD");
  EXPECT_EQ(lines[8], " GRAND TOTAL ===>   0.75 hrs");
  EXPECT_EQ(lines[13], "    Zeta                  0.75 hrs -100.0%");
}

TEST_F(ReportScreenTest, SelectScreenCancelRefusalAndPeopleRestriction) {
  select_all_lists();
  // Esc after changes restores the marks of the start.
  term.push_keys({' ', kKeyRight, kKeyF4, kKeyEsc});
  selection_screen();
  EXPECT_TRUE(all_selected());

  // F4 on a list, then F2 is refused until an item is marked again.
  term.pages.clear();
  term.push_keys({kKeyRight, kKeyF4, kKeyF2, ' ', kKeyF2});
  selection_screen();
  bool refused = false;
  for (const TextPage& p : term.pages)
    refused =
        refused || page_row(p, 24).find("   EACH LIST MUST HAVE AT LEAST 1 ITEM SELECTED BEFORE YOU CAN PROCEED") == 0;
  EXPECT_TRUE(refused);
  EXPECT_EQ(g_tables.lists[kClientList].marks[0], 1);
  EXPECT_EQ(g_tables.lists[kClientList].marks[1], 0);

  // Without administrator rights only the current person is marked, even
  // after F3 on the people list.
  g_person.admin_rights = 0;
  select_person_by_id(5);
  select_all_lists();
  term.push_keys({kKeyF3, kKeyF2});
  selection_screen();
  EXPECT_EQ(g_tables.lists[kEmployeeList].marks[0], 0);
  EXPECT_EQ(g_tables.lists[kEmployeeList].marks[1], 1);
  EXPECT_FALSE(all_selected());
}

}  // namespace

namespace {

struct ProgramEnded {
  int status;
};

TEST_F(ReportScreenTest, DiagnosticStopKeepsTheWorkIndexesAndEndsInOrder) {
  layout_cards();
  g_flags.diagnostic_mode = 1;
  std::string traced;
  int status = -1;
  g_tcdb.hooks.fatal_exit = [&](int code) {
    traced = "";
    for (int r = 0; r < 25; ++r) traced += row_text(r);
    throw ProgramEnded{code};
  };
  term.push_keys({kKeyTab, kKeyTab, kKeyRight, kKeyRight, kKeyEnter, kKeyF2});
  try {
    run_reports();
  } catch (const ProgramEnded& e) {
    status = e.status;
  }
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(std::filesystem::exists(dir + "/RPT1.NDX"));
  EXPECT_TRUE(std::filesystem::exists(dir + "/RPT2.NDX"));
  // Every summary key was traced, the grand total last.
  EXPECT_NE(traced.find("REC: 003 0000013500000002 (2 RECORDS)"), std::string::npos);
  EXPECT_NE(traced.find("REC: --- 0000016500000003 (3 RECORDS)"), std::string::npos);
  // Both indexes were closed: they open again as complete files.
  NdxHandle* summary = nullptr;
  ASSERT_EQ(ndx_open(dir + "/RPT2.NDX", &summary), DbStatus::Ok);
  EXPECT_EQ(tc_index_key_count(summary), 3);
  (void)ndx_close(summary);
}

}  // namespace

namespace {

// Writes an executable shell script.
void write_script(const std::string& path, const std::string& body) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fprintf(f, "#!/bin/sh\n%s\n", body.c_str());
  std::fclose(f);
  chmod(path.c_str(), 0755);
}

TEST_F(ReportScreenTest, PrinterJobsFromTheDestinationScreen) {
  layout_cards();
  const std::string printed = dir + "/printed.txt";
  write_script(dir + "/spool.sh", "cat > '" + printed + "'");
  write_script(dir + "/broken.sh", "exit 2");

  // A working spooler gets the whole report, form feeds included.
  g_settings.printer = dir + "/spool.sh";
  EXPECT_EQ(run({kKeyF2, 'P', 'x', kKeyEsc, kKeyEsc}), 1);
  const std::string text = read_file_bytes(printed);
  EXPECT_NE(text.find(" GRAND TOTAL ===>   2.75 hrs\r\n"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 3), "\r\n\f");
  EXPECT_NE(page_showing(0, "PRINTING REPORT, PLEASE WAIT..."), nullptr);
  EXPECT_EQ(page_showing(24, "ERROR PRINTING REPORT"), nullptr);

  // A spooler that fails is reported, never taken for a finished print.
  term.pages.clear();
  g_settings.printer = dir + "/broken.sh";
  EXPECT_EQ(run({kKeyF2, 'P', 'x', 'x', kKeyEsc, kKeyEsc}), 1);
  EXPECT_NE(page_showing(24, "ERROR PRINTING REPORT: broken.sh ended with status 2"), nullptr);

  // A spooler that refuses the job is quoted.
  term.pages.clear();
  write_script(dir + "/refuse.sh", "cat >/dev/null; echo 'lp: The printer or class does not exist.' >&2; exit 1");
  g_settings.printer = dir + "/refuse.sh";
  EXPECT_EQ(run({kKeyF2, 'P', 'x', 'x', kKeyEsc, kKeyEsc}), 1);
  EXPECT_NE(page_showing(24, "ERROR PRINTING REPORT: lp: The printer or class does not exist."), nullptr);
}

}  // namespace

namespace {

TEST_F(ReportScreenTest, EscDuringTheScanSuspendsTheReport) {
  layout_cards();
  term.typed_ahead = -1;  // the Esc is typed while the scan runs
  EXPECT_EQ(run({kKeyF2, 'a', kKeyEsc, 'x'}), 0);
  EXPECT_NE(page_showing(24, "PROCESS SUSPENDED"), nullptr);
  EXPECT_FALSE(std::filesystem::exists(dir + "/RPT1.NDX"));
}

}  // namespace
