// Periods as people name them on a command line: a word (today, lastweek,
// month ...) or an ISO 8601 form (a day 2026-12-20 or 20261220, a month
// 2026-12, an ISO week 2026-W51), each the range of stored dates
// (YYYYMMDD) it covers. Weeks run Monday to Sunday, as ISO weeks do. Dates
// the two-digit year window cannot hold (before 1980 or after 2079) are
// refused; a week that reaches past the window is cut at its edge.
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct DateRange {
  std::string from;  // stored date YYYYMMDD, the first day
  std::string to;    // stored date YYYYMMDD, the last day
};

// The first and last days that can be stored.
inline constexpr const char* kFirstStoredDate = "19800101";
inline constexpr const char* kLastStoredDate = "20791231";

// The words of period_range, in the order the help lists them.
inline constexpr const char* kPeriodWords[] = {"today", "yesterday", "week", "lastweek",
                                               "month", "lastmonth", "year", "lastyear"};

// The range a period names, today being the stored date today (YYYYMMDD).
// Words in any letter case. nullopt with *error saying why ("not a
// period", "outside 1980-01-01 to 2079-12-31") for anything else.
std::optional<DateRange> period_range(std::string_view text, std::string_view today, std::string* error);
