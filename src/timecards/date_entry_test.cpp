/*
 * Drives the date and time fields with scripted keys on an in-memory terminal and compares the
 * returned key, the buffer and the screen. The clock is fixed before each test, so keywords and
 * missing years give the same dates on every run. Keys for all rounds of a field are queued before
 * the call, since the call returns only once an entry is accepted or left.
 */
#include "timecards/date_entry.h"

#include <gtest/gtest.h>

#include "dates/dates.h"
#include "platform/clock.h"
#include "screen/memory_terminal_testing.h"
#include "screen/screen.h"

namespace {

constexpr int kRow = 6, kCol = 20;

class DateEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    term_ = MemoryTerminal();
    set_terminal(&term_);
    reset_screen();
    reset_today();
    clock_fix_local(1993, 6, 30);  // a Wednesday
    // Has to follow the fixing of the clock, so that today is taken from the fixed date.
    refresh_today();
    set_cursor(screen_pos(kRow, kCol));
  }
  void TearDown() override {
    // The terminal is a member of the fixture and must be detached before it is destroyed.
    set_terminal(nullptr);
    clock_release();
  }
  void type(const std::string& text, std::initializer_list<int> then) {
    term_.push_text(text);
    term_.push_keys(then);
  }
  std::string field(int width) const { return row_text(kRow).substr(kCol, width); }
  std::string message_line() const { return row_text(24); }

  MemoryTerminal term_;
};

TEST_F(DateEntryTest, CheckedKeysNormaliseTheDate) {
  struct Case {
    const char* typed;
    int key;
    const char* result;
  };
  // Counted from Wednesday 06/30/93: mon is the Monday two days earlier, -sat the Saturday before
  // that, and 12/25 takes the year 93.
  const Case cases[] = {
      {"12/25", kKeyEnter, "12/25/93 "}, {"1/5/90", kKeyTab, "01/05/90 "},      {"mon", kKeyDown, "06/28/93 "},
      {"-sat", kKeyF2, "06/26/93 "},     {"1/5/26", kKeyShiftTab, "01/05/26 "},
  };
  for (const Case& c : cases) {
    set_cursor(screen_pos(kRow, kCol));
    std::string buf = "06/30/93 ";
    type(c.typed, {c.key});
    EXPECT_EQ(enter_date(buf, false), c.key) << c.typed;
    EXPECT_EQ(buf, c.result) << c.typed;
    EXPECT_EQ(field(9), c.result) << c.typed;
    EXPECT_EQ(attr_at(kRow, kCol), 0x4F);
    EXPECT_EQ(get_cursor(), screen_pos(kRow, kCol));
  }
}

TEST_F(DateEntryTest, InvalidDateIsEditedAgain) {
  std::string buf;
  type("2/29/93", {kKeyEnter});
  type("2/29/92", {kKeyEnter});
  EXPECT_EQ(enter_date(buf, false), kKeyEnter);
  EXPECT_EQ(buf, "02/29/92 ");
  // The message is still there after the second entry passes, as enter_date does not clear it.
  EXPECT_EQ(message_line().substr(0, 50), "Invalid date entered.  Must be in MM/DD/YY format.");
  EXPECT_EQ(attr_at(24, 0), 0x4F);
  EXPECT_EQ(term_.bells, 1);
}

TEST_F(DateEntryTest, EmptyFieldAndUncheckedKeys) {
  std::string buf = "06/30/93 ";
  term_.push_keys({' ', kKeyEnter});  // the first typed character clears the field
  EXPECT_EQ(enter_date(buf, true), kKeyEnter);
  EXPECT_EQ(buf, "");

  buf = "";
  // The blank is refused and rings the bell once; the t queued after it then gives today's date.
  type(" ", {kKeyEnter});
  type("t", {kKeyEnter});
  EXPECT_EQ(enter_date(buf, false), kKeyEnter);  // empty refused without allow_empty
  EXPECT_EQ(buf, "06/30/93 ");
  EXPECT_EQ(term_.bells, 1);

  for (int key : {kKeyEsc, kKeyF3, kKeyF4, kKeyF5}) {
    buf = "06/30/93 ";
    type("99/99", {key});
    EXPECT_EQ(enter_date(buf, false), key);
    // Esc gives back the old text, while the function keys hand over the invalid 99/99 unchecked,
    // padded to nine cells.
    EXPECT_EQ(buf, key == kKeyEsc ? "06/30/93 " : "99/99    ") << key;
  }
}

TEST_F(DateEntryTest, TimesAreCheckedAndShownAsTimeText) {
  struct Case {
    const char* typed;
    int key;
    const char* result;
  };
  // A plain number counts minutes: 9999 is 166 hours (9960 minutes) and 39 minutes.
  const Case cases[] = {
      {"1.5", kKeyEnter, "  1:30 "}, {"15m", kKeyTab, "  0:15 "},  {"9999", kKeyDown, "166:39 "},
      {"8h", kKeyUp, "  8:00 "},     {":90", kKeyPgDn, "  1:30 "},
  };
  for (const Case& c : cases) {
    // enter_time does not put the cursor back after a valid value, so each case sets it.
    set_cursor(screen_pos(kRow, kCol));
    std::string buf = "  0:00";
    type(c.typed, {c.key});
    EXPECT_EQ(enter_time(buf), c.key) << c.typed;
    EXPECT_EQ(buf, c.result) << c.typed;
  }

  // The time already in the field is accepted as it stands.
  std::string buf = "  1:15";
  term_.push_keys({kKeyEnter});
  EXPECT_EQ(enter_time(buf), kKeyEnter);
  EXPECT_EQ(buf, "  1:15 ");
}

TEST_F(DateEntryTest, InvalidTimeIsEditedAgain) {
  std::string buf;
  type("8x", {kKeyEnter});
  // This is 10000 minutes, one more than the 9999 accepted above.
  type("166:40", {kKeyEnter});
  type("2:05", {kKeyEnter});
  EXPECT_EQ(enter_time(buf), kKeyEnter);
  EXPECT_EQ(buf, "  2:05 ");
  EXPECT_EQ(message_line().substr(0, 75),
            "Invalid time format entered.   Please refer to help box above for examples.");
  EXPECT_EQ(term_.bells, 2);

  buf = "  1:00";
  type("zz", {kKeyEsc});
  EXPECT_EQ(enter_time(buf), kKeyEsc);
  EXPECT_EQ(buf, "  1:00");
}

}  // namespace
