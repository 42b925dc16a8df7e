/*
 * Checks the page, cursor and key functions through a MemoryTerminal, which is fed keys with push.
 * The tests share the global g_screen, so the fixture puts it back to its start values before each
 * one and results are read from the page itself.
 */
#include "screen/screen.h"
#include "screen/memory_terminal_testing.h"

#include <gtest/gtest.h>

namespace {

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_terminal(&term_);
    // Undoes changes such as the colour_display = 0 of the monochrome test.
    reset_screen();
  }
  // term_ dies with the fixture, so g_screen must not keep pointing at it.
  void TearDown() override { set_terminal(nullptr); }
  MemoryTerminal term_;
};

TEST_F(ScreenTest, PutTextReturnsPositionAfterTextAndClipsAtPageEnd) {
  EXPECT_EQ(put_text(screen_pos(3, 5), "", 0x0F), screen_pos(3, 5));
  // Column 78 plus 4 characters is column 82, which is row 4, column 2.
  EXPECT_EQ(put_text(screen_pos(3, 78), "abcd", 0x0F), screen_pos(4, 2));
  EXPECT_EQ(char_at(3, 79), 'b');
  EXPECT_EQ(char_at(4, 1), 'd');
  EXPECT_EQ(attr_at(4, 1), 0x0F);
  put_text(screen_pos(24, 78), "xyz", 0x07);  // the z falls off the page
  EXPECT_EQ(char_at(24, 79), 'y');
}

TEST_F(ScreenTest, MonochromeMapping) {
  g_screen.colour_display = 0;
  struct Case {
    std::uint8_t in, out;
  } cases[] = {{0x07, 0x07}, {0x01, 0x07}, {0x0F, 0x0F}, {0x0E, 0x0F}, {0x39, 0x07},
               {0x4F, 0x70}, {0x1E, 0x70}, {0x17, 0x70}, {0x8F, 0x70}, {0x11, 0x00}};
  for (const Case& c : cases) EXPECT_EQ(map_attribute(c.in), c.out) << int(c.in);
}

TEST_F(ScreenTest, SaveRestoreRoundTripAndClearScreenCursor) {
  put_text(screen_pos(10, 10), "hello", 0x1F);
  std::vector<std::uint8_t> buf(3 * 12 * 2);
  save_area(screen_pos(9, 8), 3, 12, buf.data());
  {
    // Saves the area a second time; the end of the block restores it, while buf serves the later
    // restore_area.
    SavedRect saved(screen_pos(9, 8), 3, 12);
    clear_area(screen_pos(9, 8), 3, 12, 0x4F);
    EXPECT_EQ(char_at(10, 10), ' ');
  }
  EXPECT_EQ(row_text(10).substr(10, 5), "hello");
  EXPECT_EQ(attr_at(10, 12), 0x1F);
  clear_screen();
  EXPECT_EQ(get_cursor(), 0);
  restore_area(screen_pos(9, 8), 3, 12, buf.data());
  EXPECT_EQ(row_text(10).substr(10, 5), "hello");
}

TEST_F(ScreenTest, CursorModeAcceptsOnlyBlockAndUnderline) {
  set_cursor_mode(1);
  set_cursor_mode(3);
  EXPECT_EQ(g_screen.cursor_mode, 1);
}

TEST_F(ScreenTest, WaitKeyFailsWhenTheScriptRunsOut) {
  term_.push('x');
  EXPECT_EQ(wait_key(), 'x');
  EXPECT_THROW(wait_key(), KeyScriptExhausted);
}

}  // namespace
