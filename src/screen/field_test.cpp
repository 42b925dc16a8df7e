/*
 * Runs the field editors against scripted keys and checks what each leaves behind: the returned
 * key, the caller's text, the page cells, the bell count and the cursor. The fixture installs an
 * in-memory terminal, and a test queues its keys there before it calls an editor, because an
 * editor that asks for a key beyond the script gets an exception instead of waiting. The larger
 * tests are tables whose rows run in a loop within one test, with the setup repeated for each row.
 * Insert mode and the star echo live in a global, so they carry over between calls until the setup
 * resets them.
 */
#include "screen/field.h"

#include <gtest/gtest.h>

#include "screen/memory_terminal_testing.h"
#include "screen/screen.h"

namespace {

// The field starts away from row 0 and column 0, so an editor that ignored the cursor and drew at
// the page's origin would fail the page checks.
constexpr int kRow = 5, kCol = 10;
constexpr int kFieldPos = screen_pos(kRow, kCol);
// Command keys of the line editor. Their low byte is 0, while a typed character in these scripts
// is a plain value below 256, so the two can't be confused.
constexpr int kAltD = 0x2000, kAltE = 0x1200, kAltI = 0x1700, kAltC = 0x2E00;

// Gives each test a fresh terminal, page, field state and cursor. The table tests also call SetUp
// themselves, once per row, so it must stay safe to run repeatedly within one test.
class FieldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Assigning a new terminal drops leftover keys, bells and recorded pages of the row before,
    // while the object keeps its address.
    term_ = MemoryTerminal();
    set_terminal(&term_);
    reset_screen();
    reset_field_state();
    // The editors take their position from the cursor, so it has to stand at the field before the
    // call.
    set_cursor(kFieldPos);
  }
  // The terminal is a member of the fixture and dies with it, so the global pointer to it must be
  // cleared first.
  void TearDown() override { set_terminal(nullptr); }
  // Reads the page, not the editor's text, so a test can tell a wrong work copy from a wrong
  // redraw.
  std::string shown(int width, int row = kRow) const { return row_text(row).substr(kCol, width); }
  // A cell takes two bytes, character then attribute, hence the halving: a cursor 4 bytes past the
  // field's start is in column 2. A cursor on another row gives a number outside the field.
  int cursor_col() const { return (get_cursor() - kFieldPos) / 2; }

  MemoryTerminal term_;
};

enum class Editor { Text, TextAt, NoSpace, Password, Stay };

// One row of the single-line table. An empty want_shown means the page must equal want_text, so a
// row whose text is left unpadded has to spell out the page: "HELLO" left by Backspace still shows
// as "HELLO   " in a field of 8.
struct EditCase {
  const char* what;
  Editor editor;
  std::string text;
  int width;
  int start_col;
  std::vector<int> keys;
  std::string want_text;
  int want_key;
  int want_bells;
  std::string want_shown;                        // empty: the text as it ends
  std::vector<int> exits = {kKeyEnter, kKeyF2};  // the caller's exit keys
};

// Builds a script from characters followed by special keys: typed("ab", {kKeyEnter}) gives 'a',
// 'b', Enter. Characters above 127 are better listed as numbers, as the 0x82 row does, since a
// plain char may be signed and turn negative here.
std::vector<int> typed(const std::string& s, std::initializer_list<int> then = {}) {
  std::vector<int> keys(s.begin(), s.end());
  keys.insert(keys.end(), then);
  return keys;
}

