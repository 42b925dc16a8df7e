#include "dates/dates.h"

#include <cstdio>

#include "platform/clock.h"

TodayStrings g_today;

// Placeholder until the full date forms land: enough for the clock line.
void refresh_today() {
  std::tm t = clock_local();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d/%02d/%02d", t.tm_mon + 1, t.tm_mday, t.tm_year % 100);
  g_today.today = buf;
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
  g_today.now = buf;
  g_today.long_date = buf;
  g_today.clock_12h = buf;
}
