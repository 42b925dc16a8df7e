/*
 * Checks the date and time helpers against tables of literal inputs and expected texts. Tests that
 * need a known day fix the platform clock through on(), which then recomputes g_today, because
 * some helpers read the clock at the call and others read the strings kept there. The fixture
 * empties g_today before a test and releases the clock after it, so one test's day does not reach
 * the next. The table loops print the input of a failing row, which is how a row is found again.
 */
#include "dates/dates.h"

#include <gtest/gtest.h>

#include "platform/clock.h"

namespace {

class DatesTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_today(); }
  // Runs even when an ASSERT ended the test early, so a fixed clock does not stay behind.
  void TearDown() override { clock_release(); }
  // Fixes the clock and recomputes the today strings.
  static void on(int year, int month, int day, int hour = 12, int minute = 0, int second = 0) {
    // The clock must be fixed first: refresh_today reads it, and in the other order g_today would
    // keep the day before the change.
    clock_fix_local(year, month, day, hour, minute, second);
    refresh_today();
  }
};

TEST_F(DatesTest, TypedDatesOnAFixedClock) {
  struct Case {
    const char* typed;
    const char* result;  // nullptr: refused
  };
  on(1993, 6, 30);  // Wednesday
  // The week around Wednesday 06/30/93 runs from Sunday 06/27 to Saturday 07/03, so FRI and SAT
  // lie ahead of today while -SAT is 07/03 less seven days, 06/26. A leading '-' has no effect on
  // T or on a plain date. MONDAY is not a keyword, so it is checked as a date and refused.
  const Case in_1993[] = {
      {"12/25", "12/25/93"},    {"1/5/90", "01/05/90"},  {"  1/5/90  ", "01/05/90"},
      {"02/29/92", "02/29/92"}, {"02/29/93", nullptr},   {"13/01/90", nullptr},
      {"00/10/90", nullptr},    {"4/31/90", nullptr},    {"1/5/1990", nullptr},
      {"1a/5/26", nullptr},     {"1/5/2026", nullptr},   {"12", nullptr},
      {"12//93", nullptr},      {"12/25/", nullptr},     {"", nullptr},
      {"1/5/90/7", "01/05/90"}, {"-1/5/90", "01/05/90"}, {"1/ 5/90", nullptr},
      {"t", "06/30/93"},        {"T", "06/30/93"},       {"y", "06/29/93"},
      {"w", "06/28/93"},        {"mon", "06/28/93"},     {"SUN", "06/27/93"},
      {"SAT", "07/03/93"},      {"FRI", "07/02/93"},     {"-MON", "06/21/93"},
      {"-SAT", "06/26/93"},     {"-t", "06/30/93"},      {"MONDAY", nullptr},
  };
  for (const Case& c : in_1993) {
    std::optional<std::string> got = check_date_entry(c.typed);
    if (c.result == nullptr) {
      EXPECT_FALSE(got.has_value()) << "'" << c.typed << "' gave " << got.value_or("");
    } else {
      // The text "(refused)" stands in for an empty result, so an unexpected refusal fails as a
      // plain mismatch instead of reading an empty optional.
      EXPECT_EQ(got.value_or("(refused)"), c.result) << "'" << c.typed << "'";
    }
  }

  on(2026, 6, 30);  // Tuesday: the years 00-79 are this century
  // 02/29/00 passes because 2000 is divisible by 400, and 02/29/96 because 96 means 1996. Today is
  // a Tuesday, so MON, W and Y all meet on 06/29, and -TUE counts seven days back from today
  // itself.
  const Case in_2026[] = {
      {"12/25", "12/25/26"},    {"1/5/79", "01/05/79"},   {"02/29/00", "02/29/00"}, {"02/29/26", nullptr},
      {"02/29/24", "02/29/24"}, {"02/29/96", "02/29/96"}, {"MON", "06/29/26"},      {"W", "06/29/26"},
      {"Y", "06/29/26"},        {"-TUE", "06/23/26"},     {"SUN", "06/28/26"},      {"sat", "07/04/26"},
  };
  for (const Case& c : in_2026) {
    std::optional<std::string> got = check_date_entry(c.typed);
    if (c.result == nullptr) {
      EXPECT_FALSE(got.has_value()) << "'" << c.typed << "' gave " << got.value_or("");
    } else {
      EXPECT_EQ(got.value_or("(refused)"), c.result) << "'" << c.typed << "'";
    }
  }
}

