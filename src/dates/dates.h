// Date and time forms and the today strings. Needs only the clock, so every
// layer may use it. The entry fields that type dates and times live in
// timecards/date_entry.h.
//
// Forms: display date MM/DD/YY; short date YYMMDD; stored date YYYYMMDD
// with the real century (two-digit years 80-99 are 1980-1999, 00-79 are
// 2000-2079); day-number date YYDDD; minutes 0-9999; time text "%3s:%s".
#pragma once

#include <string>

// One program-wide set, recomputed by refresh_today().
struct TodayStrings {
  std::string today;          // display date MM/DD/YY
  std::string now;            // clock HH:MM:SS
  std::string current_year;   // YY
  std::string month_abbrev;   // "Jun"
  std::string weekday_name;   // "Wednesday"
  std::string day_of_month;   // 1-2 digits, no leading zero
  std::string long_date;      // "Sunday Dec 20, 2026", blank-padded to 25
  std::string clock_12h;      // " 9:05:00a" / " 1:30:00p"
};
extern TodayStrings g_today;

// Recomputes g_today from the clock.
void refresh_today();
