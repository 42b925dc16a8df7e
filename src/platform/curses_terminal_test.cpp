// The curses back end driven through a pseudo-terminal: the test plays the
// terminal, typing key sequences and reading what the program sends.
#include "platform/curses_terminal.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "platform/keycodes.h"
#include "platform/pty_harness_testing.h"
#include "platform/signals.h"

namespace {

TextPage blank_page() {
  TextPage page{};
  for (int i = 0; i < kScreenCells; ++i) page[i * 2] = ' ', page[i * 2 + 1] = 0x07;
  return page;
}

void write_at(TextPage& page, int row, int col, const std::string& text, std::uint8_t attr) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    int p = (row * 80 + col + static_cast<int>(i)) * 2;
    page[p] = static_cast<std::uint8_t>(text[i]);
    page[p + 1] = attr;
  }
}

TEST(CursesTerminal, KeysArriveAsPcCodesInRawMode) {
  PtyTerminal pty;
  ASSERT_TRUE(pty.terminal);
  struct Case {
    const char* typed;
    std::vector<int> keys;
  } cases[] = {
      {"\033OA", {kKeyUp}},
      {"\033OP\033[15~", {kKeyF1, kKeyF5}},
      {"\033[1~\033[4~\033[5~\033[6~", {kKeyHome, kKeyEnd, kKeyPgUp, kKeyPgDn}},
      {"\033[2~\033[3~\033[Z", {kKeyIns, kKeyDel, kKeyShiftTab}},
      {"\033d", {0x2000}},
      {"\033", {kKeyEsc}},
      {"\r\n\177\010", {13, 13, 8, 8}},
      {"\003\032\023\021\034", {3, 26, 19, 17, 28}},  // Ctrl-C, Z, S, Q, \ are keys, not signals
      {"\xC3\xA9x", {0x82, 'x'}},
  };
  for (const Case& c : cases) {
    pty.type(c.typed);
    for (int want : c.keys) {
      ASSERT_TRUE(pty.terminal->wait_input(20000)) << c.typed;
      EXPECT_EQ(pty.terminal->read_key(), want) << c.typed;
    }
    EXPECT_FALSE(pty.terminal->wait_input(0)) << c.typed;
  }
}

TEST(CursesTerminal, SendsGlyphsAndThenOnlyTheChangedCells) {
  PtyTerminal pty;
  ASSERT_TRUE(pty.terminal);
  TextPage page = blank_page();
  write_at(page, 3, 10, "\xD5\xCD\xB8 Hello \xB1\x10", 0x1E);
  CursorView cursor;
  cursor.pos = 3 * 160 + 30;
  pty.terminal->show(page, cursor);
  std::string full = pty.take_output_with("Hello");
  EXPECT_NE(full.find("\xE2\x95\x92\xE2\x95\x90\xE2\x95\x95 Hello \xE2\x96\x92\xE2\x96\xBA"), std::string::npos);

  // Showing the same page again sends nothing; one typed character sends a
  // few bytes, not a repaint.
  pty.terminal->show(page, cursor);
  EXPECT_EQ(pty.take_output(), "");
  write_at(page, 3, 15, "x", 0x1E);
  cursor.pos += 2;
  pty.terminal->show(page, cursor);
  std::string one = pty.take_output_with("x");
  EXPECT_NE(one.find('x'), std::string::npos);
  EXPECT_LT(one.size(), 40u);
}

TEST(CursesTerminal, LeavingPrintsTheLastPageOnTheNormalScreen) {
  PtyTerminal pty;
  ASSERT_TRUE(pty.terminal);
  TextPage page = blank_page();
  write_at(page, 0, 0, "TITLE", 0x1E);
  write_at(page, 2, 4, "LAST LINE \xCD", 0x4F);
  write_at(page, 1, 0, "hidden", 0x11);  // text in its own background colour
  pty.terminal->show(page, CursorView{});
  pty.take_output();
  pty.terminal->close();
  std::string out = pty.take_output_with("LAST LINE");
  // The pty turns "\n" into CR LF on the way out.
  EXPECT_NE(out.find("TITLE\r\n\r\n    LAST LINE \xE2\x95\x90\r\n"), std::string::npos);
  EXPECT_EQ(out.find("hidden"), std::string::npos);
}

}  // namespace

