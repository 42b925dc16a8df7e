/*
 * Drives the command bar, the popup list and the form driver with scripted keys on an in-memory
 * terminal, then checks the returned key, the caller's variables, and the characters and
 * attributes left on the screen. Keys are queued before a run starts, because the loops under test
 * return only when a key, a handler or the state of the list ends them. The table tests set the
 * fixture up afresh for each row, so rows share no screen, bells or unread keys. For lists, the
 * visible page is read back from the screen into a small summary, which lets one comparison cover
 * scrolling, highlight and blank cells.
 */
#include "screen/menu.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "screen/field.h"
#include "screen/memory_terminal_testing.h"
#include "screen/screen.h"

namespace {

// Owns the terminal that the screen code writes to and reads keys from. The screen, field and menu
// state is global and outlives a fixture, so it has to be reset here rather than left to the next
// fixture object.
class MenuTest : public ::testing::Test {
 protected:
  // Also called directly by the table loops, once per row, so it must work on a fixture already in
  // use. Assigning a new terminal drops leftover keys and bell counts; reset_menu puts g_menu back
  // to its defaults. The popup's own state needs no reset, since popup_list puts back what it
  // found.
  void SetUp() override {
    term_ = MemoryTerminal();
    set_terminal(&term_);
    reset_screen();
    reset_field_state();
    reset_menu();
  }
  // The global terminal pointer refers to a member of this fixture, so it is cleared before the
  // fixture is destroyed.
  void TearDown() override { set_terminal(nullptr); }
  void push(const std::vector<int>& keys) {
    for (int k : keys) term_.push(k);
  }
  MemoryTerminal term_;
};

// ---- Command bar ----

constexpr int kBarPos = screen_pos(21, 2);
constexpr int kHelpPos = screen_pos(23, 0);
// The three attributes differ from one another, so an attribute check tells which drawing rule
// coloured a cell.
constexpr std::uint8_t kSel = 0x79, kNormal = 0x07, kHot = 0x0F;

TEST_F(MenuTest, BarDrawsHotLettersAndTheHelpOfTheCurrentItem) {
  const std::string_view items[] = {"@Add", "@Change", "E@rase"};
  const std::string_view help[] = {"Add a card", "Change the card", "Erase the card"};
  EXPECT_EQ(draw_menu_bar(kBarPos, kHelpPos, 1, items, help, kSel, kNormal, kHot, 2), 3);
  // The '@' marks take no column: Add fills columns 2-4, the gap 5-6, Change 7-12, the next gap
  // 13-14, and Erase starts at 15. Its hot letter is the second character, hence the check at
  // column 16.
  EXPECT_EQ(row_text(21).substr(2, 20), "Add  Change  Erase  ");
  EXPECT_EQ(attr_at(21, 2), kHot);     // A
  EXPECT_EQ(attr_at(21, 3), kNormal);  // d
  EXPECT_EQ(attr_at(21, 5), kNormal);  // the gap
  EXPECT_EQ(attr_at(21, 7), kSel);     // C of the current item, not in the hot colour
  EXPECT_EQ(attr_at(21, 16), kHot);    // r of Erase
  EXPECT_EQ(row_text(23).substr(0, 16), "Change the card ");
  // The help text ends long before column 79, so this shows that the whole line was blanked in the
  // selection attribute and not just the part under the text.
  EXPECT_EQ(attr_at(23, 79), kSel);

  // No current item: nothing highlighted and the help line blank.
  draw_menu_bar(kBarPos, kHelpPos, -1, items, help, kSel, kNormal, kHot, 2);
  // The same C that was drawn in kSel above takes the hot attribute once its item is no longer
  // current.
  EXPECT_EQ(attr_at(21, 7), kHot);
  EXPECT_EQ(row_text(23), std::string(80, ' '));
}

// One scripted run of menu_bar: the choice and wait mode it starts with, the keys fed to it, and
// the key, choice and number of bells expected afterwards.
struct BarCase {
  const char* what;
  std::vector<std::string_view> items;
  int start;
  int wait_mode;
  std::vector<int> keys;
  int want_key;
  int want_choice;
  int want_bells;
};

TEST_F(MenuTest, BarScripts) {
  const std::vector<std::string_view> ace = {"@Add", "@Change", "@Erase"};
  const std::vector<std::string_view> gap = {"@Add", "   ", "@Quit"};
  // Two rows traced: in the list with a blank slot, Right from 0 steps to 1, finds only spaces and
  // goes on to 2. With F1 after Right the choice has already moved to 1, but is put back to the 0
  // it had on entry; from -1, Right and then Tab likewise give -1 again.
  const BarCase cases[] = {
      {"a hot letter chooses, either case", ace, 0, 1, {'e'}, kKeyEnter, 2, 0},
      {"F1 ends with the choice of entry", ace, 0, 1, {kKeyRight, kKeyF1}, kKeyF1, 0, 0},
      {"Esc ends with the choice of entry", ace, 1, 0, {kKeyLeft, kKeyEsc}, kKeyEsc, 1, 0},
      {"Enter keeps the moved choice", ace, 0, 1, {kKeyRight, kKeyEnter}, kKeyEnter, 1, 0},
      {"Right on the last item goes to the first", ace, 2, 1, {kKeyRight, kKeyEnter}, kKeyEnter, 0, 0},
      {"Left on the first item goes to the last", ace, 0, 1, {kKeyLeft, kKeyEnter}, kKeyEnter, 2, 0},
      {"Right skips a blank item", gap, 0, 1, {kKeyRight, kKeyEnter}, kKeyEnter, 2, 0},
      {"Left skips a blank item", gap, 2, 1, {kKeyLeft, kKeyEnter}, kKeyEnter, 0, 0},
      {"an unknown letter rings the bell", ace, 0, 1, {'z', alt_key_code('X'), kKeyEnter}, kKeyEnter, 0, 2},
      {"space chooses no item in wait mode 2", ace, 1, 2, {' '}, kKeyEnter, -1, 0},
      {"space rings the bell in the other modes", ace, 1, 1, {' ', kKeyEnter}, kKeyEnter, 1, 1},
      {"from no choice Right goes to the first item", ace, -1, 2, {kKeyRight, kKeyEnter}, kKeyEnter, 0, 0},
      {"from no choice Left goes to the last item", ace, -1, 2, {kKeyLeft, kKeyEnter}, kKeyEnter, 2, 0},
      {"no choice stays when the bar is left", ace, -1, 2, {kKeyRight, kKeyTab}, kKeyTab, -1, 0},
      {"a hot letter chooses from no choice", ace, -1, 2, {'c'}, kKeyEnter, 1, 0},
  };
  for (const BarCase& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    push(c.keys);
    int choice = c.start;
    // With no help texts the help line is not touched, so these rows cover key handling alone.
    EXPECT_EQ(menu_bar(kBarPos, kHelpPos, choice, c.items, {}, kSel, kNormal, kHot, 2, c.wait_mode), c.want_key);
    EXPECT_EQ(choice, c.want_choice);
    EXPECT_EQ(term_.bells, c.want_bells);
    // An empty queue shows that the run read the whole script and did not end on an earlier key.
    EXPECT_TRUE(term_.keys.empty());
  }
}

// ---- Popup list ----

constexpr int kListRow = 2, kListCol = 10;
// view_page finds the highlight by comparing attributes, so these two must differ.
constexpr std::uint8_t kCurrent = 0x4F, kItem = 0x39;

// Items "00 Item" ... with the hidden tail "@A", "@B", ... as hot letters.
std::vector<std::string> numbered_items(int count) {
  std::vector<std::string> items;
  for (int i = 0; i < count; ++i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d Item@%c", i, 'A' + i % 26);
    items.emplace_back(buf);
  }
  return items;
}

// What the page shows: the first visible item, how many items are shown,
// the highlighted one (-1: none) and how many cells are blank.
struct PageView {
  // The defaults describe a page without items, so an empty list gives top and current as -1.
  int top = -1, shown = 0, current = -1, blanks = 0;
  bool operator==(const PageView&) const = default;
};
// Lets a failed comparison print the page in readable form.
std::ostream& operator<<(std::ostream& os, const PageView& v) {
  return os << "{top " << v.top << ", shown " << v.shown << ", current " << v.current << ", blanks " << v.blanks << "}";
}

// Rebuilds the page from the screen alone, walking the cells as the popup lays them out: down each
// column first, then one column to the right past the separator. column_width has to equal the
// popup's own value, its width divided by its columns, or the cells are read from the wrong place.
// It must be at least 2 for a list with items, so that both digits of the number are visible.
PageView view_page(int rows, int columns, int column_width, bool titled = false) {
  PageView v;
  // Items begin one row below the frame, or three when a title and its separator line come first,
  // and one column in from the left frame.
  const int first_row = kListRow + (titled ? 3 : 1), first_col = kListCol + 1;
  for (int k = 0; k < rows * columns; ++k) {
    int row = first_row + k % rows, col = first_col + (k / rows) * (column_width + 1);
    std::string cell = row_text(row).substr(col, column_width);
    if (cell == std::string(column_width, ' ')) {
      ++v.blanks;
      continue;
    }
    EXPECT_TRUE(cell[0] >= '0' && cell[0] <= '9') << "row " << row << ": " << cell;
    int number = std::atoi(cell.substr(0, 2).c_str());
    // Cells are visited in item order, so the first one that is not blank holds the first visible
    // item.
    if (v.top < 0) v.top = number;
    ++v.shown;
    if (attr_at(row, col) == kCurrent) v.current = number;
  }
  return v;
}

// One scripted run of popup_list. The result, the index and the out text are checked as well as
// the page, because flags decide which of them a key may change.
struct PopupCase {
  const char* what;
  int count, rows, columns, start, flags;
  std::vector<int> keys;
  int want_result, want_index;
  PageView want_page;
  // Most rows neither start with text in out nor expect any, so both default to empty and can be
  // left off.
  std::string want_out = "";
  std::string out_init = "";
};

TEST_F(MenuTest, PopupScripts) {
  // Lists run with the screen left as drawn and the index stored, so the
  // page and the highlight can be read after the list ends.
  constexpr int kKeep = kPopupNoSave | kPopupStoreIndex;
  // Without kPopupChoose, Enter and Tab only move the highlight down, so rows that choose an item
  // with those keys need this set.
  constexpr int kPick = kKeep | kPopupChoose;
  // Some rows traced: with 25 items and a page of 10, three PgDn go to 10, to 20, and then stop at
  // 24 without scrolling, leaving 20-24 and five blank rows. Start index 12 is reached in single
  // steps, each scrolling one row after item 9, so the top is 3. In two columns of five, the step
  // from 9 to 10 scrolls a whole page. Letter M belongs to item 12 and G to item 6, both outside
  // the rows searched.
  const PopupCase cases[] = {
      {"PgDn shows the next page", 25, 10, 1, 0, kKeep, {kKeyPgDn, kKeyEsc}, -1, 10, {10, 10, 10, 0}},
      {"End shows the last page", 25, 10, 1, 0, kKeep, {kKeyEnd, kKeyEsc}, -1, 24, {15, 10, 24, 0}},
      {"Down on the last item stays", 25, 10, 1, 0, kKeep, {kKeyEnd, kKeyDown, kKeyEsc}, -1, 24, {15, 10, 24, 0}},
      {"Home after End", 25, 10, 1, 0, kKeep, {kKeyEnd, kKeyHome, kKeyEsc}, -1, 0, {0, 10, 0, 0}},
      {"PgDn past the end leaves blank rows",
       25,
       10,
       1,
       0,
       kKeep,
       {kKeyPgDn, kKeyPgDn, kKeyPgDn, kKeyEsc},
       -1,
       24,
       {20, 5, 24, 5}},
      {"PgUp goes back a page", 25, 10, 1, 0, kKeep, {kKeyPgDn, kKeyDown, kKeyPgUp, kKeyEsc}, -1, 0, {0, 10, 0, 0}},
      {"Up on the first item stays", 25, 10, 1, 0, kKeep, {kKeyUp, kKeyEsc}, -1, 0, {0, 10, 0, 0}},
      {"Down past the page scrolls one row",
       25,
       10,
       1,
       0,
       kKeep,
       {kKeyPgDn, kKeyUp, kKeyUp, kKeyEsc},
       -1,
       8,
       {8, 10, 8, 0}},
      {"a start index is stepped to", 25, 10, 1, 12, kKeep, {kKeyEsc}, -1, 12, {3, 10, 12, 0}},
      {"a start index beyond the list starts on item 0", 25, 10, 1, 40, kKeep, {kKeyEsc}, -1, 0, {0, 10, 0, 0}},
      {"a negative start index starts on item 0", 25, 10, 1, -3, kKeep, {kKeyEsc}, -1, 0, {0, 10, 0, 0}},
      {"two columns scroll by a whole page",
       25,
       5,
       2,
       0,
       kKeep,
       {kKeyDown, kKeyDown, kKeyDown, kKeyDown, kKeyDown, kKeyDown, kKeyDown, kKeyDown, kKeyDown, kKeyDown, kKeyEsc},
       -1,
       10,
       {10, 10, 10, 0}},
      {"two columns scroll back by a whole page",
       25,
       5,
       2,
       0,
       kKeep,
       {kKeyPgDn, kKeyUp, kKeyEsc},
       -1,
       9,
       {0, 10, 9, 0}},
      {"two columns show the short last page", 25, 5, 2, 0, kKeep, {kKeyEnd, kKeyEsc}, -1, 24, {15, 10, 24, 0}},
      {"a hot letter on the first page chooses", 25, 10, 1, 0, kKeep, {'c'}, 'c', 2, {0, 10, 0, 0}, "02 Item@C"},
      {"a hot letter on the second page is not found", 25, 10, 1, 0, kKeep, {'M', kKeyEsc}, -1, 0, {0, 10, 0, 0}},
      {"hot letters are only looked for in the first column", 25, 5, 2, 0, kKeep, {'G', kKeyEsc}, -1, 0, {0, 10, 0, 0}},
      {"Enter without the choose flag moves down", 25, 10, 1, 0, kKeep, {kKeyEnter, kKeyEsc}, -1, 1, {0, 10, 1, 0}},
      {"Enter chooses with the flag",
       25,
       10,
       1,
       0,
       kPick,
       {kKeyDown, kKeyEnter},
       kKeyEnter,
       1,
       {0, 10, 1, 0},
       "01 Item@B"},
      {"Tab chooses with the flag", 25, 10, 1, 0, kPick, {kKeyTab}, kKeyTab, 0, {0, 10, 0, 0}, "00 Item@A"},
      {"side keys end the list with the flag",
       25,
       10,
       1,
       0,
       kKeep | kPopupSideKeys,
       {kKeyLeft},
       kKeyLeft,
       0,
       {0, 10, 0, 0}},
      {"side keys do nothing without the flag",
       25,
       10,
       1,
       0,
       kKeep,
       {kKeyLeft, kKeyRight, kKeyShiftTab, kKeyEsc},
       -1,
       0,
       {0, 10, 0, 0}},
      {"Esc with text in out", 25, 10, 1, 0, kKeep, {kKeyEsc}, -2, 0, {0, 10, 0, 0}, "abc", " abc "},
      {"Esc with blanks in out", 25, 10, 1, 0, kKeep, {kKeyEsc}, -1, 0, {0, 10, 0, 0}, "", "   "},
      {"a single item is chosen at once",
       1,
       10,
       1,
       0,
       kKeep | kPopupSingle,
       {},
       kKeyEnter,
       0,
       {0, 1, 0, 9},
       "00 Item@A"},
      {"the single-item flag waits when there are more",
       2,
       10,
       1,
       0,
       kKeep | kPopupSingle,
       {kKeyDown, kKeyEsc},
       -1,
       1,
       {0, 2, 1, 8}},
      {"an empty list with the single-item flag chooses nothing",
       0,
       10,
       1,
       0,
       kPick | kPopupSingle,
       {},
       -1,
       0,
       {-1, 0, -1, 10}},
      {"Enter in an empty list chooses nothing", 0, 10, 1, 0, kPick, {kKeyEnter}, -1, 0, {-1, 0, -1, 10}},
      {"a letter in an empty list chooses nothing", 0, 10, 1, 0, kPick, {'a'}, -1, 0, {-1, 0, -1, 10}},
      {"an unhandled Ctrl-A does not end the list", 25, 10, 1, 0, kKeep, {1, kKeyEsc}, -1, 0, {0, 10, 0, 0}},
  };
  for (const PopupCase& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    push(c.keys);
    // The list holds only a span over these strings, so they must stay alive and in place until
    // popup_list returns.
    std::vector<std::string> items = numbered_items(c.count);
    PopupList list;
    list.items = items;
    list.pos = screen_pos(kListRow, kListCol);
    list.rows = c.rows;
    list.columns = c.columns;
    list.current_attr = kCurrent;
    list.item_attr = kItem;
    std::string out = c.out_init;
    int index = c.start;
    EXPECT_EQ(popup_list(list, index, &out, c.flags), c.want_result);
    EXPECT_EQ(index, c.want_index);
    EXPECT_EQ(out, c.want_out);
    // Items are nine characters wide, so a column is 9 / 1 = 9 or 9 / 2 = 4 characters. An empty
    // untitled list has width 0; each cell then reads as an empty string and counts as blank,
    // which gives the ten blanks those rows expect.
    EXPECT_EQ(view_page(c.rows, c.columns, (c.count ? 9 : 0) / c.columns), c.want_page);
    EXPECT_TRUE(term_.keys.empty());
  }
}

// Covers the drawing of a titled list in several columns, with the list ending at an empty item,
// and then the restoring of the screen under a list that runs to its end.
TEST_F(MenuTest, PopupDrawsItsBoxAndColumnsAndPutsTheScreenBack) {
  put_text(screen_pos(kListRow + 1, kListCol), "under the list", 0x1E);
  std::vector<std::string> items = numbered_items(7);
  items.push_back("");  // the list ends here
  items.push_back("99 Never@Z");
  PopupList list;
  list.items = items;
  list.title = "Pick";
  list.pos = screen_pos(kListRow, kListCol);
  list.rows = 3;
  list.columns = 3;
  list.frame_attr = 0x0F;
  list.current_attr = kCurrent;
  list.item_attr = kItem;
  int index = 4;
  EXPECT_EQ(popup_list(list, index, nullptr, kPopupDrawOnly), kKeyEnter);
  // Width 9 (the longest item with its tail), 3 columns of 3 characters.
  EXPECT_EQ(row_text(kListRow).substr(kListCol, 11), "\xD5\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xB8");
  EXPECT_EQ(row_text(kListRow + 1).substr(kListCol + 1, 9), "   Pick  ");
  EXPECT_EQ(char_at(kListRow + 2, kListCol), 0xC6);
  // Items run down the columns, so with three rows the first line shows 00, 03 and 06. Eleven
  // characters are three columns of three plus two separators.
  EXPECT_EQ(row_text(kListRow + 3).substr(kListCol + 1, 11),
            "00 \xB3"
            "03 \xB3"
            "06 ");
  EXPECT_EQ(row_text(kListRow + 4).substr(kListCol + 1, 11),
            "01 \xB3"
            "04 \xB3"
            "   ");
  // Item 4 is the second row of the second column: one column in for the frame, then three
  // characters and a separator, makes offset 5.
  EXPECT_EQ(attr_at(kListRow + 4, kListCol + 5), kCurrent);
  EXPECT_EQ(attr_at(kListRow + 4, kListCol + 8), 0x0F);  // separator
  // Nine cells hold the seven items before the empty one; "99 Never@Z" must not appear, so the
  // last two are blank.
  EXPECT_EQ(view_page(3, 3, 3, true), (PageView{0, 7, 4, 2}));

  // A running list gives the screen back when it ends.
  clear_screen();
  put_text(screen_pos(kListRow + 1, kListCol), "under the list", 0x1E);
  term_.push(kKeyEsc);
  index = 0;
  EXPECT_EQ(popup_list(list, index, nullptr, 0), -1);
  // The box is 11 columns wide, so it covered only the first 11 of these 14 characters; those come
  // back from the saved area.
  EXPECT_EQ(row_text(kListRow + 1).substr(kListCol, 14), "under the list");
  EXPECT_EQ(attr_at(kListRow + 1, kListCol), 0x1E);
  EXPECT_EQ(char_at(kListRow, kListCol), ' ');
}

// Checks that what a handler returns is acted on as if it were the key, that 1 from a handler ends
// the list with 0, and that a key source can move the highlight between keys.
TEST_F(MenuTest, PopupHandlersAndKeySource) {
  std::vector<std::string> items = numbered_items(25);
  int toggled = -1;
  // Dispatch stops at the entry whose key is 0, so F3 comes back unhandled and the list ignores it
  // instead of ending.
  const KeyHandler handlers[] = {
      {kKeyF2, [](int) { return 1; }},
      // Space marks the item and answers Down, as a selection list does.
      {' ',
       [&](int current) {
         toggled = current;
         return static_cast<int>(kKeyDown);
       }},
      {0, nullptr},
      {kKeyF3, [](int) { return 1; }},  // past the end marker: never run
  };
  PopupList list;
  list.items = items;
  list.pos = screen_pos(kListRow, kListCol);
  list.rows = 10;
  list.key_handlers = handlers;

  push({' ', kKeyF3, kKeyF2});
  int index = 0;
  // Space records item 0 and turns into Down, F3 does nothing, and F2 ends the list on item 1.
  // index receives that 1 only through kPopupStoreIndex, as no item was chosen.
  EXPECT_EQ(popup_list(list, index, nullptr, kPopupChoose | kPopupStoreIndex), 0);
  EXPECT_EQ(toggled, 0);
  EXPECT_EQ(index, 1);

  // A key source that moves the highlight itself, then chooses.
  std::vector<int> seen;
  list.key_source = [&](int current, std::string* out) {
    seen.push_back(current);
    if (seen.size() == 1) {
      *out = "typed";
      // 17 lies outside the first page, so the page becomes 10-19 with 17 highlighted. The Down
      // returned next is applied to that new position, which is why the second call sees 18.
      popup_set_current(17);
      return static_cast<int>(kKeyDown);
    }
    return static_cast<int>(kKeyEnter);
  };
  std::string out;
  index = 0;
  EXPECT_EQ(popup_list(list, index, &out, kPopupChoose), kKeyEnter);
  EXPECT_EQ(seen, (std::vector<int>{0, 18}));
  EXPECT_EQ(index, 18);
  // Choosing an item overwrites the "typed" that the key source had put in out.
  EXPECT_EQ(out, "18 Item@S");
}

TEST_F(MenuTest, DispatchSaysWhetherAHandlerRan) {
  const KeyHandler handlers[] = {{kKeyF1, [](int arg) { return arg * 2; }}};
  // Starts as true so that the first call has to clear it.
  bool handled = true;
  // The key itself comes back as 1, the same value a handler uses to end a list or form; only the
  // flag tells the two apart.
  EXPECT_EQ(dispatch_key(1, handlers, 5, &handled), 1);
  EXPECT_FALSE(handled);
  EXPECT_EQ(dispatch_key(kKeyF1, handlers, 5, &handled), 10);
  EXPECT_TRUE(handled);
  EXPECT_EQ(dispatch_key(kKeyF1, {}, 5), kKeyF1);
}

// ---- Form driver ----

TEST_F(MenuTest, FormNavigation) {
  // The editors below add their field's digit to a trace each time they run, so "0122" reads as
  // field 0, field 1, then field 2 twice: PgDn on the last field stays there, and F2 then ends the
  // form from it.
  struct Case {
    const char* what;
    std::vector<int> keys;
    std::string want_trace;  // the fields edited, in order
    int want_f1;             // calls of the F1 handler
  } cases[] = {
      {"Down, Enter and PgDn go on and stay on the last field", {kKeyDown, kKeyEnter, kKeyPgDn, kKeyF2}, "0122", 0},
      {"Up and PgUp go back and stay on the first field",
       {kKeyUp, kKeyEnter, kKeyPgDn, kKeyPgUp, kKeyUp, kKeyEsc},
       "001210",
       0},
      {"a handler answering 0 only redraws; unhandled keys stay", {kKeyF1, 1, kKeyTab, kKeyDown, kKeyF2}, "00001", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    push(c.keys);
    std::string texts[3] = {"a", "bb", "ccc"};
    std::string trace;
    // Only three of the four are filled in; the last keeps its default pos of -1 and ends the
    // table.
    FormField fields[4];
    for (int i = 0; i < 3; ++i) {
      fields[i].pos = screen_pos(8 + 2 * i, 34);
      fields[i].width = 6;
      fields[i].attr = 0x4F;
      fields[i].text = &texts[i];
      // i is captured by value because the editors run after the loop variable is gone.
      fields[i].editor = [&trace, i](std::string&, std::uint8_t) {
        trace += static_cast<char>('0' + i);
        return wait_key();
      };
    }
    int f1_calls = 0;
    const KeyHandler handlers[] = {
        {kKeyF2, [](int) { return 1; }},
        {kKeyEsc, [](int) { return 1; }},
        {kKeyF1,
         [&](int) {
           ++f1_calls;
           // Spoils the first field on the screen but not its text, so only a redraw can bring
           // back what is checked below. Returning 0 keeps the form running.
           put_text(screen_pos(8, 34), "xxxxxx", 7);
           return 0;
         }},
    };
    bool before_ran = false;
    int result = run_form([&] { before_ran = true; }, [] { return 7; }, fields, handlers);
    EXPECT_TRUE(before_ran);
    EXPECT_EQ(result, 7);
    EXPECT_EQ(trace, c.want_trace);
    EXPECT_EQ(f1_calls, c.want_f1);
    // Drawing pads the caller's string itself to the field width, so the value grows from three
    // characters to six.
    EXPECT_EQ(texts[2], "ccc   ");
    EXPECT_EQ(row_text(8).substr(34, 6), "a     ");  // drawn again after a handler
    EXPECT_EQ(attr_at(12, 34), 0x4F);
  }
}

// Runs the form with real text editors and without before and after functions, in which case the
// result is 0.
TEST_F(MenuTest, FormWithTextEditors) {
  std::string name = "Clients", other = "Projects";
  const KeyList keys = {kKeyEnter, kKeyEsc, kKeyUp, kKeyDown, kKeyF2};
  auto editor = [&](std::string& text, std::uint8_t attr) { return edit_text(text, 8, attr, keys); };
  const FormField fields[] = {
      {screen_pos(8, 34), 8, 0x4F, &name, editor},
      {screen_pos(10, 34), 8, 0x4F, &other, editor},
      {-1, 0, 0, nullptr, nullptr},
  };
  const KeyHandler handlers[] = {{kKeyF2, [](int) { return 1; }}};
  term_.push_text("Firms");
  // Enter leaves "Firms" in the first field, Esc has no handler and stays on the second, and Up
  // returns to the first. The X typed there replaces the old text instead of joining it, and F2
  // ends the form.
  push({kKeyEnter, kKeyEsc, kKeyUp, 'X', kKeyF2});
  EXPECT_EQ(run_form(nullptr, nullptr, fields, handlers), 0);
  EXPECT_EQ(name, "X       ");
  // Already eight characters long, so padding adds nothing, and the Esc pressed in this field
  // leaves its text as it was.
  EXPECT_EQ(other, "Projects");
  EXPECT_EQ(row_text(8).substr(34, 8), "X       ");
}

}  // namespace