TEST_F(FieldTest, EditorScripts) {
  // Two rows worth tracing. In the password row, Right twice reaches column 2, Backspace takes the
  // 'e' and Del the 'c', so "secret" becomes "sret  " under four stars. In the 4-column Tab row
  // the cursor goes 0, 4, 8 and then stops at 9, the last column, where 'a' lands; after Shift-Tab
  // 'b' lands in column 5.
  const EditCase cases[] = {
      {"typing into an untouched field replaces the old value", Editor::Text, "HELLO", 8, 0, typed("ab", {kKeyEnter}),
       "ab      ", kKeyEnter, 0, ""},
      {"typing at a start column overwrites and keeps the rest", Editor::TextAt, "HELLO", 8, 2,
       typed("xy", {kKeyEnter}), "HExyO   ", kKeyEnter, 0, ""},
      {"moving first keeps the old value", Editor::Text, "HELLO", 8, 0, typed("", {kKeyRight, 'x', kKeyEnter}),
       "HxLLO   ", kKeyEnter, 0, ""},
      {"Backspace in column 0 leaves backwards, text untouched",
       Editor::Text,
       "HELLO",
       8,
       0,
       {kKeyBackspace},
       "HELLO",
       kKeyShiftTab,
       0,
       "HELLO   "},
      {"Left in column 0 leaves backwards", Editor::Text, "AB", 4, 0, {kKeyLeft}, "AB", kKeyShiftTab, 0, "AB  "},
      {"Right on the last column leaves forwards with the edit",
       Editor::TextAt,
       "abc",
       3,
       2,
       {'Z', kKeyRight},
       "abZ",
       kKeyTab,
       0,
       ""},
      {"Tab leaves forwards", Editor::Text, "ab", 4, 0, typed("c", {kKeyTab}), "c   ", kKeyTab, 0, ""},
      {"Shift-Tab leaves backwards with the edit", Editor::Text, "ab", 4, 0, typed("q", {kKeyShiftTab}), "q   ",
       kKeyShiftTab, 0, ""},
      {"Esc leaves the text as it was", Editor::Text, "HELLO", 8, 0, typed("xy", {kKeyEsc}), "HELLO", kKeyEsc, 0,
       "xy      "},
      {"Enter not among the exit keys rings the bell",
       Editor::Text,
       "A",
       3,
       0,
       {kKeyEnter, kKeyF2},
       "A  ",
       kKeyF2,
       1,
       "",
       {kKeyF2}},
      {"keys outside the list ring the bell",
       Editor::Text,
       "",
       3,
       0,
       {kKeyF5, 1, 255, kKeyEnter},
       "   ",
       kKeyEnter,
       3,
       ""},
      {"CP437 letters are typed", Editor::Text, "", 3, 0, {0x82, kKeyEnter}, "\x82  ", kKeyEnter, 0, ""},
      {"typing past the end overwrites the last cell", Editor::Text, "", 3, 0, typed("wxyz", {kKeyEnter}), "wxz",
       kKeyEnter, 0, ""},
      {"a width-1 field takes one character and returns Enter", Editor::Text, "a", 1, 0, {'z'}, "z", kKeyEnter, 0, ""},
      {"Backspace removes left of the cursor",
       Editor::TextAt,
       "abcd",
       4,
       2,
       {kKeyBackspace, kKeyEnter},
       "acd ",
       kKeyEnter,
       0,
       ""},
      {"Del removes under the cursor", Editor::TextAt, "abcd", 4, 1, {kKeyDel, kKeyEnter}, "acd ", kKeyEnter, 0, ""},
      {"Backspace then typing does not clear the field",
       Editor::Text,
       "abcd",
       4,
       0,
       {kKeyRight, kKeyBackspace, 'x', kKeyEnter},
       "xcd ",
       kKeyEnter,
       0,
       ""},
      {"a no-space field refuses the space", Editor::NoSpace, "", 4, 0, typed("a b", {kKeyEnter}), "ab  ", kKeyEnter, 1,
       ""},
      {"a password shows stars", Editor::Password, "", 6, 0, typed("pw", {kKeyEnter}), "pw    ", kKeyEnter, 0,
       "**    "},
      {"a password never shows its text, even after a redraw",
       Editor::Password,
       "secret",
       6,
       0,
       {kKeyRight, kKeyRight, kKeyBackspace, kKeyDel, kKeyEnter},
       "sret  ",
       kKeyEnter,
       0,
       "****  "},
      {"a stay-in-field field does not leave at its edges",
       Editor::Stay,
       "abc",
       3,
       0,
       {kKeyBackspace, kKeyLeft, kKeyShiftTab, kKeyRight, kKeyRight, kKeyRight, kKeyTab, 'Z', kKeyEnter},
       "abZ",
       kKeyEnter,
       0,
       ""},
      {"Esc in a stay-in-field field keeps the edit", Editor::Stay, "abc", 3, 0, typed("x", {kKeyEsc}), "xbc", kKeyEsc,
       0, ""},
      {"Tab in a stay-in-field field jumps 4 columns",
       Editor::Stay,
       "0123456789",
       10,
       0,
       {kKeyTab, kKeyTab, kKeyTab, 'a', kKeyShiftTab, 'b', kKeyEnter},
       "01234b678a",
       kKeyEnter,
       0,
       ""},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.what);
    // GoogleTest runs SetUp only once per test, so each row repeats it; otherwise insert mode,
    // bells and the cursor would leak from row to row.
    SetUp();
    for (int k : c.keys) term_.push(k);
    std::string text = c.text;
    const KeyList exits = c.exits;
    int key = 0;
    switch (c.editor) {
      case Editor::Text: key = edit_text(text, c.width, 0x4F, exits); break;
      case Editor::TextAt: key = edit_text_at(text, c.width, 0x4F, exits, c.start_col); break;
      case Editor::NoSpace: key = edit_nospace(text, c.width, 0x4F, exits); break;
      case Editor::Password: key = edit_password(text, c.width, 0x4F, exits); break;
      // No wrapper is used for stay_in_field, so this row type calls edit_field directly, with
      // clear_on_type off: typing 'x' over "abc" gives "xbc".
      case Editor::Stay: key = edit_field(text, c.width, 0x4F, exits, kFieldAny, c.start_col, false, true); break;
    }
    EXPECT_EQ(key, c.want_key);
    EXPECT_EQ(text, c.want_text);
    EXPECT_EQ(term_.bells, c.want_bells);
    EXPECT_EQ(shown(c.width), c.want_shown.empty() ? c.want_text : c.want_shown);
    EXPECT_EQ(attr_at(kRow, kCol), 0x4F);
    // The flag is global; if it stayed at 1 after a password, the next plain field would show
    // stars.
    EXPECT_EQ(g_field.echo_stars, 0);
    // Leftover keys mean the editor ended too early. The opposite error, reading on past the
    // expected end, throws from the terminal.
    EXPECT_TRUE(term_.keys.empty());
  }
}

