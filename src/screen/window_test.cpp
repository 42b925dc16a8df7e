/*
 * Draws on an in-memory terminal and reads the text page back cell by cell, comparing characters
 * and attributes with what the window and console code should leave there. SetUp installs the
 * terminal and resets the page, window state and settings, so a test can change any of these
 * freely. Keys are queued on the terminal before the call that reads them, and the terminal counts
 * bells and records shown frames. The high bytes in the expected strings are the PC character
 * set's box-drawing characters.
 */
#include "screen/window.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/settings.h"
#include "platform/temp_dir_testing.h"
#include "screen/console.h"
#include "screen/memory_terminal_testing.h"
#include "screen/screen.h"

namespace {

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_terminal(&term_);
    reset_screen();
    reset_window();
    reset_settings();
  }
  // The terminal is a member of the fixture and dies with it, so the global pointer to it has to
  // be dropped first.
  void TearDown() override { set_terminal(nullptr); }

  // The cells of row r from column c on, n of them.
  static std::string cells(int r, int c, int n) { return row_text(r).substr(c, n); }

  // GoogleTest builds a new fixture for each test, so queued keys, the bell count and recorded
  // frames never carry over.
  MemoryTerminal term_;
};

TEST_F(WindowTest, DrawBoxFramesAndFillsInOneAttribute) {
  // Two interior rows and four columns at row 2, column 3 cover rows 2 to 5 and columns 3 to 8,
  // the bounds of the loop below.
  draw_box(screen_pos(2, 3), 2, 4, 0x1F);
  EXPECT_EQ(cells(2, 3, 6), "\xD5\xCD\xCD\xCD\xCD\xB8");
  EXPECT_EQ(cells(3, 3, 6), "\xB3    \xB3");
  EXPECT_EQ(cells(4, 3, 6), "\xB3    \xB3");
  EXPECT_EQ(cells(5, 3, 6), "\xD4\xCD\xCD\xCD\xCD\xBE");
  for (int r = 2; r <= 5; ++r)
    for (int c = 3; c <= 8; ++c) EXPECT_EQ(attr_at(r, c), 0x1F) << r << "," << c;
  EXPECT_EQ(attr_at(2, 9), kAttrNormal);  // nothing past the frame
  EXPECT_EQ(attr_at(6, 3), kAttrNormal);
}

TEST_F(WindowTest, DrawBoxWithoutInteriorRowsIsTopAndBottomOnly) {
  // With no interior rows the bottom edge follows directly on row 6, and row 7 must stay
  // untouched.
  draw_box(screen_pos(5, 0), 0, 3, 0x0F);
  EXPECT_EQ(cells(5, 0, 5), "\xD5\xCD\xCD\xCD\xB8");
  EXPECT_EQ(cells(6, 0, 5), "\xD4\xCD\xCD\xCD\xBE");
  EXPECT_EQ(attr_at(7, 0), kAttrNormal);
}

TEST_F(WindowTest, DrawFrameUnframedWritesRowsOfFill) {
  // The cells are read from column 0, one to the left of the fill, so the blanks on both sides
  // show that no frame was drawn.
  draw_frame(screen_pos(1, 1), 2, 3, 0x17, 0xB1, 0);
  EXPECT_EQ(cells(1, 0, 5), " \xB1\xB1\xB1 ");
  EXPECT_EQ(cells(2, 0, 5), " \xB1\xB1\xB1 ");
  EXPECT_EQ(attr_at(3, 1), kAttrNormal);
}

TEST_F(WindowTest, BoxesClipAtThePageEdges) {
  // Unclipped, this box would cover rows 23 to 27 and columns 76 to 83; two rows of four cells are
  // all that fits.
  draw_box(screen_pos(23, 76), 3, 6, 0x0F);  // reaches past row 24 and column 79
  EXPECT_EQ(cells(23, 76, 4), "\xD5\xCD\xCD\xCD");
  EXPECT_EQ(cells(24, 76, 4), "\xB3   ");
  // Nothing is carried into the next row or round to the top.
  EXPECT_EQ(cells(24, 0, 8), "        ");
  EXPECT_EQ(attr_at(24, 0), kAttrNormal);
  EXPECT_EQ(char_at(0, 0), ' ');
  // The divider needs 22 cells from column 70 and has room for 10, so its right end piece is not
  // drawn.
  draw_separator(screen_pos(10, 70), 20, 0x0F);
  EXPECT_EQ(cells(10, 70, 10), "\xC6\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD");
  EXPECT_EQ(cells(11, 0, 4), "    ");
}