TEST_F(DatesTest, KeywordsAcrossWeekAndYearEnds) {
  struct Case {
    int year, month, day;
    const char* typed;
    const char* result;
  };
  // A Sunday tells the two kinds of week apart: MON belongs to the Sunday-to-Saturday week that
  // starts today and lies ahead, while W goes back six days to the last Monday.
  const Case cases[] = {
      {1993, 6, 27, "MON", "06/28/93"},  // Sunday: the coming Monday
      {1993, 6, 27, "W", "06/21/93"},    // Sunday: W is the Monday before
      {1993, 1, 1, "Y", "12/31/92"},    {1992, 3, 1, "Y", "02/29/92"},    {2000, 1, 1, "Y", "12/31/99"},
      {2000, 3, 1, "Y", "02/29/00"},    {2000, 1, 3, "-MON", "12/27/99"},  // a Monday: the Monday before
      {2027, 1, 1, "-FRI", "12/25/26"},                                    // a Friday: same day last week
  };
  for (const Case& c : cases) {
    on(c.year, c.month, c.day);
    EXPECT_EQ(expand_date_keyword(c.typed), c.result) << c.typed << " on " << c.year << "-" << c.month << "-" << c.day;
  }
  // Y, W and weekdays read the clock at the moment of entry; T uses the
  // today strings as last computed.
  on(2026, 12, 20);
  // Only the clock moves here; g_today stays on the 20th. Y gives 12/21 less one day, 12/20; taken
  // from the stored strings it would have been 12/19.
  clock_fix_local(2026, 12, 21);
  EXPECT_EQ(expand_date_keyword("T"), "12/20/26");
  EXPECT_EQ(expand_date_keyword("Y"), "12/20/26");
  EXPECT_EQ(expand_date_keyword("other"), "other");
  // The blanks have to go before the '-' is looked for, since here the dash is not the first
  // character.
  EXPECT_EQ(expand_date_keyword(" -1/2 "), "1/2");
}