// Inserting 'X' at column 0 of "abcd" shifts the rest right and pushes the 'd' out of the 4
// columns. The second edit sends no Ins, so "192 " can only come from the mode kept from the
// first.
TEST_F(FieldTest, InsertModeDropsTheLastCharacterAndPersists) {
  std::string text = "abcd";
  term_.push_keys({kKeyIns, 'X', kKeyEnter});
  EXPECT_EQ(edit_text(text, 4, 0x0F, {kKeyEnter}), kKeyEnter);
  EXPECT_EQ(text, "Xabc");  // Ins touched the field, so typing did not clear it
  // The mode is kept for the next field.
  text = "12";
  // The first edit moved the cursor, and the next field would otherwise start where it stopped.
  set_cursor(kFieldPos);
  term_.push_keys({kKeyRight, '9', kKeyEnter});
  EXPECT_EQ(edit_text(text, 4, 0x0F, {kKeyEnter}), kKeyEnter);
  EXPECT_EQ(text, "192 ");
  EXPECT_EQ(shown(4), "192 ");
}

// The starting shape is 2 and so is the shape for insert, so the first Ins changes only the mode.
// The second Ins, in a separate call, turns overwrite back on and sets shape 1.
TEST_F(FieldTest, InsFlipsTheCursorShape) {
  std::string text;
  EXPECT_EQ(g_screen.cursor_mode, 2);  // underline before any Ins, although overwrite is on
  term_.push_keys({kKeyIns, kKeyEnter});
  edit_text(text, 4, 0x0F, {kKeyEnter});
  EXPECT_EQ(g_field.insert_mode, 1);
  EXPECT_EQ(g_screen.cursor_mode, 2);
  term_.push_keys({kKeyIns, kKeyEnter});
  edit_text(text, 4, 0x0F, {kKeyEnter});
  EXPECT_EQ(g_field.insert_mode, 0);
  EXPECT_EQ(g_screen.cursor_mode, 1);
}

TEST_F(FieldTest, CursorStaysInsideTheField) {
  std::string text = "ab";
  term_.push_keys({'1', '2', '3', '4', '5'});
  // The script holds no exit key on purpose: the exception stops the editor in mid-edit, with the
  // cursor still where typing left it. '1' and '2' fill columns 0 and 1, then '3', '4' and '5'
  // land on column 2 in turn.
  EXPECT_THROW(edit_text(text, 3, 0x0F, {kKeyEnter}), KeyScriptExhausted);
  EXPECT_EQ(cursor_col(), 2);
  EXPECT_EQ(shown(4), "125 ");  // the cell after the field is never written
}

TEST_F(FieldTest, ExitKeyTablesWithTheEndMarker) {
  static const int kKeys[] = {kKeyEnter, -1, kKeyF2};
  EXPECT_TRUE(key_in_list(kKeyEnter, kKeys));
  EXPECT_FALSE(key_in_list(kKeyF2, kKeys));  // after the end marker
  EXPECT_FALSE(key_in_list(-1, kKeys));
  // An empty list matches no key.
  EXPECT_FALSE(key_in_list(kKeyEnter, {}));
}

