// Ranges of dates named by period words and ISO 8601 forms.
#include "dates/periods.h"

#include <chrono>
#include <cstdio>

#include "dates/dates.h"

namespace {

using std::chrono::day;
using std::chrono::days;
using std::chrono::month;
using std::chrono::sys_days;
using std::chrono::year;
using std::chrono::year_month_day;
using std::chrono::year_month_day_last;

// Called only after period_range has cut the range to the window, so the year has exactly four
// digits and the result eight characters.
std::string stored(sys_days d) {
  year_month_day ymd{d};
  char text[16];
  std::snprintf(text, sizeof text, "%04d%02u%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return text;
}

// A number of exactly n digits at text[at], or -1.
int digits_at(std::string_view text, std::size_t at, std::size_t n) {
  // Checked before any character is read, so callers may ask for positions past the end of a short
  // text and get -1.
  if (at + n > text.size()) return -1;
  int value = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

std::optional<sys_days> from_stored(std::string_view text) {
  // The parts may be read before the length test below, because digits_at refuses a text that is
  // too short.
  int y = digits_at(text, 0, 4), m = digits_at(text, 4, 2), d = digits_at(text, 6, 2);
  if (text.size() != 8 || y < 0 || m < 0 || d < 0) return std::nullopt;
  year_month_day ymd{year{y}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}};
  // Two digits allow months and days up to 99; ok() refuses what the calendar does not have, such
  // as 20260229.
  if (!ymd.ok()) return std::nullopt;
  return sys_days{ymd};
}

// Monday of the ISO week that holds d.
sys_days monday_of(sys_days d) {
  std::chrono::weekday wd{d};
  // c_encoding counts from Sunday = 0, so adding 6 modulo 7 gives the days since Monday: Monday (1
  // + 6) % 7 = 0, Sunday (0 + 6) % 7 = 6.
  return d - days{(wd.c_encoding() + 6) % 7};
}

// Monday of week 1 of an ISO year: the week that holds January 4.
sys_days iso_week_one(int y) { return monday_of(sys_days{year{y} / 1 / 4}); }

sys_days month_first(year y, month m) { return sys_days{y / m / 1}; }
sys_days month_last(year y, month m) { return sys_days{year_month_day_last{y / m / std::chrono::last}}; }

// Both ends belong to the range; a single day has from equal to to.
struct Range {
  sys_days from, to;
};

std::optional<Range> word_range(std::string_view word, sys_days today) {
  year_month_day t{today};
  if (same_ignoring_case(word, "today")) return Range{today, today};
  if (same_ignoring_case(word, "yesterday")) return Range{today - days{1}, today - days{1}};
  if (same_ignoring_case(word, "week")) return Range{monday_of(today), monday_of(today) + days{6}};
  if (same_ignoring_case(word, "lastweek")) return Range{monday_of(today) - days{7}, monday_of(today) - days{1}};
  if (same_ignoring_case(word, "month"))
    return Range{month_first(t.year(), t.month()), month_last(t.year(), t.month())};
  if (same_ignoring_case(word, "lastmonth")) {
    // The day before the first of this month always falls in the month before, whatever its
    // length, and January steps back into December: 20270101 gives 20261231.
    year_month_day last{month_first(t.year(), t.month()) - days{1}};
    return Range{month_first(last.year(), last.month()), month_last(last.year(), last.month())};
  }
  if (same_ignoring_case(word, "year")) return Range{sys_days{t.year() / 1 / 1}, sys_days{t.year() / 12 / 31}};
  if (same_ignoring_case(word, "lastyear")) {
    year y = t.year() - std::chrono::years{1};
    return Range{sys_days{y / 1 / 1}, sys_days{y / 12 / 31}};
  }
  return std::nullopt;
}

std::optional<Range> iso_range(std::string_view text) {
  // YYYYMMDD and YYYY-MM-DD: one day.
  if (text.size() == 8 && digits_at(text, 0, 8) >= 0) {
    if (auto d = from_stored(text)) return Range{*d, *d};
    // Eight digits can only be a day, so an impossible one is refused here rather than tried as
    // another form. The week form has eight characters too but is not all digits.
    return std::nullopt;
  }
  if (text.size() == 10 && text[4] == '-' && text[7] == '-') {
    std::string compact = std::string(text.substr(0, 4)) + std::string(text.substr(5, 2)) + std::string(text.substr(8));
    if (auto d = from_stored(compact)) return Range{*d, *d};
    return std::nullopt;
  }
  int y = digits_at(text, 0, 4);
  // The length is tested before text[4] is read, since a text of four digits has no such
  // character.
  if (y < 0 || text.size() < 7 || text[4] != '-') return std::nullopt;
  // YYYY-MM: a month.
  if (text.size() == 7) {
    int m = digits_at(text, 5, 2);
    // This also catches the -1 that digits_at gives for a month that is not two digits.
    if (m < 1 || m > 12) return std::nullopt;
    return Range{month_first(year{y}, month{static_cast<unsigned>(m)}),
                 month_last(year{y}, month{static_cast<unsigned>(m)})};
  }
  // YYYY-Www: an ISO week; a year has 52 or 53 of them.
  if (text.size() == 8 && (text[5] == 'W' || text[5] == 'w')) {
    int w = digits_at(text, 6, 2);
    // Counts the weeks between the first Mondays of two ISO years. For 2026 these are 2025-12-29
    // and 2027-01-04, 371 days apart, which makes 53 weeks.
    int weeks = static_cast<int>((iso_week_one(y + 1) - iso_week_one(y)).count() / 7);
    if (w < 1 || w > weeks) return std::nullopt;
    // Week 1 adds nothing; 2026-W53 adds 7 * 52 = 364 days to 2025-12-29 and starts on 2026-12-28.
    sys_days monday = iso_week_one(y) + days{7 * (w - 1)};
    return Range{monday, monday + days{6}};
  }
  return std::nullopt;
}

}  // namespace

std::optional<DateRange> period_range(std::string_view text, std::string_view today, std::string* error) {
  std::optional<Range> range;
  // The words need a valid today. Without one they end as "not a period", while the ISO forms
  // still work.
  if (std::optional<sys_days> t = from_stored(today)) range = word_range(text, *t);
  if (!range) range = iso_range(text);
  if (!range) {
    *error = "not a period";
    return std::nullopt;
  }
  // Both constants are real calendar days, so the results can be used without a test; a changed
  // constant must stay one.
  sys_days first = *from_stored(kFirstStoredDate), last = *from_stored(kLastStoredDate);
  // Refuses only a range that lies wholly outside the window; one that overlaps it is cut below.
  // 1980-W01 starts on 1979-12-31 and so becomes 19800101 to 19800106.
  if (range->to < first || range->from > last) {
    *error = "outside 1980-01-01 to 2079-12-31";
    return std::nullopt;
  }
  if (range->from < first) range->from = first;
  if (range->to > last) range->to = last;
  return DateRange{stored(range->from), stored(range->to)};
}