// The sizes of the frames an opening box shows, step by step.
struct OpenCase {
  int rows, cols;
  std::vector<std::pair<int, int>> steps;  // interior rows x columns of each step
};

TEST_F(WindowTest, OpenBoxGrowsFromTheMiddle) {
  // An opening takes cols / 2 + 1 steps: 3 for width 5, 4 for width 6, 5 for width 8. The first
  // two cases reach only 2 of their 5 rows by the last step, so the full box has to be drawn after
  // the steps.
  const OpenCase cases[] = {
      // Odd width: from a one-column frame; even width: from a zero-column frame.
      {5, 5, {{0, 1}, {0, 3}, {2, 5}}},
      {5, 6, {{0, 0}, {0, 2}, {2, 4}, {2, 6}}},
      // Height grows two rows every second step, never past the final height.
      {1, 8, {{0, 0}, {0, 2}, {1, 4}, {1, 6}, {1, 8}}},
  };
  const int top = 5, left = 20;
  for (const OpenCase& c : cases) {
    reset_screen();
    term_.frames.clear();
    // With animate set, the terminal records a page per step; it is off again before the final box
    // is checked.
    term_.animate = true;
    open_box(screen_pos(top, left), c.rows, c.cols, 0x0F);
    term_.animate = false;
    // This must stop the test on a mismatch, since the loop indexes frames by the step count.
    ASSERT_EQ(term_.frames.size(), c.steps.size()) << c.rows << "x" << c.cols;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      auto [h, w] = c.steps[i];
      // Columns still closed on the left. For width 8 at step 1 that is 4 - 1 = 3, so the left
      // edge is at column 23 and the right one at 23 + 2 + 1 = 26, centred within the final
      // columns 20 to 29.
      int half = c.cols / 2 - static_cast<int>(i);
      // The spare height is halved, rounding down: 2 of 5 rows start at 5 + 3 / 2 = 6.
      int row = top + (c.rows - h) / 2, col = left + half;
      const TextPage& f = term_.frames[i];
      auto at = [&](int r, int cc) { return f[static_cast<std::size_t>(screen_pos(r, cc))]; };
      SCOPED_TRACE(testing::Message() << c.rows << "x" << c.cols << " step " << i);
      EXPECT_EQ(at(row, col), 0xD5);
      EXPECT_EQ(at(row, col + w + 1), 0xB8);
      EXPECT_EQ(at(row + h + 1, col), 0xD4);
      EXPECT_EQ(at(row + h + 1, col + w + 1), 0xBE);
    }
    // The final box stands whole, centred on the same cells.
    EXPECT_EQ(char_at(top, left), 0xD5);
    EXPECT_EQ(char_at(top + c.rows + 1, left + c.cols + 1), 0xBE);
    EXPECT_EQ(char_at(top + 1, left + 1), ' ');
  }
}

TEST_F(WindowTest, OpenBoxOnATestTerminalNeitherPausesNorShowsSteps) {
  open_box(screen_pos(8, 17), 5, 42, 0x0F);
  EXPECT_TRUE(term_.frames.empty());
  EXPECT_EQ(term_.shows, 0);
  EXPECT_EQ(char_at(8, 17), 0xD5);
  // The far corner lies at row 8 + 5 + 1 = 14 and column 17 + 42 + 1 = 60.
  EXPECT_EQ(char_at(14, 60), 0xBE);
}

TEST_F(WindowTest, SeparatorAndTitledBox) {
  // Two blank rows make four interior rows: title on 4, divider on 5, blanks on 6 and 7, bottom
  // edge on 8. The trimmed title has 4 characters in 9 columns, and the odd spare blank goes to
  // its left.
  draw_titled_box(screen_pos(3, 10), 2, 9, "  Pick  ", 0x0F, 0x1E);
  EXPECT_EQ(cells(3, 10, 11), "\xD5\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xB8");
  EXPECT_EQ(cells(4, 10, 11), "\xB3   Pick  \xB3");
  EXPECT_EQ(cells(5, 10, 11), "\xC6\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xB5");
  EXPECT_EQ(cells(6, 10, 11), "\xB3         \xB3");
  EXPECT_EQ(cells(8, 10, 11), "\xD4\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBE");
  // The title attribute covers the whole interior width, blanks included, while the frame and the
  // divider keep the box's.
  for (int c = 11; c <= 19; ++c) EXPECT_EQ(attr_at(4, c), 0x1E) << c;
  EXPECT_EQ(attr_at(4, 10), 0x0F);
  EXPECT_EQ(attr_at(5, 12), 0x0F);
}

