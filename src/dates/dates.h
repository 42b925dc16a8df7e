// Date and time forms and the today strings. Needs only the clock, so every
// layer may use it. The entry fields that type dates and times live in
// timecards/date_entry.h; the checks they run are here.
//
// Date forms (plain ASCII digit texts):
//   display date   MM/DD/YY   what the user sees and types
//   short date     YYMMDD     validation, weekday and day arithmetic
//   stored date    YYYYMMDD   WORKDATE, the date index keys and every key
//                             that sorts by date: the real century in front
//   day number     YYDDD      DDD = day of the year, 001-366
//   long date      "Sunday Dec 20, 2026", padded with blanks to 25
// Two-digit years are windowed: 80-99 are 1980-1999, 00-79 are 2000-2079.
// Leap years, weekdays and day arithmetic use the windowed four-digit year.
//
// Time forms: minutes 0-9999 (decimal text); time text "%3s:%s", hours
// right-aligned in 3 ("  1:15" for 75 minutes); clock HH:MM:SS (24-hour);
// clock digits HHMMSS; time check string HHHMMSS; 12-hour clock " 9:05:00a".
#pragma once

#include <optional>
#include <string>
#include <string_view>

// One program-wide set, recomputed by refresh_today().
struct TodayStrings {
  std::string today;         // display date MM/DD/YY
  std::string now;           // clock HH:MM:SS
  std::string current_year;  // YY
  std::string month_abbrev;  // "Jun"
  std::string weekday_name;  // "Wednesday"
  std::string day_of_month;  // 1-2 digits, no leading zero
  std::string long_date;     // "Sunday Dec 20, 2026", blank-padded to 25
  std::string clock_12h;     // " 9:05:00a" / " 1:30:00p"
};
extern TodayStrings g_today;

// Recomputes g_today from the clock.
void refresh_today();

// Empties g_today (tests call it in SetUp).
void reset_today();

// --- Years and stored dates ---------------------------------------------

// The four-digit year of a two-digit year 0-99 (80-99 -> 19xx, else 20xx).
int full_year(int yy);

// Stored date YYYYMMDD of a short date (YYMMDD) or a display date
// (MM/DD/YY); an empty text for anything else.
std::string stored_date(std::string_view short_or_display);

// The short and display forms of a stored date (the century dropped).
std::string stored_to_short_date(std::string_view stored);
std::string stored_to_display_date(std::string_view stored);

// --- Date forms ----------------------------------------------------------

// 1 when the short date names a real calendar day: month 1-12, day 1 to
// the month's length (February 29 by the Gregorian rule on the windowed
// year). Each pair is read as a decimal number that stops at a non-digit.
bool valid_short_date(std::string_view short_date);

// valid_short_date for a date already taken apart: yy the two-digit year.
bool valid_short_date(int yy, int month, int day);

// Characters 7-8, 1-2 and 4-5 of a display date: YYMMDD.
std::string display_to_short_date(std::string_view display);
// MM/DD/YY of a short date.
std::string short_to_display_date(std::string_view short_date);

// Today's short date and the time as HHMMSS (hours 0-23), from the clock.
std::string today_short_date();
std::string now_clock_digits();

// Pairs of digits joined by sep, cut at length: ("140509", 8, ':') gives
// "14:05:09".
std::string format_clock(std::string_view digits, std::size_t length, char sep);

// Weekday of a short date, 1 = Sunday ... 7 = Saturday.
int weekday_of(std::string_view short_date);

// YYDDD of a short date, and back. day_number_to_short gives an empty text
// when DDD is 0 or past the end of that year.
std::string short_to_day_number(std::string_view short_date);
std::string day_number_to_short(std::string_view day_number);

// The short date that many days later (earlier for a negative number).
std::string add_days(std::string_view short_date, int days);

// The latest given weekday (0 = Sunday ... 6 = Saturday) on or before the
// short date.
std::string week_start(int weekday, std::string_view short_date);

// Replaces a date keyword by a display date: T (today's string), Y
// (yesterday), W (Monday of this week), SUN..SAT (that day of the week
// running Sunday to Saturday); a leading '-' means last week. Case does not
// matter; any other text comes back trimmed and without a leading '-'.
std::string expand_date_keyword(std::string_view text);

// The check of a typed date: trimmed, keywords expanded, split at '/' into
// month, day and year (a fourth part is ignored; a missing year is the
// current year), each part one or two digits. Gives "MM/DD/YY" for a valid
// date, nothing otherwise.
std::optional<std::string> check_date_entry(std::string_view text);

// --- Times ---------------------------------------------------------------

// 1 when the text (at least 7 characters, all digits) is HHHMMSS with hours
// 0-166, minutes and seconds 0-59 and at most 166:39.
bool valid_time_digits(std::string_view check);

// 1 when the text without leading and trailing blanks holds only digits
// (an empty text counts as digits).
bool all_digits(std::string_view text);

// 1 when the texts are equal but for the case of their letters.
bool same_ignoring_case(std::string_view a, std::string_view b);

// Hours and minutes of a minute count, without leading zeros.
struct HoursMinutes {
  std::string hours;    // decimal quotient by 60
  std::string minutes;  // decimal remainder, 0-59
};
HoursMinutes split_minutes(std::string_view minutes);

// "%3s:%s" of a minute count (0 -> "  0:00", 9999 -> "166:39").
std::string minutes_to_time_text(std::string_view minutes);

// Minutes of a time text (hours before the first ':' times 60 plus the
// minutes after it), as decimal text.
std::string time_text_to_minutes(std::string_view time_text);

// The check of a typed time: "h:mm", "h.hh" (decimal hours), "15m", "8h" or
// a bare minute count. Every part must be digits: hours at most 3 digits,
// minutes after ':' and hundredths at most 2, a minute count at most 9999.
// Gives the time text ("  1:30") when the time is at most 166:39, nothing
// otherwise. An empty text is 0:00.
std::optional<std::string> check_time_entry(std::string_view text);

// 12-hour form of a clock HH:MM:SS: " 9:05:00a", "12:00:00p", " 1:30:00p".
std::string clock_12h(std::string_view clock);

// --- File names ----------------------------------------------------------

// 1 when the name is not an acceptable 8.3 file name: any of
// * + , / < = > ? [ \ ] |, a second '.', anything but blanks after a blank,
// more than 8 characters before the '.', 3 after it or 12 in all.
bool bad_dos_file_name(std::string_view name);
