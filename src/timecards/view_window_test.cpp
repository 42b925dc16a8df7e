// The view window driven headlessly: stack and frame movement over 0, 1,
// 15, 95, 110 and 250 cards, the header, rows and markers, Sort, Jump,
// Erase and the refusals.
#include "timecards/view_window.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "timecards/card_screen.h"
#include "timecards/view_window_testing.h"

namespace {

class ViewWindowTest : public ViewWindowFixture {
 protected:
  ViewWindowTest() : ViewWindowFixture("view") {}

  // Runs the view window on the scripted keys, ending with Esc.

  // Ordinal of the highlighted card, as the counter shows it.
  static std::int32_t lit_ordinal() { return g_stack.toprec + g_stack.lit - g_stack.first + 1; }
  // Screen row of the highlighted card.
  static int lit_row() { return 5 + g_stack.lit - g_stack.top; }
  // Time column of a card row.
  static std::string time_cell(int row) { return cells(row, 71, 6); }
  static std::string time_of(int minutes) { return minutes_to_time_text(std::to_string(minutes)); }
};

TEST_F(ViewWindowTest, EmptyStackShowsTheNoticeAndOffersAdd) {
  add_cards(8, 3);  // another person's cards are not this person's stack
  ASSERT_TRUE(tc_reopen_database());
  run({});
  EXPECT_EQ(g_stack.count, 0);
  const TextPage& at_esc = term.pages.back();
  EXPECT_NE(page_row(at_esc, 11).find("THERE ARE NO TIMECARDS IN THE DATABASE"), std::string::npos);
  EXPECT_NE(page_row(at_esc, 12).find("FOR  'Ann Smith' [7]"), std::string::npos);
  EXPECT_EQ(page_row(at_esc, 21).substr(2, 3), "Add");
  EXPECT_EQ(page_attr(at_esc, 21, 2), 0x79);
  EXPECT_EQ(page_row(at_esc, 23).substr(0, 22), "  Add a new timecard  ");
  EXPECT_EQ(page_row(at_esc, 0).substr(0, 20), "       VIEW WINDOW  ");
  EXPECT_EQ(page_row(at_esc, 2).substr(17, 30), "Ann Smith [7]                 ");
  EXPECT_EQ(page_row(at_esc, 4).substr(13, 18), "     CLIENTS      ");

  // Add on the empty stack: the form's date starts as today, so the first
  // card can be saved without going back to it; Esc leaves the empty
  // stack's counter as it was.
  term.pages.clear();
  run({'A', kKeyEsc});
  ASSERT_GE(term.pages.size(), 2u);
  EXPECT_EQ(page_row(term.pages[1], 6).substr(3, 9), g_today.today + " ");
  EXPECT_EQ(page_attr(term.pages[1], 6, 3), 0x0E);
  EXPECT_EQ(page_row(term.pages[1], 2).substr(55, 24), "CARD# 1 of 1" + std::string(12, ' '));
  EXPECT_EQ(page_row(term.pages.back(), 2).substr(55, 24), "CARD#" + std::string(19, ' '));
}

// F1 in the view window shows the view's help, as the Help command does.
TEST_F(ViewWindowTest, F1ShowsTheViewHelp) {
  std::vector<std::string> shown;
  g_screen.help_hook = [&](std::string_view section) { shown.emplace_back(section); };
  run({kKeyF1});
  EXPECT_EQ(shown, std::vector<std::string>{"VIEW"});
}

// The counter is blank after its text: a shorter count leaves no digits of
// a longer one behind ("CARD# 10000 of 10000" is longer than the padding
// of the total covers; End then Home).
TEST_F(ViewWindowTest, CounterLeavesNoStaleDigits) {
  add_cards(7, 10000);
  ASSERT_TRUE(tc_reopen_database());
  run({kKeyEnd, kKeyHome});
  const TextPage& at_home = term.pages.back();
  EXPECT_EQ(page_row(at_home, 2).substr(55, 24), "CARD# 1 of 10000" + std::string(8, ' '));
  EXPECT_EQ(page_attr(at_home, 2, 78), kViewHeadingAttr);
  EXPECT_EQ(page_row(at_home, 2)[79], '\xB3');  // the frame stays
}

// Movement over stacks of several sizes: each case opens the view (which
// shows the end of the stack), presses its keys and checks which card is
// highlighted, on which row, and which ordinal the frame starts at.
struct MoveCase {
  const char* name;
  int cards;
  std::vector<int> keys;
  std::int32_t ordinal;  // highlighted card
  int row;               // its screen row
  std::int32_t toprec;   // ordinal in slot 0
};

std::vector<int> times(int key, int n) { return std::vector<int>(static_cast<std::size_t>(n), key); }
std::vector<int> join(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(ViewWindowTest, MovementRules) {
  const MoveCase cases[] = {
      {"one card: open", 1, {}, 1, 5, 1},
      {"one card: End Home PgDn Down stay", 1, {kKeyEnd, kKeyHome, kKeyPgDn, kKeyDown, kKeyPgUp}, 1, 5, 1},
      {"15 cards: End on the bottom row", 15, {kKeyHome, kKeyEnd}, 15, 19, 1},
      {"15 cards: Home", 15, {kKeyHome}, 1, 5, 1},
      {"15 cards: PgDn goes no further than the last card", 15, {kKeyHome, kKeyPgDn}, 15, 19, 1},
      {"250 cards: open shows 236-250 of frame 151-250", 250, {}, 250, 19, 151},
      {"250 cards: up from the frame's top row slides back 25", 250, times(kKeyUp, 100), 150, 5, 126},
      {"250 cards: PgUp from the bottom row keeps the bottom row", 250, {kKeyPgUp}, 235, 19, 151},
      {"250 cards: Home, PgDn x7 slides forward", 250, join({kKeyHome}, times(kKeyPgDn, 7)), 106, 5, 26},
      {"250 cards: Home then End", 250, {kKeyHome, kKeyEnd}, 250, 19, 151},
      {"110 cards: up past a frame near the first card lands on it", 110, times(kKeyUp, 100), 1, 5, 1},
      {"95 cards: Home, PgDn x7 never moves before the first card", 95, join({kKeyHome}, times(kKeyPgDn, 7)), 95, 9, 1},
  };
  for (const MoveCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(tc_close_database() == DbStatus::Ok);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
    reset_timecard_stack();
    ASSERT_TRUE(open_database());
    add_cards(7, c.cards);
    add_cards(8, 2);  // the next person's cards follow in the index
    ASSERT_TRUE(tc_reopen_database());
    for (int k : c.keys) term.push(k);
    run({});
    EXPECT_EQ(g_stack.count, c.cards);
    EXPECT_EQ(lit_ordinal(), c.ordinal);
    EXPECT_EQ(lit_row(), c.row);
    EXPECT_EQ(g_stack.toprec, c.toprec);
    // What the screen shows agrees: the highlighted row's time is the
    // card's minutes and the counter names it.
    EXPECT_EQ(time_cell(c.row), time_of(c.ordinal));
    EXPECT_EQ(attr_at(c.row, 3), 0x4F);
    char counter[64];
    std::snprintf(counter, sizeof counter, "CARD# %d of %-8d", c.ordinal, c.cards);
    EXPECT_EQ(cells(2, 55, static_cast<int>(std::string(counter).size())), counter);
  }
}

TEST_F(ViewWindowTest, RowsShowTheCardsAndEmptyRowsAfterTheLast) {
  add_card(7, "20261214", 3, 2, 1, 75, "         1");
  add_card(7, "20261215", 1, 3, 2, 600);
  ASSERT_TRUE(tc_reopen_database());
  ASSERT_EQ(dbf_erase(g_tcdb.tc_table, 2), DbStatus::Ok);
  run({kKeyHome});
  // Row 5: the highlighted card (Home), separators blanked; it has a note;
  // the client text of 25 characters is cut to 18.
  EXPECT_EQ(cells(5, 3, 76), "12/14/26  Initech Consulting Audit              Design                1:15  ");
  EXPECT_EQ(cells(5, 1, 2), "N ");
  EXPECT_EQ(attr_at(5, 1), 0x1F);
  EXPECT_EQ(attr_at(5, 3), 0x4F);
  // Row 6: the erased card, not highlighted: separators shown.
  EXPECT_EQ(cells(6, 3, 76),
            "12/15/26 \xB3"
            "Acme              \xB3"
            "Migration         \xB3"
            "Coding            \xB3"
            "  10:00  ");
  EXPECT_EQ(cells(6, 1, 2), " *");
  EXPECT_EQ(attr_at(6, 3), 0x07);
  // Rows past the last card: the bare template.
  EXPECT_EQ(cells(7, 1, 78), "  " + std::string(9, ' ') + "\xB3" + std::string(18, ' ') + "\xB3" +
                                 std::string(18, ' ') + "\xB3" + std::string(18, ' ') + "\xB3" + std::string(9, ' '));
}

// A frame that cannot be read shows an empty stack, never the slots of an
// earlier load, and the commands that need a card find none.
TEST_F(ViewWindowTest, AFailedFrameLoadShowsNoStaleRows) {
  add_cards(7, 3);
  ASSERT_TRUE(tc_reopen_database());
  run({});
  EXPECT_EQ(cells(5, 3, 8), "01/01/26");
  // The records vanish while the index keeps their keys: every read of a
  // card fails.
  ASSERT_EQ(::truncate(path("HOURDESK.DAT").c_str(), 290), 0);
  ASSERT_TRUE(tc_reopen_database());
  term.pages.clear();
  run({'C'});
  EXPECT_EQ(g_stack.loaded, 0);
  EXPECT_EQ(cells(5, 3, 8), std::string(8, ' '));
  ASSERT_GE(term.pages.size(), 2u);
  EXPECT_NE(page_row(term.pages[1], 11).find("NOTHING TO CHANGE"), std::string::npos);
}

TEST_F(ViewWindowTest, SortThenJumpIsRefused) {
  add_cards(7, 5);
  ASSERT_TRUE(tc_reopen_database());
  run({'S', 'C', 'J', 'x'});
  EXPECT_EQ(g_stack.current_index, kIndexClient);
  // The page while the refusal waited for its key.
  const TextPage& refusal = term.pages[term.pages.size() - 2];
  EXPECT_EQ(page_row(refusal, 10).substr(19, 41), "YOU MUST FIRST SORT BY DATE BEFORE A JUMP");
  EXPECT_EQ(page_row(refusal, 12).substr(19, 25), "Press any key to continue");
  // The view stayed: Sort goes Home, and the box is gone again.
  EXPECT_EQ(lit_ordinal(), 1);
  EXPECT_EQ(cells(10, 12, 20), "\xB3" + std::string(18, ' ') + "\xB3");
}

TEST_F(ViewWindowTest, JumpFindsTheCardAtOrAfterTheDate) {
  add_cards(7, 20);  // 01/01/26 .. 01/20/26
  add_cards(8, 3);
  ASSERT_TRUE(tc_reopen_database());
  struct Case {
    const char* date;
    std::int32_t ordinal;
    int row;
  } cases[] = {
      {"01/10/26", 10, 14},  // an exact date
      {"12/31/26", 20, 19},  // past the last card: the end of the stack
      {"12/1/25", 1, 5},     // before the first card
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date);
    keys({kKeyHome, 'J'});
    type(c.date);
    keys({kKeyEnter});
    run({});
    EXPECT_EQ(lit_ordinal(), c.ordinal);
    EXPECT_EQ(lit_row(), c.row);
  }
  // Esc at the prompt leaves the view where it was.
  keys({kKeyHome, kKeyDown, 'J', kKeyEsc});
  run({});
  EXPECT_EQ(lit_ordinal(), 2);
}

TEST_F(ViewWindowTest, EraseAndUneraseToggleTheMarker) {
  add_cards(7, 3);
  ASSERT_TRUE(tc_reopen_database());
  run({'E'});
  EXPECT_EQ(cells(7, 2, 1), "*");
  EXPECT_TRUE(g_stack.slots[2].erased);
  EXPECT_TRUE(record(3).erased);
  EXPECT_EQ(g_stack.count, 3);
  // An erased card cannot be changed or timed.
  term.pages.clear();
  run({'C', 'T'});
  ASSERT_GE(term.pages.size(), 3u);
  EXPECT_EQ(page_row(term.pages[1], 24).find("  Cannot change an 'Erased' timecard. Please Un-erase it first."), 0u);
  EXPECT_EQ(page_row(term.pages[2], 24).find("  Cannot set timer for an 'Erased' timecard. Please Un-erase it first."),
            0u);
  EXPECT_FALSE(timer_running());
  // Erase again brings it back, on screen and on disk.
  run({'E'});
  EXPECT_EQ(cells(7, 2, 1), " ");
  ASSERT_TRUE(tc_reopen_database());
  EXPECT_FALSE(record(3).erased);
}

TEST_F(ViewWindowTest, ChangeAndEraseOfAnEmptyStackShowTheirNotices) {
  term.pages.clear();
  run({'C', 'E'});
  ASSERT_GE(term.pages.size(), 3u);
  EXPECT_NE(page_row(term.pages[1], 11).find("NOTHING TO CHANGE - NO TIMECARDS IN THE DATABASE"), std::string::npos);
  EXPECT_NE(page_row(term.pages[2], 11).find("NOTHING TO ERASE - NO TIMECARDS IN THE DATABASE"), std::string::npos);
  EXPECT_NE(page_row(term.pages[2], 12).find("FOR  'Ann Smith' [7]"), std::string::npos);
}

TEST_F(ViewWindowTest, RelocateRefusesACardOfAnotherPerson) {
  add_cards(7, 3);
  std::int32_t other = add_card(8, "20260101", 1, 1, 1, 5);
  ASSERT_TRUE(tc_reopen_database());
  view_compute_range();
  view_home();
  EXPECT_EQ(relocate_card(other), -1);
  EXPECT_EQ(row_text(24).find("  SYSTEM ERROR: CANNOT RELOCATE CHANGED/ADDED CARD FOR VIEWING"), 0u);
  EXPECT_EQ(g_stack.lit, 0);
  EXPECT_EQ(relocate_card(3), 2);
}

// Reports come back to the person's first card; the utilities to the card
// the user left, wherever it now stands, unless that record holds another
// card by then.
TEST_F(ViewWindowTest, ReportsComeBackHomeAndUtilitiesToTheCardLeft) {
  add_cards(7, 30);
  ASSERT_TRUE(tc_reopen_database());
  int reports = 0;
  g_view.hooks.run_reports = [&] {
    ++reports;
    select_person_by_id(8);  // the reports change the person freely
  };
  run({'R'});
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(g_person.id, 7);
  EXPECT_EQ(lit_ordinal(), 1);

  // Each call of the utilities notes where the highlight came back to
  // after the call before, then changes the files: first nothing, then an
  // earlier card is imported (the same card, one place further), then the
  // record holds another card (as after a pack).
  std::vector<std::pair<std::int32_t, std::int32_t>> seen;  // ordinal, record
  g_view.hooks.utilities_menu = [&] {
    seen.emplace_back(lit_ordinal(), g_stack.slots[static_cast<std::size_t>(g_stack.lit)].recno);
    select_person_by_id(8);
    if (seen.size() == 2) {
      add_card(7, "20251201", 1, 1, 1, 5);
      ASSERT_TRUE(tc_reopen_database());
    } else if (seen.size() == 3) {
      char text[64] = {};
      int deleted = 0;
      ASSERT_EQ(dbf_read(g_tcdb.tc_table, 1, text, &deleted), DbStatus::Ok);
      ASSERT_EQ(dbf_update(g_tcdb.tc_table, seen[0].second, text), DbStatus::Ok);
    }
  };
  run({kKeyEnd, kKeyUp, kKeyUp, 'U', 'U', 'U'});
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].first, 28);
  EXPECT_EQ(seen[1], seen[0]);
  EXPECT_EQ(seen[2], std::make_pair(29, seen[0].second));
  EXPECT_EQ(g_person.id, 7);
  EXPECT_EQ(lit_ordinal(), 1);
  EXPECT_EQ(row_text(24).find("SYSTEM ERROR"), std::string::npos);
}

}  // namespace

namespace {

// In a folder `hourdesk pull` made, every command that would write a card
// or start a timer is refused with the reason; the cards stay as they were.
TEST_F(ViewWindowTest, APulledFolderRefusesEveryWritingCommand) {
  add_cards(7, 3);
  write_file(kTcPulledFile, "made by a pull\n");
  ASSERT_TRUE(tc_reopen_database());
  const std::string before = file_bytes("HOURDESK.DAT");
  for (int key : std::initializer_list<int>{'A', 'C', 'E', 'T', kKeyEnter}) {
    SCOPED_TRACE(key);
    term.pages.clear();
    run({key, ' '});
    bool shown = false;
    for (const TextPage& page : term.pages)
      shown = shown || page_row(page, 24).find(std::string(kTcReadOnlyMessage).substr(2)) != std::string::npos;
    EXPECT_TRUE(shown);
    EXPECT_FALSE(timer_running());
  }
  ASSERT_EQ(tc_close_database(), DbStatus::Ok);
  EXPECT_EQ(file_bytes("HOURDESK.DAT"), before);
}

}  // namespace