TEST_F(WindowTest, CenterText) {
  struct Case {
    const char* text;
    char fill;
    int width;
    const char* out;
  } cases[] = {
      {"ab", '.', 7, "..ab.."},      // index (7 - 2) / 2 = 2, width - 1 cells
      {"  ab  ", '.', 7, "..ab.."},  // trimmed first
      {"abc", '-', 6, "-abc-"},     {"", '*', 4, "***"}, {"abcdef", '.', 4, "abc"},  // too long: cut to the width
      {"abcd", '.', 5, "abcd"},     {"abc", '.', 0, ""},
  };
  // The result has width - 1 characters, so "abcd" in width 5 just fits with no fill, and width 0
  // gives an empty string instead of a negative length.
  for (const Case& c : cases) EXPECT_EQ(center_text(c.text, c.fill, c.width), c.out) << c.text << "/" << c.width;
}

TEST_F(WindowTest, NoticeWithOneLine) {
  show_notice("HELLO");
  // A box of 7 interior rows and 50 columns at row 7, column 14.
  EXPECT_EQ(char_at(7, 14), 0xD5);
  // The right edge is at column 14 + 50 + 1 = 65 and the bottom at row 7 + 7 + 1 = 15.
  EXPECT_EQ(char_at(7, 65), 0xB8);
  EXPECT_EQ(char_at(15, 14), 0xD4);
  EXPECT_EQ(char_at(16, 14), ' ');
  EXPECT_EQ(cells(11, 37, 5), "HELLO");  // 1840 - 5: column 37, rounded down
  EXPECT_EQ(attr_at(11, 37), kAttrBright);
  // The cursor stands just after the five characters: 37 + 5 = 42.
  EXPECT_EQ(get_cursor(), screen_pos(11, 42));
}

TEST_F(WindowTest, NoticeWithTwoLinesSplitAtTheAtSign) {
  show_notice("NOTHING TO CHANGE@FOR  'ANN' [7]");
  EXPECT_EQ(char_at(16, 14), 0xD4);  // 8 interior rows
  // 17 characters centred about column 40 start at 31.5, rounded down to 31. The second line takes
  // that same column; centred by itself, its 14 characters would start at 33.
  EXPECT_EQ(cells(11, 31, 17), "NOTHING TO CHANGE");
  EXPECT_EQ(cells(12, 31, 14), "FOR  'ANN' [7]");
  EXPECT_EQ(row_text(11).find('@'), std::string::npos);
}

TEST_F(WindowTest, NoticeWithAnEmptySecondLineLeavesTheCursorBelowTheFirst) {
  show_notice("Enter filename to write report to:@");
  // The first line has 34 characters and starts at 40 - 17 = 23; the empty second line starts
  // there too, one row down.
  EXPECT_EQ(get_cursor(), screen_pos(12, 23));
}

TEST_F(WindowTest, MessageLineIsCutOrPaddedToEightyColumnsWithTheBell) {
  struct Case {
    std::string text;
    std::string line;
  } cases[] = {
      {"DISK FULL", "DISK FULL" + std::string(71, ' ')},
      {std::string(119, 'x'), std::string(80, 'x')},
      {"", std::string(80, ' ')},
  };
  for (const Case& c : cases) {
    // The row is filled with marks first, so any cell the message fails to overwrite shows up,
    // above all for the empty text.
    put_text(screen_pos(24, 0), std::string(80, '#'), kAttrNormal);
    // The bell count runs on through the cases, so each one compares with its own starting value.
    int bells = term_.bells;
    show_message(c.text);
    EXPECT_EQ(row_text(24), c.line);
    for (int col = 0; col < 80; ++col) EXPECT_EQ(attr_at(24, col), kAttrMessage);
    EXPECT_EQ(term_.bells, bells + 1);
  }
  clear_message();
  EXPECT_EQ(row_text(24), std::string(80, ' '));
  EXPECT_EQ(attr_at(24, 79), kAttrTemplate);
}

TEST_F(WindowTest, ShowErrorAppendsTheEngineCode) {
  // SetUp has left error_code empty, which gives the 0 shown here.
  show_error("ERROR OPENING TABLE");
  EXPECT_EQ(row_text(24).substr(0, 24), "ERROR OPENING TABLE (0) ");
  // The hook stays set for the rest of this test; the next SetUp removes it.
  g_window.error_code = [] { return -3; };
  show_error("ERROR OPENING TABLE");
  EXPECT_EQ(row_text(24).substr(0, 25), "ERROR OPENING TABLE (-3) ");
  // A code passed in wins over the hook, which would still answer -3.
  show_error("WRITE FAILED", 4);
  EXPECT_EQ(row_text(24).substr(0, 17), "WRITE FAILED (4) ");
  // A long path inside a message must not overrun anything: the line shows
  // the first 80 characters.
  std::string path(300, 'D');
  show_messagef("ERROR OPENING INDEX %s", path.c_str());
  EXPECT_EQ(row_text(24), "ERROR OPENING INDEX " + std::string(60, 'D'));
  // The lead takes 20 columns and the path the other 60, so the appended code falls beyond the row
  // and is cut as well.
  show_error("ERROR OPENING INDEX " + path);
  EXPECT_EQ(row_text(24), "ERROR OPENING INDEX " + std::string(60, 'D'));
}

