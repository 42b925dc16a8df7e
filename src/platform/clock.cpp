/*
 * Supplies the current time as a count, local fields or text, all read through one process-wide
 * state that can pin it to a chosen instant until released.
 */
#include "platform/clock.h"

#include <cstdio>

namespace {
struct ClockState {
  bool fixed = false;  // true while tests hold the clock still
  std::time_t at = 0;  // the fixed time, calendar seconds
};
ClockState g_clock;
}  // namespace

std::time_t clock_now() { return g_clock.fixed ? g_clock.at : std::time(nullptr); }

std::tm clock_local() {
  std::time_t t = clock_now();
  std::tm out{};
  localtime_r(&t, &out);
  return out;
}

std::string clock_text() {
  std::tm t = clock_local();
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[64];
  // The day's width of 3 supplies its own leading space: the 5th gives "Jan  5", the 15th "Jan
  // 15".
  std::snprintf(buf, sizeof buf, "%.3s %.3s%3d %.2d:%.2d:%.2d %d", days[t.tm_wday % 7], months[t.tm_mon % 12],
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, 1900 + t.tm_year);
  return buf;
}

void clock_fix(std::time_t t) {
  g_clock.fixed = true;
  g_clock.at = t;
}

void clock_release() { g_clock.fixed = false; }

void clock_fix_local(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  // Lets mktime work out daylight saving for that date; the zero from t{} would declare standard
  // time and shift summer hours.
  t.tm_isdst = -1;
  clock_fix(std::mktime(&t));
}