namespace {

TEST(CursesTerminal, CursorShapesUseTheTerminalsSequences) {
  PtyTerminal pty;
  ASSERT_TRUE(pty.terminal);
  TextPage page = blank_page();
  struct Case {
    bool shown;
    int mode;
    const char* sent;  // a sequence the terminal must receive
  } cases[] = {
      {true, 1, "\033[2 q"},  // steady block
      {true, 2, "\033[4 q"},  // steady underline
      {false, 2, "\033[?25l"},
      {true, 2, "\033[?25h"},
  };
  for (const Case& c : cases) {
    CursorView cursor;
    cursor.pos = 5 * 160 + 20;
    cursor.shown = c.shown;
    cursor.mode = c.mode;
    pty.terminal->show(page, cursor);
    EXPECT_NE(pty.take_output_with(c.sent).find(c.sent), std::string::npos) << c.mode << c.shown;
  }
}

// A terminal without cursor addressing cannot show the page: it is
// refused with a reason (the program prints it and ends with status 1).
TEST(CursesTerminal, ATerminalThatCannotPlaceTheCursorIsRefused) {
  PtyTerminal dumb("dumb");
  EXPECT_FALSE(dumb.terminal);
  EXPECT_EQ(dumb.error, "the terminal type 'dumb' cannot place the cursor");
  PtyTerminal usable("vt100");
  EXPECT_TRUE(usable.terminal);
}

TEST(CursesTerminal, TooSmallShowsANoticeUntilEnlarged) {
  PtyTerminal pty;
  ASSERT_TRUE(pty.terminal);
  TextPage page = blank_page();
  write_at(page, 10, 10, "Main menu", 0x0F);
  pty.terminal->show(page, CursorView{});
  pty.take_output();

  pty.resize(20, 60);
  EXPECT_FALSE(pty.terminal->wait_input(100));
  EXPECT_NE(pty.take_output_with("60 x 20").find("60 x 20"), std::string::npos);
  // Typed blind: dropped with the bell. The key may reach the program's
  // side of the terminal late on a loaded machine, so the waits (none of
  // which may give a key) go on until the bell rings.
  pty.type("q");
  std::string rang;
  for (int tries = 0; tries < 100 && rang.find('\a') == std::string::npos; ++tries) {
    EXPECT_FALSE(pty.terminal->wait_input(200));
    rang += pty.take_output();
  }
  EXPECT_NE(rang.find('\a'), std::string::npos);
  write_at(page, 11, 10, "changed", 0x0F);
  pty.terminal->show(page, CursorView{});  // not drawn while too small
  EXPECT_EQ(pty.take_output().find("changed"), std::string::npos);

  pty.resize(25, 80);
  EXPECT_FALSE(pty.terminal->wait_input(100));
  std::string redraw = pty.take_output_with("changed");
  EXPECT_NE(redraw.find("Main menu"), std::string::npos);
  EXPECT_NE(redraw.find("changed"), std::string::npos);
}

// A terminal that goes away must not leave the key wait spinning on failed
// reads: the wait ends, the orderly shutdown is asked for, and a read that
// is still tried gives Esc so every screen backs out.
TEST(CursesTerminal, ATerminalThatGoesAwayAsksForTheShutdown) {
  clear_shutdown_request();
  PtyTerminal pty;
  ASSERT_TRUE(pty.terminal);
  pty.hang_up();
  EXPECT_FALSE(pty.terminal->wait_input(5000));
  EXPECT_TRUE(shutdown_requested());
  EXPECT_EQ(pty.terminal->read_key(), kKeyEsc);
  EXPECT_FALSE(pty.terminal->wait_input(0));
  clear_shutdown_request();
}

}  // namespace

namespace {

// A size change that curses takes up while drawing (the change came after
// the last key wait) must still be answered, even when the typed-ahead
// keys are discarded before the next wait: the notice when too small, a
// full redraw when large enough (keys typed blind are not acted on).
TEST(CursesTerminal, ASizeChangeMetWhileDrawingSurvivesAFlushOfTypedKeys) {
  PtyTerminal pty;
  ASSERT_TRUE(pty.terminal);
  TextPage page = blank_page();
  write_at(page, 10, 10, "Main menu", 0x0F);
  pty.terminal->show(page, CursorView{});
  pty.take_output();

  struct Step {
    int rows, cols;
    const char* sent;  // text the terminal must receive
  } steps[] = {{20, 60, "60 x 20"}, {25, 80, "Main menu"}, {30, 100, "Main menu"}, {25, 80, "Main menu"}};
  for (const Step& step : steps) {
    pty.resize(step.rows, step.cols);
    pty.terminal->show(page, CursorView{});  // curses notices the new size here
    pty.terminal->flush_keys();
    EXPECT_FALSE(pty.terminal->wait_input(100));
    EXPECT_NE(pty.take_output_with(step.sent).find(step.sent), std::string::npos) << step.cols << " x " << step.rows;
  }
}

}  // namespace