TEST_F(WindowTest, AskYesNo) {
  struct Case {
    std::vector<int> keys;
    int result;
    // Esc has no echo, and the cursor must then stay where the prompt left it.
    char echo;  // 0: nothing echoed
  } cases[] = {
      {{'y'}, 'Y', 'Y'},
      {{'Y'}, 'Y', 'Y'},
      {{'n'}, 'N', 'N'},
      {{kKeyEsc}, kKeyEsc, 0},
      {{kKeyF1, kKeyUp, kKeyDown, 0x5900, 'x', kKeyEnter, 'n'}, 'N', 'N'},  // Shift-F6 is no Y
  };
  for (const Case& c : cases) {
    reset_screen();
    // The prompt is 10 characters long, so the answer is echoed in column 10 and moves the cursor
    // to 11.
    put_text_cursor(screen_pos(5, 0), "OK? (Y/N) ", kAttrBright);
    // Every key list ends with an answering key, so the queue must be empty afterwards. The high
    // byte of 0x5900 is the code of 'Y', which catches a test that looks at the wrong half of an
    // extended key.
    for (int k : c.keys) term_.push(k);
    EXPECT_EQ(ask_yes_no(), c.result);
    EXPECT_TRUE(term_.keys.empty());
    EXPECT_EQ(char_at(5, 10), c.echo ? c.echo : ' ');
    EXPECT_EQ(get_cursor(), screen_pos(5, c.echo ? 11 : 10));
  }
}

TEST_F(WindowTest, ReadConsoleLine) {
  struct Case {
    std::vector<int> keys;
    int max;
    int result;
    std::string line;  // out afterwards
    // Checked with one blank more than given here, so a character left behind after the echo is
    // noticed.
    std::string echo;  // row 3 from column 0
    int bells;
  } cases[] = {
      {{'a', 'b', 'c', kKeyEnter}, 25, 0, "abc", "abc", 0},
      {{'a', 'b', kKeyBackspace, 'c', kKeyEnter}, 25, 0, "ac", "ac ", 0},
      {{kKeyBackspace, 'x', kKeyEnter}, 25, 0, "x", "x", 1},          // empty line: only the bell
      {{'a', ' ', 'b', kKeyEnter}, 25, 0, "ab", "ab", 1},             // a space is refused
      {{'a', kKeyUp, kKeyF1, 'b', kKeyEnter}, 25, 0, "ab", "ab", 2},  // extended keys add nothing
      {{'a', 9, 'b', kKeyEnter}, 25, 0, "ab", "ab", 1},               // control keys too
      {{'a', 'b', 'c'}, 3, 0, "abc", "abc", 0},                       // max reached ends the line
      {{'a', kKeyEsc}, 25, 1, "old", "a", 0},                         // Esc keeps out unchanged
      {{0x82, '~', kKeyEnter}, 25, 0, "\x82~", "\x82~", 0},
  };
  for (const Case& c : cases) {
    reset_screen();
    set_cursor(screen_pos(3, 0));
    for (int k : c.keys) term_.push(k);
    int bells = term_.bells;
    // A known old value shows whether out was replaced; after Esc it must still be there.
    std::string out = "old";
    EXPECT_EQ(read_console_line(out, c.max), c.result);
    EXPECT_EQ(out, c.line);
    EXPECT_EQ(row_text(3).substr(0, c.echo.size() + 1), c.echo + " ");
    EXPECT_EQ(term_.bells - bells, c.bells) << c.line;
    // In the case with max 3 there is no Enter in the queue: the third character ends the line by
    // itself.
    EXPECT_TRUE(term_.keys.empty());
  }
}

TEST_F(WindowTest, ReadConsoleLineNeverTakesMoreThanEightyCharacters) {
  set_cursor(screen_pos(2, 0));
  term_.push_text(std::string(90, 'z'));
  std::string out;
  // The limit of 200 is lowered to 80; the read ends there without Enter and leaves 10 of the 90
  // keys queued.
  EXPECT_EQ(read_console_line(out, 200), 0);
  EXPECT_EQ(out, std::string(80, 'z'));
  EXPECT_EQ(term_.keys.size(), 10u);
}