// One row of the digits table, for a field of 4 columns. A non-empty text is the opening key, not
// an old value, and want_col is the column where the cursor ends.
struct DigitsCase {
  const char* what;
  std::string text;
  std::vector<int> keys;
  std::string want_text;
  int want_key;
  int want_bells;
  int want_col;
};

TEST_F(FieldTest, DigitsScripts) {
  // In the last-column row, '1' to '3' move the cursor to column 3, where '4', '5' and '6' replace
  // each other, giving "1236". In the insert row, "12" with the cursor back at column 0 becomes
  // "912 " and the cursor ends at 1.
  const DigitsCase cases[] = {
      {"the opening key is taken as typed", "5", {kKeyEnter}, "5   ", kKeyEnter, 0, 1},
      {"typing goes on after the opening key", "5", typed("3", {kKeyTab}), "53  ", kKeyTab, 0, 2},
      {"only digits are taken", "", {'1', 'a', ' ', '2', kKeyF1, kKeyDown}, "12  ", kKeyDown, 3, 2},
      {"an opening non-digit rings the bell", "x", typed("7", {kKeyUp}), "7   ", kKeyUp, 1, 1},
      {"Esc keeps the old text", "", typed("12", {kKeyEsc}), "", kKeyEsc, 0, 2},
      {"Backspace in column 0 does nothing",
       "",
       {kKeyBackspace, '4', kKeyBackspace, kKeyEnter},
       "    ",
       kKeyEnter,
       0,
       0},
      {"insert moves the tail right",
       "",
       {'1', '2', kKeyLeft, kKeyLeft, kKeyIns, '9', kKeyEnter},
       "912 ",
       kKeyEnter,
       0,
       1},
      {"the last column is overwritten", "", typed("123456", {kKeyShiftTab}), "1236", kKeyShiftTab, 0, 3},
      {"Right stops at the last column",
       "",
       {kKeyRight, kKeyRight, kKeyRight, kKeyRight, '8', kKeyEnter},
       "   8",
       kKeyEnter,
       0,
       3},
  };
  for (const DigitsCase& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    for (int k : c.keys) term_.push(k);
    std::string text = c.text;
    EXPECT_EQ(edit_digits(text, 4, 0x4F), c.want_key);
    EXPECT_EQ(text, c.want_text);
    EXPECT_EQ(term_.bells, c.want_bells);
    EXPECT_EQ(cursor_col(), c.want_col);
    EXPECT_EQ(g_screen.cursor_mode, 2);  // this editor leaves the shape alone
  }
}

TEST_F(FieldTest, DigitsShowTheOpeningKeyAsTyped) {
  std::string text = "5";
  // With no keys queued the first read throws, so the page shows what was drawn from the opening
  // key alone.
  EXPECT_THROW(edit_digits(text, 4, 0x4F), KeyScriptExhausted);
  EXPECT_EQ(shown(4), "5   ");
  EXPECT_EQ(cursor_col(), 1);
}

