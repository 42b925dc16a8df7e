// The report pipeline without a screen: selection, sort and summary keys,
// totals, the page writer's layout, page breaks and the printer job.
#include "reports/report_pipeline.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "reports/report_fixture_testing.h"
#include "reports/report_selection.h"

namespace {

// Fills with spaces up to n characters and never cuts: the size asked for is the larger of n and
// the present length. pad("Pat", 18) is the name and 15 spaces, and a text longer than n comes
// back whole.
std::string pad(std::string s, std::size_t n) {
  s.resize(std::max(n, s.size()), ' ');
  return s;
}

const std::string kDashes = " " + std::string(78, '-');
const std::string kEquals = " ===================================";

// The six header lines of page n.
std::vector<std::string> header(const std::string& selected, const std::string& subtotals, int page = 1,
                                const std::string& from = "1ST CARD", const std::string& to = "LAST CARD") {
  // Sixteen bytes hold the 6 characters of " PAGE ", up to 9 digits and the closing zero; snprintf
  // cuts anything longer instead of running past the end.
  char page_text[16];
  std::snprintf(page_text, sizeof page_text, " PAGE %3d", page);
  // The date and time are literals, so a comparison with these lines holds only while the clock
  // the report reads stands at this very moment. Each of the six entries is one printed line, and
  // the page break test relies on that count.
  return {kDashes,
          "                         H O U R D E S K    R E P O R T                        ",
          std::string(24, ' ') + "Sunday Dec 20, 2026 at " + pad(" 9:30a", 22) + page_text,
          kDashes,
          "  Selected " + selected + " timecards from " + from + " through " + to,
          "  Subtotal on:                " + subtotals};
}

// Lets an expected report be joined from its parts in print order. The left operand is taken by
// value and extended, so neither argument is changed. A bare braced list cannot be an operand of
// +, which is why the bodies in the tests are spelled out as std::vector<std::string>{...}.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// These five lines follow the six of the header, which fixes the indexes used further down: the
// GRAND TOTAL text is lines[8], the body starts at index 11 with the blank line before the first
// group, and that group's own line is lines[12].
std::vector<std::string> grand_total(const std::string& time) {
  return {"", kEquals, " GRAND TOTAL ===> " + time, kEquals, ""};
}
// The form feed that ends a report is compared as a line of its own, the same way as one between
// two pages.
const std::vector<std::string> kEnd = {"", " --- End of report ---", "\f"};

// Every test starts from a successful set_up(), since ASSERT_TRUE ends it otherwise. Some tests
// call tear_down() and set_up() again in the middle to get an empty timecard table; they must do
// so as a pair, because TearDown() still runs once at the end.
class ReportPipelineTest : public ::testing::Test, protected ReportFixture {
 protected:
  void SetUp() override { ASSERT_TRUE(set_up()); }
  void TearDown() override { tear_down(); }