TEST_F(WindowTest, FileExistsAndPrinterStatus) {
  // A fresh folder: other runs of this test may share the machine.
  std::string dir = make_temp_dir("hd_window_");
  // With an empty folder name the file below would be created in the root folder, so the test must
  // stop here.
  ASSERT_FALSE(dir.empty());
  std::string file = dir + "/exists.txt";
  EXPECT_EQ(file_exists(file), 0);
  FILE* f = std::fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_EQ(file_exists(file), 1);
  EXPECT_EQ(file_exists(dir), 0);  // a folder is not a file
  // The file goes first because rmdir removes only an empty folder.
  std::remove(file.c_str());
  ::rmdir(dir.c_str());

  // The changed setting needs no restoring, as SetUp resets the settings before each test.
  g_settings.printer = "/dev/null";
  EXPECT_EQ(printer_status(), 1);
  g_settings.printer = "no-such-spooler-anywhere";
  EXPECT_EQ(printer_status(), 0);
}

// Adds nothing to the fixture; it only gives the console tests a suite name of their own.
class ConsoleTest : public WindowTest {};

TEST_F(ConsoleTest, TeletypeControlCharacters) {
  set_cursor(screen_pos(2, 5));
  // After "ab" the newline goes to column 0 of the next row, where "cd" is written. The return
  // puts X over c, the backspace steps back so that Y replaces X, and the tab moves from column 1
  // to 8 without erasing the d.
  console_write("ab\ncd\rX\bY\tZ");
  EXPECT_EQ(cells(2, 5, 3), "ab ");
  EXPECT_EQ(cells(3, 0, 10), "Yd      Z ");
  EXPECT_EQ(get_cursor(), screen_pos(3, 9));
  console_write("\a");
  EXPECT_EQ(term_.bells, 1);
  console_printf("\n%d-%s", 42, "x");
  EXPECT_EQ(cells(4, 0, 5), "42-x ");
}

TEST_F(ConsoleTest, KeepsTheCellAttributeAndWrapsAtTheRowEnd) {
  // Only row 6 gets this attribute, so the text wrapping into row 7 shows that each cell keeps its
  // own.
  blank_lines(screen_pos(6, 0), 1, 0x17);
  set_cursor(screen_pos(6, 78));
  console_write("abc");
  EXPECT_EQ(char_at(6, 78), 'a');
  EXPECT_EQ(char_at(6, 79), 'b');
  EXPECT_EQ(char_at(7, 0), 'c');
  EXPECT_EQ(attr_at(6, 79), 0x17);
  EXPECT_EQ(attr_at(7, 0), kAttrNormal);
  EXPECT_EQ(get_cursor(), screen_pos(7, 1));
}

TEST_F(ConsoleTest, ScrollsUpAtTheBottom) {
  put_text(screen_pos(0, 0), "first", kAttrNormal);
  put_text(screen_pos(1, 0), "second", kAttrNormal);
  put_text(screen_pos(24, 0), "last", 0x4F);
  set_cursor(screen_pos(24, 4));
  // The newline on row 24 moves every row up by one with its attributes, dropping "first". The new
  // bottom row is blank in the normal attribute, not in the 0x4F of the row before.
  console_write("!\nnew");
  EXPECT_EQ(cells(0, 0, 6), "second");
  EXPECT_EQ(cells(23, 0, 6), "last! ");
  EXPECT_EQ(attr_at(23, 0), 0x4F);
  EXPECT_EQ(cells(24, 0, 4), "new ");
  EXPECT_EQ(attr_at(24, 10), kAttrNormal);
  EXPECT_EQ(get_cursor(), screen_pos(24, 3));
  // Writing into the last cell scrolls as the PC's teletype does.
  set_cursor(screen_pos(24, 79));
  // The scroll comes at once, not with the next character, so the e is already on row 23.
  console_write("e");
  EXPECT_EQ(char_at(23, 79), 'e');
  EXPECT_EQ(get_cursor(), screen_pos(24, 0));
}

// A plain test without the fixture, since formatting touches neither page nor terminal. The
// 1002-character result would show a fixed buffer cutting the text.
TEST(FormatText, GrowsToFit) {
  std::string long_text(1000, 'q');
  EXPECT_EQ(format_text("<%s>", long_text.c_str()), "<" + long_text + ">");
  EXPECT_EQ(format_text("%03d", 7), "007");
}

}  // namespace