TEST_F(DatesTest, ShortDateValidityUsesTheWindowedYear) {
  struct Case {
    const char* short_date;
    bool valid;
  };
  // The rows cover month 0 and 13, day 0, the 31st of a 30-day month, February 29 in both kinds of
  // year, and texts too short to hold three pairs.
  const Case cases[] = {
      {"930630", true},  {"920229", true},  {"930229", false}, {"000229", true},  {"260229", false},
      {"240229", true},  {"790101", true},  {"991231", true},  {"931301", false}, {"930001", false},
      {"930100", false}, {"900431", false}, {"930731", true},  {"93063", false},  {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(valid_short_date(c.short_date), c.valid) << c.short_date;
    // Taken apart first, as a reader of many dates does, the answer is the same.
    const std::string_view d = c.short_date;
    // The five-character and empty rows cannot be taken apart: pair(4) would read past their end.
    if (d.size() != 6) continue;
    // Turns two ASCII digits into a number: at 0 in "930630" it gives 9 * 10 + 3 = 93.
    const auto pair = [&](std::size_t at) { return (d[at] - '0') * 10 + (d[at + 1] - '0'); };
    EXPECT_EQ(valid_short_date(pair(0), pair(2), pair(4)), c.valid) << c.short_date;
  }
}

TEST_F(DatesTest, WeekdaysOfBothCenturies) {
  struct Case {
    const char* short_date;
    int weekday;  // 1 = Sunday
  };
  // Rows near the window's edge show which century is used: 790101 is a Sunday in 2079 but was a
  // Monday in 1979, and 800101 is a Tuesday in 1980 but a Monday in 2080.
  const Case cases[] = {
      {"930630", 4}, {"930627", 1}, {"930703", 7}, {"260630", 3}, {"261220", 1}, {"000101", 7},
      {"000229", 3}, {"800101", 3}, {"991231", 6}, {"790101", 1}, {"240101", 2}, {"920229", 7},
  };
  for (const Case& c : cases) EXPECT_EQ(weekday_of(c.short_date), c.weekday) << c.short_date;
}

TEST_F(DatesTest, DayNumbersAndDayArithmetic) {
  // The six months January to June of 1993 have 31 + 28 + 31 + 30 + 31 + 30 = 181 days. In a leap
  // year March 1 is day 31 + 29 + 1 = 61, as the next rows expect.
  EXPECT_EQ(short_to_day_number("930630"), "93181");
  EXPECT_EQ(short_to_day_number("920301"), "92061");
  EXPECT_EQ(short_to_day_number("000301"), "00061");  // 2000 is a leap year
  EXPECT_EQ(short_to_day_number("991231"), "99365");
  EXPECT_EQ(day_number_to_short("92060"), "920229");
  EXPECT_EQ(day_number_to_short("00366"), "001231");
  EXPECT_EQ(day_number_to_short("93000"), "");
  EXPECT_EQ(day_number_to_short("92367"), "");
  EXPECT_EQ(day_number_to_short("93366"), "");  // 1993 has 365 days

  struct Case {
    const char* from;
    int days;
    const char* to;
  };
  // Year ends are crossed in both directions, also from 99 to 00, where the two-digit year falls
  // although the date moves on. 1992 takes 366 days to reach the next January 1 and 1993 takes
  // 365. The 10000-day rows undo each other, so an error in counting leap years shows in at least
  // one of them.
  const Case cases[] = {
      {"930101", -1, "921231"},  {"920301", -1, "920229"}, {"991231", 1, "000101"},     {"000101", -1, "991231"},
      {"000228", 1, "000229"},   {"930630", 6, "930706"},  {"930630", -13, "930617"},   {"920101", 366, "930101"},
      {"930101", 365, "940101"}, {"261220", 0, "261220"},  {"240101", 10000, "510519"}, {"510519", -10000, "240101"},
  };
  for (const Case& c : cases) EXPECT_EQ(add_days(c.from, c.days), c.to) << c.from << " + " << c.days;

  // Weekdays are numbered from 0 = Sunday here, unlike weekday_of, which starts at 1 = Sunday; the
  // 1 therefore means Monday.
  EXPECT_EQ(week_start(1, "930630"), "930628");  // Monday on or before a Wednesday
  // A date already on the wanted weekday is its own week start, not the one seven days earlier.
  EXPECT_EQ(week_start(1, "930628"), "930628");
  EXPECT_EQ(week_start(0, "000104"), "000102");
}

TEST_F(DatesTest, StoredDatesCarryTheRealCentury) {
  EXPECT_EQ(stored_date("12/20/26"), "20261220");
  EXPECT_EQ(stored_date("06/30/93"), "19930630");
  EXPECT_EQ(stored_date("261220"), "20261220");
  EXPECT_EQ(stored_date("800101"), "19800101");
  EXPECT_EQ(stored_date("791231"), "20791231");
  EXPECT_EQ(stored_date(""), "");
  // Seven characters fit neither the six of a short date nor the eight of a display date, so the
  // result is empty.
  EXPECT_EQ(stored_date("12/20/2"), "");
  // Stored dates compare as plain text in date order: "19991231" is below "20000101", whereas the
  // short forms "991231" and "000101" would sort the wrong way round.
  EXPECT_LT(stored_date("12/31/99"), stored_date("01/01/00"));
  EXPECT_EQ(stored_to_display_date("20261220"), "12/20/26");
  EXPECT_EQ(stored_to_short_date("19930630"), "930630");
  EXPECT_EQ(display_to_short_date("06/30/93"), "930630");
  EXPECT_EQ(short_to_display_date("930630"), "06/30/93");
}

TEST_F(DatesTest, TypedTimes) {
  struct Case {
    const char* typed;
    const char* result;  // nullptr: refused
  };
  // Hundredths of an hour are cut to whole minutes, not rounded: .33 is 33 * 60 / 100 = 19.8 and
  // gives 0:19. The limit is 9999 minutes, which is 166 * 60 + 39. Digit limits ignore leading
  // zeros, so 09999 and 0123h pass while 10000 and 1234h do not. Minutes after hours must stay
  // below 60, but :90 is a count of its own and gives 1:30.
  const Case cases[] = {
      {"15", "  0:15"},
      {":15", "  0:15"},
      {"15m", "  0:15"},
      {"15M", "  0:15"},
      {"8h", "  8:00"},
      {"8H", "  8:00"},
      {"1:15", "  1:15"},
      {"1.5", "  1:30"},
      {".5", "  0:30"},
      {".25", "  0:15"},
      {".33", "  0:19"},
      {".65", "  0:39"},
      {"1.05", "  1:03"},
      {"9999", "166:39"},
      {"09999", "166:39"},
      {"10000", nullptr},
      {"60000", nullptr},
      {"166:39", "166:39"},
      {"166:40", nullptr},
      {"167:00", nullptr},
      {"1:60", nullptr},
      {"1.123", nullptr},
      {".125", nullptr},
      {"1.2.3", nullptr},
      {"8x", nullptr},
      {"1x5m", nullptr},
      {"1:150", nullptr},
      {"1234h", nullptr},
      {"0123h", "123:00"},
      {"0008h", "  8:00"},
      {":90", "  1:30"},
      {"90", "  1:30"},
      {"90m", "  1:30"},
      {"", "  0:00"},
      {"      ", "  0:00"},
      {"10:05", " 10:05"},
      {"  1:15 ", "  1:15"},
      {"1:", "  1:00"},
      {"1:5", "  1:05"},
      {"a:10", nullptr},
      {"1.5   ", "  1:30"},
      {"100h", "100:00"},
      // A leading ':' without hours is a whole minute count, as "#### or :####" says.
      {":1500", " 25:00"},
      {":150", "  2:30"},
      {":9999", "166:39"},
      {":10000", nullptr},
      {": 90", "  1:30"},
      {":", "  0:00"},
  };
  for (const Case& c : cases) {
    std::optional<std::string> got = check_time_entry(c.typed);
    if (c.result == nullptr) {
      EXPECT_FALSE(got.has_value()) << "'" << c.typed << "' gave " << got.value_or("");
    } else {
      // The comparison includes the leading blanks that right-align the hours in three places.
      EXPECT_EQ(got.value_or("(refused)"), c.result) << "'" << c.typed << "'";
    }
  }
}

TEST_F(DatesTest, TimeTextsAndChecks) {
  EXPECT_EQ(minutes_to_time_text("0"), "  0:00");
  EXPECT_EQ(minutes_to_time_text("75"), "  1:15");
  EXPECT_EQ(minutes_to_time_text("600"), " 10:00");
  EXPECT_EQ(minutes_to_time_text("9999"), "166:39");
  // Leading zeros do not matter, because the count is read as a decimal number: "0075" is 75
  // minutes.
  EXPECT_EQ(minutes_to_time_text("0075"), "  1:15");
  EXPECT_EQ(time_text_to_minutes("  1:15"), "75");
  EXPECT_EQ(time_text_to_minutes("166:39"), "9999");
  EXPECT_EQ(time_text_to_minutes("  0:00"), "0");
  HoursMinutes hm = split_minutes("90");
  EXPECT_EQ(hm.hours, "1");
  EXPECT_EQ(hm.minutes, "30");
  hm = split_minutes("7");
  EXPECT_EQ(hm.hours, "0");
  EXPECT_EQ(hm.minutes, "7");

  // Read as 166 39 00, exactly the highest time accepted; the next row is one minute more.
  EXPECT_TRUE(valid_time_digits("1663900"));
  EXPECT_FALSE(valid_time_digits("1664000"));
  // This is 001 60 00, refused for its minutes; the next, 001 00 60, is refused for its seconds,
  // and the two after that for length and for a blank.
  EXPECT_FALSE(valid_time_digits("0016000"));
  EXPECT_FALSE(valid_time_digits("0010060"));
  EXPECT_FALSE(valid_time_digits("001000"));
  EXPECT_FALSE(valid_time_digits("00 1000"));
  EXPECT_TRUE(all_digits("  123 "));
  EXPECT_TRUE(all_digits(""));
  // Blanks are ignored only at the ends; one between digits makes the text fail.
  EXPECT_FALSE(all_digits("1 2"));
  EXPECT_FALSE(all_digits("12a"));
}

TEST_F(DatesTest, ClockForms) {
  EXPECT_EQ(format_clock("140509", 8, ':'), "14:05:09");
  // Cutting at five characters drops the seconds together with the separator before them.
  EXPECT_EQ(format_clock("140509", 5, ':'), "14:05");
  struct Case {
    const char* clock;
    const char* twelve;
  };
  // The hours 00 and 12 are the special ones: both show as 12, with 'a' after midnight and 'p'
  // after noon. From 13 on, 12 is subtracted, and a one-digit hour gets a blank in front so the
  // width stays at nine.
  const Case cases[] = {
      {"09:05:00", " 9:05:00a"}, {"00:30:00", "12:30:00a"}, {"11:59:59", "11:59:59a"}, {"12:00:00", "12:00:00p"},
      {"13:30:00", " 1:30:00p"}, {"23:59:59", "11:59:59p"}, {"10:00:00", "10:00:00a"}, {"00:00:00", "12:00:00a"},
      {"00:59:59", "12:59:59a"}, {"01:00:00", " 1:00:00a"},
  };
  for (const Case& c : cases) EXPECT_EQ(clock_12h(c.clock), c.twelve) << c.clock;
}

TEST_F(DatesTest, TodayStrings) {
  on(2026, 12, 20, 21, 49, 38);
  EXPECT_EQ(g_today.today, "12/20/26");
  EXPECT_EQ(g_today.now, "21:49:38");
  EXPECT_EQ(g_today.current_year, "26");
  EXPECT_EQ(g_today.month_abbrev, "Dec");
  EXPECT_EQ(g_today.weekday_name, "Sunday");
  EXPECT_EQ(g_today.day_of_month, "20");
  // The text itself has 19 characters, so six blanks fill it up to 25.
  EXPECT_EQ(g_today.long_date, "Sunday Dec 20, 2026      ");
  EXPECT_EQ(g_today.clock_12h, " 9:49:38p");
  // These two take their values from the clock rather than from g_today; they agree here because
  // on() set both to the same moment.
  EXPECT_EQ(today_short_date(), "261220");
  EXPECT_EQ(now_clock_digits(), "214938");

  on(1993, 6, 3, 9, 5, 0);
  EXPECT_EQ(g_today.long_date, "Thursday Jun 3, 1993     ");
  EXPECT_EQ(g_today.day_of_month, "3");
  EXPECT_EQ(g_today.clock_12h, " 9:05:00a");
  // Half past midnight, half past noon and an hour later on a fixed clock.
  on(2026, 12, 21, 0, 33, 14);
  EXPECT_EQ(g_today.clock_12h, "12:33:14a");
  on(2026, 12, 21, 12, 33, 14);
  EXPECT_EQ(g_today.clock_12h, "12:33:14p");
  on(2026, 12, 21, 13, 33, 14);
  EXPECT_EQ(g_today.clock_12h, " 1:33:14p");
  // The longest weekday name with a two-digit day makes 22 characters and still leaves three
  // blanks of padding.
  on(2026, 9, 30);
  EXPECT_EQ(g_today.long_date, "Wednesday Sep 30, 2026   ");
}

TEST_F(DatesTest, DosFileNames) {
  struct Case {
    const char* name;
    bool bad;
  };
  // HOURDESK.ARK is the longest name allowed, 8 + 1 + 3 = 12 characters. An empty name and one
  // with nothing before the '.' pass. Blanks may only trail: "A.B  " is accepted, "A .B" is not.
  // The characters ':' and ';' are not in the refused set.
  const Case cases[] = {
      {"XFER.DAT", false}, {"HOURDESK.ARK", false}, {"", false},      {".DAT", false}, {"A.B  ", false},
      {"12345678", false}, {"123456789", true},     {"X.ABCD", true}, {"A.B.C", true}, {"A B", true},
      {"A .B", true},      {"A*.DAT", true},        {"A?", true},     {"A\\B", true},  {"A/B", true},
      {"A|B", true},       {"A[1]", true},          {"A=B", true},    {"A+B", true},   {"A,B", true},
      {"A<B", true},       {"C:X", false},          {"A;1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(bad_dos_file_name(c.name), c.bad) << "'" << c.name << "'";
}

}  // namespace