// The value has two characters to prove that only the first is replaced: 'p' turns "S " into "p ".
// A refused key, such as 'x' or a code above the character range, answers 7 with one bell and
// leaves both value and page at "S ".
TEST_F(FieldTest, PickChar) {
  struct Case {
    int key;
    int want_key;
    std::string want_value;
    int want_bells;
  } cases[] = {
      {'p', kKeyEnter, "p ", 0},   {'x', 7, "S ", 1},         {kKeyLeft, 7, "S ", 1},        {0x1F00, 7, "S ", 1},
      {kKeyEsc, kKeyEsc, "S ", 0}, {kKeyF3, kKeyF3, "S ", 0}, {kKeyDown, kKeyDown, "S ", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    SetUp();
    term_.push(c.key);
    std::string value = "S ";
    EXPECT_EQ(pick_char("SsPpDd", value, 0x4F), c.want_key);
    EXPECT_EQ(value, c.want_value);
    EXPECT_EQ(shown(2), c.want_value);
    EXPECT_EQ(term_.bells, c.want_bells);
  }
}

// One row of the line editor table; mode 2 is paging and 0 wraps. The expected lines must be
// written without trailing blanks, because the comparison strips them from the results.
struct LinesCase {
  const char* what;
  int mode;
  std::vector<int> keys;
  int want_key;
  std::vector<std::string> want;  // the three lines, trailing blanks dropped
};

TEST_F(FieldTest, LineEditorScripts) {
  const LinesCase cases[] = {
      {"paging mode: Down on the last line returns Right",
       2,
       {kKeyDown, kKeyDown, kKeyDown},
       kKeyRight,
       {"one", "two", "three"}},
      {"paging mode: Up on line 0 returns Left", 2, {kKeyUp}, kKeyLeft, {"one", "two", "three"}},
      {"paging mode: PgDn on the last line returns Right", 2, {kKeyPgDn, kKeyPgDn}, kKeyRight, {"one", "two", "three"}},
      {"paging mode: PgUp on line 0 returns Left", 2, {kKeyPgUp}, kKeyLeft, {"one", "two", "three"}},
      {"Up on line 0 goes to the last line", 0, {kKeyUp, 'X', kKeyF2}, kKeyF2, {"one", "two", "Xhree"}},
      {"Down on the last line goes to line 0", 0, {kKeyPgDn, kKeyDown, 'X', kKeyF2}, kKeyF2, {"Xne", "two", "three"}},
      {"Enter goes to column 0 of the next line, Tab keeps the column",
       0,
       {kKeyRight, kKeyRight, kKeyTab, 'X', kKeyEnter, 'Y', kKeyF2},
       kKeyF2,
       {"one", "twX", "Yhree"}},
      {"Right on the last column acts like Tab",
       0,
       {kKeyEnd, kKeyRight, 'Z', kKeyF2},
       kKeyF2,
       {"one", "two    Z", "three"}},
      {"Left on column 0 goes to the line above",
       0,
       {kKeyDown, kKeyLeft, 'Q', kKeyF2},
       kKeyF2,
       {"Qne", "two", "three"}},
      {"Alt-E cuts the line at the cursor", 0, {kKeyRight, kAltE, kKeyF2}, kKeyF2, {"o", "two", "three"}},
      {"Alt-D deletes the line", 0, {kAltD, kKeyF2}, kKeyF2, {"two", "three", ""}},
      {"Alt-I inserts an empty line below", 0, {kAltI, kKeyDown, 'N', kKeyF2}, kKeyF2, {"one", "N", "two"}},
      {"Alt-I on the last line empties it", 0, {kKeyPgDn, kAltI, kKeyF2}, kKeyF2, {"one", "two", ""}},
      {"Alt-C empties every line", 0, {kKeyDown, kAltC, 'A', kKeyF2}, kKeyF2, {"A", "", ""}},
      {"Esc among the caller's keys ends the editor", 0, {'W', kKeyDown, kKeyEsc}, kKeyEsc, {"Wne", "two", "three"}},
  };
  for (const LinesCase& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    for (int k : c.keys) term_.push(k);
    std::vector<std::string> lines = {"one", "two", "three"};
    EXPECT_EQ(edit_lines(kFieldPos, 3, 8, lines, 0x4F, {kKeyF2, kKeyEsc}, c.mode), c.want_key);
    ASSERT_EQ(lines.size(), 3u);
    for (int i = 0; i < 3; ++i) {
      // Text and page are trimmed separately, so padding doesn't matter but a line changed in
      // memory and not redrawn, or the reverse, still fails.
      std::string line = lines[i];
      while (!line.empty() && line.back() == ' ') line.pop_back();
      EXPECT_EQ(line, c.want[i]) << "line " << i;
      std::string on_screen = shown(8, kRow + i);
      while (!on_screen.empty() && on_screen.back() == ' ') on_screen.pop_back();
      EXPECT_EQ(on_screen, c.want[i]) << "row " << i;
    }
    EXPECT_EQ(g_screen.cursor_mode, 2);
    EXPECT_TRUE(term_.keys.empty());
  }
}

// Lines are changed in place in both directions: "" grows to four blanks and "toolongline" is cut
// to "tool".
TEST_F(FieldTest, DrawLinesPadsEveryLine) {
  std::vector<std::string> lines = {"ab", "", "toolongline"};
  // Old characters under the empty line show that its blanks are really written, while the last
  // two x's, past the 4 columns, must survive.
  put_text(screen_pos(kRow + 1, kCol), "xxxxxx", 0x07);
  draw_lines(lines, kFieldPos, 3, 4, 0x1F);
  EXPECT_EQ(lines, (std::vector<std::string>{"ab  ", "    ", "tool"}));
  EXPECT_EQ(shown(6, kRow + 1), "    xx");
  EXPECT_EQ(attr_at(kRow + 2, kCol + 3), 0x1F);
}

}  // namespace
