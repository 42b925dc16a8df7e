/*
 * Checks period_range with one table, each row giving a today, a text and the first and last
 * stored date expected. Since today is passed in as text, the results do not depend on the clock.
 * A row with an empty from expects a refusal, and its to then holds the exact error message.
 */
#include "dates/periods.h"

#include <gtest/gtest.h>

namespace {

TEST(Periods, WordsAndIsoFormsGiveTheirFirstAndLastDays) {
  struct Case {
    const char* today;
    const char* text;
    const char* from;  // "" for a refusal
    const char* to;    // or the error
  };
  // Week 1 of 2026 starts on 20251229 because January 4, 2026 is a Sunday and closes that week.
  // The last row is refused rather than cut, since no day of 1979 lies in the window.
  const Case cases[] = {
      // A Friday at a year end, inside ISO week 53 of 2026.
      {"20270101", "today", "20270101", "20270101"},
      {"20270101", "yesterday", "20261231", "20261231"},
      {"20270101", "week", "20261228", "20270103"},
      {"20270101", "lastweek", "20261221", "20261227"},
      {"20270101", "month", "20270101", "20270131"},
      {"20270101", "lastmonth", "20261201", "20261231"},
      {"20270101", "year", "20270101", "20271231"},
      {"20270101", "lastyear", "20260101", "20261231"},
      {"20270101", "LastWeek", "20261221", "20261227"},
      // A Monday and a Sunday are the edges of their week.
      {"20261221", "week", "20261221", "20261227"},
      {"20261227", "week", "20261221", "20261227"},
      {"20260315", "lastmonth", "20260201", "20260228"},
      {"20240315", "lastmonth", "20240201", "20240229"},
      {"20270101", "2026-12-20", "20261220", "20261220"},
      {"20270101", "20261220", "20261220", "20261220"},
      {"20270101", "2024-02", "20240201", "20240229"},
      {"20270101", "2026-W53", "20261228", "20270103"},
      {"20270101", "2026-w01", "20251229", "20260104"},
      {"20270101", "2027-W53", "", "not a period"},  // 2027 has 52 weeks
      {"20270101", "2026-W00", "", "not a period"},
      {"20270101", "2026-13", "", "not a period"},
      {"20270101", "2026-02-29", "", "not a period"},
      {"20270101", "2026-1-05", "", "not a period"},
      {"20270101", "20261320", "", "not a period"},
      {"20270101", "fortnight", "", "not a period"},
      {"20270101", "", "", "not a period"},
      // The window of two-digit years: a week across its edge is cut there.
      {"20270101", "1980-W01", "19800101", "19800106"},
      {"20270101", "1980-01-01", "19800101", "19800101"},
      {"20270101", "2079-12-31", "20791231", "20791231"},
      {"20270101", "1979-12-31", "", "outside 1980-01-01 to 2079-12-31"},
      {"20270101", "2080-01", "", "outside 1980-01-01 to 2079-12-31"},
      {"19800101", "lastyear", "", "outside 1980-01-01 to 2079-12-31"},
  };
  for (const Case& c : cases) {
    // Declared inside the loop so that a message left by one row cannot satisfy the next.
    std::string error;
    std::optional<DateRange> got = period_range(c.text, c.today, &error);
    if (*c.from == '\0') {
      EXPECT_FALSE(got) << c.text;
      EXPECT_EQ(error, c.to) << c.text;
      continue;
    }
    // Must stop the test on a refusal, because the lines below read through got; the error text
    // tells why the period was refused.
    ASSERT_TRUE(got) << c.text << ": " << error;
    EXPECT_EQ(got->from, c.from) << c.text;
    EXPECT_EQ(got->to, c.to) << c.text;
  }
}

}  // namespace