  // Pat: Acme 90, Zeta 45 minutes; Lee: Acme 30.
  void layout_cards() {
    // The cards get record numbers 1, 2 and 3 in the order of these calls, and the expected events
    // name them by those numbers. A result of 0 means that no card was added. The form feed inside
    // the note separates two note lines in the report.
    ASSERT_NE(card(3, "20261201", 1, 90, "Kickoff meeting\fwith the client"), 0);
    ASSERT_NE(card(3, "20261202", 2, 45), 0);
    ASSERT_NE(card(5, "20261203", 1, 30), 0);
  }
};

TEST_F(ReportPipelineTest, LayoutExampleLineForLine) {
  layout_cards();
  ReportCriteria c = criteria({kLevelEmployee, kLevelClient});
  // A percentage is the share of the group one level up, not of the whole report. Pat has 135 of
  // 165 minutes, 81.8%, while Acme below Pat has 90 of Pat's 135, 66.7%. Lee's only client has 30
  // of 30; the number takes five characters, so 100.0 touches the dash before it.
  c.show_percents = true;
  ReportRun run;
  const auto lines = report_lines(c, &run);
  EXPECT_EQ(run, ReportRun::Done);
  const std::vector<std::string> want =
      header("ALL", "Employees and Clients") + grand_total("   2hrs, 45mins") +
      std::vector<std::string>{" ",
                               " " + pad("Pat", 18) + "   2hrs, 15mins - 81.8%",
                               "    " + pad("Acme", 18) + "  " + "   1hrs, 30mins - 66.7%",
                               "    " + pad("Zeta", 18) + "  " + "         45mins - 33.3%",
                               " ",
                               " " + pad("Lee", 18) + "         30mins - 18.2%",
                               "    " + pad("Acme", 18) + "  " + "         30mins -100.0%"} +
      kEnd;
  EXPECT_EQ(lines, want);
  // The work indexes are gone afterwards.
  EXPECT_FALSE(std::filesystem::exists(dir + "/RPT1.NDX"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/RPT2.NDX"));
}

TEST_F(ReportPipelineTest, LayoutWithNotesAndWithoutLevels) {
  layout_cards();
  ReportCriteria c = criteria({kLevelEmployee, kLevelClient});
  c.show_notes = true;
  const std::vector<std::string> with_notes =
      header("ALL", "Employees and Clients  (Notes requested)") + grand_total("   2hrs, 45mins") +
      std::vector<std::string>{" ",
                               " " + pad("Pat", 18) + "   2hrs, 15mins",
                               "    " + pad("Acme", 18) + "  " + "   1hrs, 30mins",
                               "       o    1hrs, 30mins",
                               "         Kickoff meeting",
                               "         with the client",
                               "    " + pad("Zeta", 18) + "  " + "         45mins",
                               "       o          45mins",
                               " ",
                               " " + pad("Lee", 18) + "         30mins",
                               "    " + pad("Acme", 18) + "  " + "         30mins",
                               "       o          30mins"} +
      kEnd;
  EXPECT_EQ(report_lines(c), with_notes);

  // No levels: the grand total, then one line per card by minutes, the
  // notes without indentation.
  c.levels.clear();
  // With no levels the part widths add up to 0 and a sort key is just the four digits of the
  // minutes: 0030, 0045, 0090. The cards therefore come out as records 3, 2, 1, the reverse of the
  // order they were entered in.
  const std::vector<std::string> cards = {"    o          30mins", "    o          45mins", "    o    1hrs, 30mins",
                                          "      Kickoff meeting", "      with the client"};
  EXPECT_EQ(report_lines(c), header("ALL", "  (Notes requested)") + grand_total("   2hrs, 45mins") + cards + kEnd);
  c.show_notes = false;
  EXPECT_EQ(report_lines(c), header("ALL", "") + grand_total("   2hrs, 45mins") + kEnd);
}

// Events as a machine-readable output sees them.
struct RecordingSink : ReportSink {
  std::vector<std::string> events;
  void begin(const ReportHeading& h) override { events.push_back("begin " + std::to_string(h.levels.size())); }
  bool grand_total(const ReportGrandTotal& t) override {
    events.push_back("total " + std::to_string(t.minutes) + "/" + std::to_string(t.count));
    return true;
  }
  bool group(const ReportGroupLine& g) override {
    std::string keys;
    // The keys run from the outermost level down to the group's own, each closed by '>'. A client
    // group below Pat gives "Pat>Acme>", so the same client under two people stays
    // distinguishable.
    for (const ReportKeyPart& k : g.keys) keys += k.text + ">";
    char pct[16];
    std::snprintf(pct, sizeof pct, "%.1f", g.percent);
    events.push_back("group " + std::to_string(g.level) + " " + keys + " " + std::to_string(g.minutes) + "/" +
                     std::to_string(g.count) + " " + pct);
    return true;
  }
  bool card(const ReportCardLine& l) override {
    // Only the number of note lines is recorded, not their text. The word " read" is added when
    // the line carries a pointer to its timecard, which shows that the record was fetched and not
    // just its key.
    events.push_back("card " + std::to_string(l.recno) + " " + std::to_string(l.minutes) + " notes " +
                     std::to_string(l.notes.size()) + (l.card ? " read" : ""));
    return true;
  }
  void end(bool stopped) override { events.push_back(stopped ? "end stopped" : "end"); }
};

TEST_F(ReportPipelineTest, SinkReceivesStructuredEvents) {
  layout_cards();
  ReportCriteria c = criteria({kLevelEmployee, kLevelClient});
  c.show_notes = true;
  RecordingSink sink;
  EXPECT_EQ(run_report(c, sink, {}), ReportRun::Done);
  // Pat comes before Lee because groups sort by the zero-padded employee ID, 003 before 005, and
  // not by name. Levels count from 0, and a card event follows the innermost group it belongs to.
  const std::vector<std::string> want = {"begin 2",
                                         "total 165/3",
                                         "group 0 Pat> 135/2 81.8",
                                         "group 1 Pat>Acme> 90/1 66.7",
                                         "card 1 90 notes 2 read",
                                         "group 1 Pat>Zeta> 45/1 33.3",
                                         "card 2 45 notes 0 read",
                                         "group 0 Lee> 30/1 18.2",
                                         "group 1 Lee>Acme> 30/1 100.0",
                                         "card 3 30 notes 0 read",
                                         "end"};
  EXPECT_EQ(sink.events, want);
}

// Which cards a report covers.
struct SelectionCase {
  const char* name;
  std::vector<std::tuple<int, const char*, int, int>> cards;  // employee, stored date, client, minutes
  const char* from;
  const char* to;
  std::vector<int> unselected_clients;  // positions
  std::vector<int> erased;              // record numbers
  ReportRun run;
  std::vector<std::string> events;
};

TEST_F(ReportPipelineTest, SelectionCases) {
  // The first and third rows differ in what counts as nothing to report. A card inside the dates
  // that fails on its client still gives a report with a zero total, but when no card lies inside
  // the dates the sink is not even sent begin. The last row shows that TO is inclusive: the card
  // of 12/15 counts, 30 + 99 = 129, and the one of 12/16 does not.
  const SelectionCase cases[] = {
      {"all cards in range fail the selection: header, zero total, end",
       {{3, "20261201", 2, 30}, {5, "20261202", 2, 40}},
       "",
       "",
       {1},
       {},
       ReportRun::Done,
       {"begin 1", "total 0/0", "end"}},
      {"erased cards are never counted",
       {{3, "20261201", 1, 30}, {3, "20261202", 1, 40}, {5, "20261202", 1, 50}},
       "",
       "",
       {},
       {2},
       ReportRun::Done,
       {"begin 1", "total 80/2", "group 0 Pat> 30/1 37.5", "group 0 Lee> 50/1 62.5", "end"}},
      {"FROM after TO: nothing in range",
       {{3, "20261201", 1, 30}},
       "12/10/26",
       "12/01/26",
       {},
       {},
       ReportRun::NothingInRange,
       {}},
      {"a person whose cards all lie before the range",
       {{3, "19981201", 1, 30}, {3, "19990101", 1, 30}, {5, "20261201", 1, 50}},
       "12/01/26",
       "",
       {},
       {},
       ReportRun::Done,
       {"begin 1", "total 50/1", "group 0 Lee> 50/1 100.0", "end"}},
      {"cards after TO are left out",
       {{3, "20261201", 1, 30}, {3, "20261215", 1, 99}, {5, "20261216", 1, 7}},
       "",
       "12/15/26",
       {},
       {},
       ReportRun::Done,
       {"begin 1", "total 129/2", "group 0 Pat> 129/2 100.0", "end"}},
  };
  for (const SelectionCase& sc : cases) {
    SCOPED_TRACE(sc.name);
    // Each row needs a fresh table: cards left from the row before would change the totals, and
    // the numbers in erased only fit when the first card is record 1 again.
    tear_down();
    ASSERT_TRUE(set_up());
    for (const auto& [e, d, cl, m] : sc.cards) ASSERT_NE(card(e, d, cl, m), 0);
    for (int recno : sc.erased) ASSERT_EQ(dbf_erase(g_tcdb.tc_table, recno), DbStatus::Ok);
    for (int pos : sc.unselected_clients) g_tables.lists[kClientList].marks[static_cast<std::size_t>(pos)] = 0;
    ReportCriteria c = criteria({kLevelEmployee});
    // Has to come after the marks are changed, because the selection is made from the marks as
    // they stand at this call.
    c.selection = report_selection_from_marks();
    c.from_text = sc.from;
    c.to_text = sc.to;
    RecordingSink sink;
    EXPECT_EQ(run_report(c, sink, {}), sc.run);
    EXPECT_EQ(sink.events, sc.events);
  }
}

// RPT1.NDX and RPT2.NDX built at once from the sorted pairs give the
// report that adding their keys one by one gives, for every kind of criteria: levels in
// any order, a date range, people and clients left out, notes, erased
// cards, and enough cards to fill many index pages.
TEST_F(ReportPipelineTest, SortIndexBuiltAtOnceGivesTheReportOfOneByOne) {
  for (int k = 0; k < 900; ++k) {
    // 37 and 120 have no common factor, so the dates hit all 120 days from December 1, 2025, in
    // scattered order: k = 1 lands 37 days on, on January 7. The cards are thus entered out of
    // date order and sorting has real work to do. Every third card is Lee's, the clients
    // alternate, and the minutes stay below 700 and include 0.
    const std::string date = stored_date(add_days("251201", (k * 37) % 120));
    ASSERT_NE(card(k % 3 == 0 ? 5 : 3, date, 1 + k % 2, (k * 13) % 700, k % 7 == 0 ? "note " + std::to_string(k) : ""),
              0);
  }
  for (int recno : {5, 77, 400}) ASSERT_EQ(dbf_erase(g_tcdb.tc_table, recno), DbStatus::Ok);
  struct Case {
    const char* name;
    std::vector<int> levels;
    const char* from;
    const char* to;
    bool notes;
    int unselected_client;  // position, or -1
    int unselected_person;  // position, or -1
  };
  const Case cases[] = {
      {"no levels", {}, "", "", false, -1, -1},
      {"employee, client", {kLevelEmployee, kLevelClient}, "", "", false, -1, -1},
      {"client, date, employee with notes", {kLevelClient, kLevelDate, kLevelEmployee}, "", "", true, -1, -1},
      {"a date range by task", {kLevelTask}, "12/15/25", "02/10/26", false, -1, -1},
      {"date alone, one client left out", {kLevelDate}, "", "01/20/26", true, 1, -1},
      {"project, employee, one person left out", {kLevelProject, kLevelEmployee}, "01/01/26", "", false, -1, 1},
      {"all five levels with notes",
       {kLevelEmployee, kLevelClient, kLevelProject, kLevelTask, kLevelDate},
       "",
       "",
       true,
       -1,
       -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The cards stay the same for all cases, so each one first marks every item again; otherwise a
    // client left out by one case would stay out in the next. last is the position of the last
    // item, hence the + 1 for the end of the range.
    for (CodeList& list : g_tables.lists)
      std::fill(list.marks.begin(), list.marks.begin() + list.last + 1, std::int16_t{1});
    if (k.unselected_client >= 0) g_tables.lists[kClientList].marks[static_cast<std::size_t>(k.unselected_client)] = 0;
    if (k.unselected_person >= 0)
      g_tables.lists[kEmployeeList].marks[static_cast<std::size_t>(k.unselected_person)] = 0;
    std::vector<std::string> reports[2];
    for (bool one_by_one : {false, true}) {
      ReportCriteria c = criteria(k.levels);
      c.selection = report_selection_from_marks();
      c.from_text = k.from;
      c.to_text = k.to;
      c.show_notes = k.notes;
      c.keys_one_by_one = one_by_one;
      RecordingSink sink;
      ASSERT_EQ(run_report(c, sink, {}), ReportRun::Done);
      // The bool serves as the index: reports[0] is from the build at once, reports[1] from adding
      // the keys one by one.
      reports[one_by_one] = sink.events;
    }
    // Two reports that are both empty would also be equal. At least a begin, a total and an end,
    // and a total other than zero, are required first, so the comparison below means something.
    ASSERT_GE(reports[0].size(), 3u);
    EXPECT_NE(reports[0][1], "total 0/0");
    EXPECT_EQ(reports[0], reports[1]);
  }
}

TEST_F(ReportPipelineTest, ListedPeopleAreWalkedInListOrderPastOnesWithoutCards) {
  // The people list in the order Ann (9, no cards, the highest ID), Pat,
  // Lee: a seek for 9 finds no key at all, and Pat and Lee still follow.
  add_person(9, "Ann");
  // Moves the third entry, the person just added, to the front and keeps the order of the others:
  // Pat, Lee, Ann becomes Ann, Pat, Lee. This must precede the marking, since marks go by position
  // and position 2 is Lee only afterwards.
  std::rotate(g_tables.lists[kEmployeeList].entries.begin(), g_tables.lists[kEmployeeList].entries.begin() + 2,
              g_tables.lists[kEmployeeList].entries.begin() + 3);
  ASSERT_EQ(g_tables.lists[kEmployeeList].entries[0], "  9Ann");
  ASSERT_NE(card(3, "20261201", 1, 30), 0);
  ASSERT_NE(card(5, "20261201", 1, 50), 0);
  select_all_lists();
  g_tables.lists[kEmployeeList].marks[2] = 0;  // Lee not selected
  ReportCriteria c = criteria({kLevelEmployee});
  c.selection = report_selection_from_marks();
  EXPECT_EQ(selected_employees(c.selection), "  9,  3");
  RecordingSink sink;
  EXPECT_EQ(run_report(c, sink, {}), ReportRun::Done);
  EXPECT_EQ(sink.events, (std::vector<std::string>{"begin 1", "total 30/1", "group 0 Pat> 30/1 100.0", "end"}));
}

TEST_F(ReportPipelineTest, SelectionRules) {
  // Without administrator rights only the current person is marked.
  g_person.admin_rights = 0;
  // The current person has to be chosen before the lists are marked: without administrator rights
  // that marking covers this one person, and the selection then lists "  5" instead of ALL.
  select_person_by_id(5);
  select_all_lists();
  ReportSelection s = report_selection_from_marks();
  EXPECT_EQ(selected_employees(s), "  5");
  EXPECT_FALSE(s.everything);
  g_person.admin_rights = 1;
  select_all_lists();
  s = report_selection_from_marks();
  EXPECT_EQ(selected_employees(s), "ALL");

  Timecard card;
  card.client = 7;  // past the list
  card.project = 1;
  card.task = 1;
  EXPECT_TRUE(card_passes_selection(s, card));  // everything selected: codes not looked at
  g_tables.lists[kClientList].marks[1] = 0;
  s = report_selection_from_marks();
  EXPECT_FALSE(card_passes_selection(s, card));  // a code naming no item of a partly selected list
  card.client = 1;
  EXPECT_TRUE(card_passes_selection(s, card));
  card.client = 2;
  EXPECT_FALSE(card_passes_selection(s, card));
  // Both clients are now unmarked, so no card could pass. The check names the list at fault, and
  // the employee list, still fully marked, is not reported.
  g_tables.lists[kClientList].marks[0] = 0;
  EXPECT_EQ(first_list_without_selection(report_selection_from_marks()), kClientList);
}

TEST_F(ReportPipelineTest, SortAndSummaryKeys) {
  Timecard t;
  t.date = "19930630";
  t.employee = 7;
  t.client = 12;
  t.minutes = 90;
  // The date takes 8 digits, the employee 3 and the minutes 4: 19930630, 007, 0090. Fixed widths
  // with leading zeros make plain text order agree with the order of the numbers, so 0090 sorts
  // before 0135.
  EXPECT_EQ(report_sort_key({kLevelDate, kLevelEmployee}, t), "199306300070090");
  EXPECT_EQ(report_sort_key({kLevelEmployee, kLevelClient}, t), "0070120090");
  EXPECT_EQ(report_sort_key({}, t), "0090");
  // Level 0 keeps the employee, 007, and puts dashes in the client part although a value for it is
  // passed. Then come the blank kind, 00000135 and 00000002: 6 + 1 + 8 + 8 = 23 characters. Level
  // -1 puts dashes in every part, which makes the grand total.
  EXPECT_EQ(report_summary_key({kLevelEmployee, kLevelClient}, {7, 12}, 0, ' ', 135, 2), "007--- 0000013500000002");
  EXPECT_EQ(report_summary_key({kLevelEmployee, kLevelClient}, {7, 12}, -1, ' ', 123456789, 3),
            "------ 9999999900000003");

  // The keys of RPT2.NDX in order: the grand total, each group before its
  // subgroups, cards after their group.
  ASSERT_NE(card(7, "20261201", 12, 90), 0);
  ASSERT_NE(card(7, "20261202", 3, 45), 0);
  ASSERT_NE(card(2, "20261203", 12, 30), 0);
  ReportCriteria c = criteria({kLevelEmployee, kLevelClient});
  c.show_notes = true;
  ReportWorkFiles files(c.work_dir);
  ASSERT_EQ(select_and_sort(c, files, {}), ReportScan::Done);
  ASSERT_TRUE(build_summary_index(c, files, {}));
  std::vector<std::string> keys;
  char key[64];
  std::int32_t recno;
  ASSERT_EQ(ndx_rewind(files.summary_index), DbStatus::Ok);
  // The 23 characters are the full key for these two levels and must change if the levels do. The
  // record number is added because it has two meanings: 1 on a total, the card's own number on a
  // 'D' key, as in @3 for the third card entered.
  while (ndx_next(files.summary_index, key, &recno) == DbStatus::Ok)
    keys.push_back(std::string(key, 23) + "@" + std::to_string(recno));
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "------ 0000016500000003@1", "002--- 0000003000000001@1", "002012 0000003000000001@1",
                      "002012D0000003000000000@3", "007--- 0000013500000002@1", "007003 0000004500000001@1",
                      "007003D0000004500000000@2", "007012 0000009000000001@1", "007012D0000009000000000@1"}));
}

TEST_F(ReportPipelineTest, DateGroupsSortAcrossTheCentury) {
  ASSERT_NE(card(3, "20000101", 1, 20), 0);
  ASSERT_NE(card(3, "19991231", 1, 10), 0);
  ASSERT_NE(card(5, "20000101", 1, 5), 0);
  ReportCriteria c = criteria({kLevelDate, kLevelEmployee}, kTimeMinutes);
  c.from_text = "12/31/99";
  c.to_text = "01/01/00";
  const auto lines = report_lines(c);
  // Skips the six header lines and the five of the grand total.
  const std::vector<std::string> body(lines.begin() + 11, lines.end());
  // In the minutes format the time follows the date with no space between, so " 12/31/9910 mins"
  // is 12/31/99 and 10 mins. As two-digit years 00 would sort before 99; the four-digit years in
  // the keys put 1999 first.
  EXPECT_EQ(body, (std::vector<std::string>{" ", " 12/31/9910 mins", "    " + pad("Pat", 18) + "10 mins", " ",
                                            " 01/01/0025 mins", "    " + pad("Pat", 18) + "20 mins",
                                            "    " + pad("Lee", 18) + "5 mins", "", " --- End of report ---", "\f"}));
  EXPECT_EQ(lines[4], "  Selected ALL timecards from 12/31/99 through 01/01/00");
}

TEST_F(ReportPipelineTest, TimeFormats) {
  struct Case {
    std::int64_t minutes;
    int format;
    // 135 minutes are 2 hours and 15 minutes, or 135 / 60 = 2.25 hours. Below one hour the hours
    // part is left blank at full width, so each hours-and-minutes text here is 15 characters long
    // and the columns line up.
    const char* text;
  } cases[] = {{135, kTimeHoursMinutes, "   2hrs, 15mins"},
               {135, kTimeDecimalHours, "  2.25 hrs"},
               {135, kTimeMinutes, "135 mins"},
               {45, kTimeHoursMinutes, "         45mins"},
               {45, kTimeDecimalHours, "  0.75 hrs"},
               {45, kTimeMinutes, "45 mins"},
               {40000, kTimeMinutes, "40000 mins"},
               {0, kTimeHoursMinutes, "          0mins"}};
  for (const Case& tc : cases) EXPECT_EQ(format_report_time(tc.minutes, tc.format), tc.text) << tc.minutes;
}

TEST_F(ReportPipelineTest, LargeTotalsAndAZeroBase) {
  // Each card fits the four digits of a sort key, but the sum, 5 x 8000 = 40000, is past the 32767
  // a 16-bit integer can hold. The total has to be added up in a wider type.
  for (int i = 0; i < 5; ++i) ASSERT_NE(card(3, "20261201", 1, 8000), 0);
  ReportCriteria c = criteria({kLevelEmployee}, kTimeMinutes);
  auto lines = report_lines(c);
  EXPECT_EQ(lines[8], " GRAND TOTAL ===> 40000 mins");
  EXPECT_EQ(lines[12], " " + pad("Pat", 18) + "40000 mins");

  // Cards of 0 minutes: the grand total is 0 and the percentage 0.0.
  tear_down();
  ASSERT_TRUE(set_up());
  ASSERT_NE(card(3, "20261201", 1, 0), 0);
  c = criteria({kLevelEmployee, kLevelClient}, kTimeMinutes);
  c.show_percents = true;
  lines = report_lines(c);
  EXPECT_EQ(lines[12], " " + pad("Pat", 18) + "0 mins -  0.0%");
  EXPECT_EQ(lines[13], "    " + pad("Acme", 18) + "  0 mins -  0.0%");
}

// Totals past the eight digits of a summary key: the key keeps its bound,
// the events and the printed report carry the full 64-bit totals. The
// sort index is written directly (10,010 cards of 9999 minutes for Pat,
// one of 1 minute for Lee), as select_and_sort would leave it.
TEST_F(ReportPipelineTest, TotalsPastEightDigitsReachTheOutputsWhole) {
  ReportCriteria c = criteria({kLevelEmployee}, kTimeMinutes);
  ReportWorkFiles files(c.work_dir);
  // The key length is 3 for the employee plus 4 for the minutes, so "0039999" is employee 3 with
  // 9999 minutes. files.sorted stays false here, which makes the summary read these keys back from
  // the index and not from sort_pairs.
  ASSERT_EQ(ndx_create(files.sort_path(), "DUMMY", 7, 'C'), DbStatus::Ok);
  ASSERT_EQ(ndx_open(files.sort_path(), &files.sort_index), DbStatus::Ok);
  for (std::int32_t r = 1; r <= 10010; ++r) ASSERT_EQ(ndx_add_key(files.sort_index, "0039999", r), DbStatus::Ok);
  ASSERT_EQ(ndx_add_key(files.sort_index, "0050001", 10011), DbStatus::Ok);
  ASSERT_TRUE(build_summary_index(c, files, {}));

  char key[64];
  std::int32_t recno;
  ASSERT_EQ(ndx_rewind(files.summary_index), DbStatus::Ok);
  ASSERT_EQ(ndx_next(files.summary_index, key, &recno), DbStatus::Ok);
  // Only the minutes are cut to the bound; the count, 10011, fits its eight digits and is stored
  // whole. The 20 characters are 3 + 1 + 8 + 8 for a single level.
  EXPECT_EQ(std::string(key, 20), "--- 9999999900010011");

  RecordingSink sink;
  // The full totals reach the sink only through the exact_totals map passed beside the index:
  // 10010 x 9999 = 100089990 for Pat, and 1 more for the grand total. Pat's share rounds to 100.0
  // and Lee's to 0.0. The same index is walked again for the printed form below.
  EXPECT_EQ(walk_summary_index(c, files.summary_index, sink, &files.exact_totals), ReportWalk::Done);
  EXPECT_EQ(sink.events,
            (std::vector<std::string>{"begin 1", "total 100089991/10011", "group 0 Pat> 100089990/10010 100.0",
                                      "group 0 Lee> 1/1 0.0", "end"}));
  StringDevice device;
  PageWriter writer(device);
  EXPECT_EQ(walk_summary_index(c, files.summary_index, writer, &files.exact_totals), ReportWalk::Done);
  const auto lines = split_lines(device.text);
  EXPECT_EQ(lines[8], " GRAND TOTAL ===> 100089991 mins");
  EXPECT_EQ(lines[12], " " + pad("Pat", 18) + "100089990 mins");
}

TEST_F(ReportPipelineTest, UnknownPersonAndCodePrint) {
  // Neither employee 44 nor client 9 is in the lists. The card still counts, and a substitute text
  // stands where the name would be, so its minutes stay visible in the groups.
  ASSERT_NE(card(44, "20261201", 9, 10), 0);
  ReportCriteria c = criteria({kLevelEmployee, kLevelClient}, kTimeMinutes);
  const auto lines = report_lines(c);
  EXPECT_EQ(lines[12], " " + pad("<unknown>", 18) + "10 mins");
  EXPECT_EQ(lines[13], "    " + pad("(code 9?)", 18) + "  10 mins");
}

TEST_F(ReportPipelineTest, DiskPagesBreakAfterFiftyFourLines) {
  // 30 days, one group (two lines) each: 6 header + 5 total + 22 groups
  // make 55 lines, so the 23rd group starts page 2 after a form feed.
  for (int d = 1; d <= 30; ++d) ASSERT_NE(card(3, stored_date(add_days("261101", d - 1)), 1, d), 0);
  ReportCriteria c = criteria({kLevelDate}, kTimeMinutes);
  std::string raw;
  const auto lines = report_lines(c, nullptr, &raw);
  const auto ff = std::find(lines.begin(), lines.end(), "\f");
  ASSERT_NE(ff, lines.end());
  EXPECT_EQ(ff - lines.begin(), 55);  // line 56 holds the form feed
  // The minutes of each card equal its day of the month, so a line names its own group: the 22nd
  // group closes page 1. After the form feed come six header lines at ff + 1 to ff + 6 and a blank
  // line, which puts the 23rd group at ff + 8.
  EXPECT_EQ(*(ff - 1), " 11/22/2622 mins");
  EXPECT_EQ(std::vector<std::string>(ff + 1, ff + 7), header("ALL", "Date", 2));
  EXPECT_EQ(*(ff + 8), " 11/23/2623 mins");
  EXPECT_EQ(std::count(raw.begin(), raw.end(), '\f'), 2);  // the page break and the end
}

TEST_F(ReportPipelineTest, PrinterJobGetsWholePagesAndReportsAFailingJob) {
  for (int d = 1; d <= 30; ++d) ASSERT_NE(card(3, stored_date(add_days("261101", d - 1)), 1, d), 0);
  const std::string script = dir + "/spool.sh";
  const std::string printed = dir + "/printed.txt";
  {
    std::FILE* f = std::fopen(script.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "#!/bin/sh\ncat > '%s'\n", printed.c_str());
    std::fclose(f);
    chmod(script.c_str(), 0755);
  }
  ReportCriteria c = criteria({kLevelDate}, kTimeMinutes);
  std::string file_text;
  (void)report_lines(c, nullptr, &file_text);
  {
    // The inner block ends the life of the writer and the printer before the printed file is read
    // back and compared with the disk report of the same criteria.
    PrinterDevice printer;
    ASSERT_TRUE(printer.start(script));
    PageWriter writer(printer);
    EXPECT_EQ(run_report(c, writer, {}), ReportRun::Done);
    EXPECT_EQ(writer.status(), PageWriterStatus::Ok);
  }
  EXPECT_EQ(read_file_bytes(printed), file_text);  // both pages, the form feeds, the end

  // A spooler that fails: the report is not taken for printed.
  const std::string failing = dir + "/fail.sh";
  {
    std::FILE* f = std::fopen(failing.c_str(), "w");
    std::fprintf(f, "#!/bin/sh\nexit 3\n");
    std::fclose(f);
    chmod(failing.c_str(), 0755);
  }
  PrinterDevice printer;
  ASSERT_TRUE(printer.start(failing));
  PageWriter writer(printer);
  (void)run_report(c, writer, {});
  // The run's own result is discarded above; the spooler's exit code of 3 shows up in the writer's
  // status, so a caller has to ask for it after the run.
  EXPECT_EQ(writer.status(), PageWriterStatus::WriteFailed);
}

TEST_F(ReportPipelineTest, WorkIndexFailuresAbandonTheReport) {
  ASSERT_NE(card(3, "20261201", 1, 30), 0);
  ReportCriteria c = criteria({kLevelEmployee});
  c.work_dir = dir + "/missing/";  // no such folder: RPT1.NDX cannot be created
  std::vector<std::string> errors;
  ReportHooks hooks;
  // The text is copied into a string because a string_view owns nothing and need not outlive the
  // call.
  hooks.error = [&](std::string_view m) { errors.emplace_back(m); };
  RecordingSink sink;
  EXPECT_EQ(run_report(c, sink, hooks), ReportRun::Failed);
  EXPECT_EQ(errors, std::vector<std::string>{"UNABLE TO CREATE REPORT INDEX1 FILE"});
  EXPECT_TRUE(sink.events.empty());
}

// The plain file layer, except that every write to RPT1.NDX past its
// first two pages (header and empty root) fails: the keys cannot be
// written, whether added one by one or built at once.

TEST_F(ReportPipelineTest, AFailedSortKeyAbandonsTheReportWithOneMessage) {
  for (int d = 1; d <= 200; ++d) ASSERT_NE(card(3, stored_date(add_days("260101", d - 1)), 1, d), 0);
  FailingWorkIndex layer("RPT1.NDX");
  // The engine keeps a plain pointer to this local object, so it must be set back to null before
  // the test returns. The loop below uses EXPECT checks, which go on after a failure; an ASSERT
  // there would leave early with the pointer still set.
  g_engine.files = &layer;
  g_engine.ndx_cache_pages = 0;  // pages are written as the keys go in
  ReportCriteria c = criteria({kLevelEmployee, kLevelClient});
  std::vector<std::string> errors;
  ReportHooks hooks;
  hooks.error = [&](std::string_view m) { errors.emplace_back(m); };
  for (bool one_by_one : {false, true}) {
    SCOPED_TRACE(one_by_one);
    errors.clear();
    RecordingSink sink;
    c.keys_one_by_one = one_by_one;
    // For the caller this looks the same as an index that could not be created: the run is Failed
    // and the sink hears nothing. Only the message tells the two apart, and it must come once, not
    // once per key.
    EXPECT_EQ(run_report(c, sink, hooks), ReportRun::Failed);
    EXPECT_EQ(errors, std::vector<std::string>{"REPORT INDEX1 KEY-ADD FAILED"});
    EXPECT_TRUE(sink.events.empty());
    EXPECT_FALSE(std::filesystem::exists(dir + "/RPT1.NDX"));
  }
  g_engine.files = nullptr;
}

TEST_F(ReportPipelineTest, StopDuringTheScan) {
  for (int d = 1; d <= 3; ++d) ASSERT_NE(card(3, stored_date(add_days("261201", d - 1)), 1, d), 0);
  ReportCriteria c = criteria({kLevelEmployee});
  ReportHooks hooks;
  hooks.stop_requested = [] { return true; };
  ReportWorkFiles files(c.work_dir);
  std::int64_t kept = 0;
  EXPECT_EQ(select_and_sort(c, files, hooks, &kept), ReportScan::Stopped);
  // The hook asks to stop at its first call, which comes after the first of the three cards has
  // been kept; the time limit between calls does not delay that first one.
  EXPECT_EQ(kept, 1);
  // A stopped scan leaves the cleanup to whoever owns the work files. Removing them explicitly
  // lets the next check run while the object still exists.
  files.remove();
  EXPECT_FALSE(std::filesystem::exists(dir + "/RPT1.NDX"));
}

TEST_F(ReportPipelineTest, TraceOfTheRangeWalk) {
  ASSERT_NE(card(3, "19981201", 1, 30), 0);
  ASSERT_NE(card(5, "20261201", 1, 50), 0);
  ReportCriteria c = criteria({kLevelEmployee});
  c.from_text = "12/01/26";
  std::string trace;
  ReportHooks hooks;
  hooks.trace = [&](std::string_view t) { trace.append(t); };
  RecordingSink sink;
  EXPECT_EQ(run_report(c, sink, hooks), ReportRun::Done);
  // rfind with position 0 can only match at the start, so this checks that the trace begins with
  // the text. An empty TO appears as the bound 99999999.
  EXPECT_EQ(trace.rfind("RPT FROM '20261201' TO '99999999'\nEMPLIST USED: ALL\n\nIN GETFIRST DATE", 0), 0u);
  // The key sought is the employee as three digits followed by the lower bound of the range, 001
  // and 20261201. Pat's card of 1998 lies before that bound, so the first card confirmed is record
  // 2, Lee's.
  EXPECT_NE(trace.find("\n   LOCATING EMPDATE FOR 1, 20261201 ==> '00120261201'"), std::string::npos);
  EXPECT_NE(
      trace.find(
          "\n   GOT CONFIRMED REC=2, EMP=5, DATE=20261201 (vs 20261201 thru 99999999)      ****** KEEPING THIS ONE"),
      std::string::npos);
  EXPECT_NE(trace.find("\nIN GETNEXT DATE, GET RC=0"), std::string::npos);
}

}  // namespace
