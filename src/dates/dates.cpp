/*
 * Converts dates and times between their text forms, checks what users type, and keeps the
 * ready-made strings for the current day. The six-digit short form, YYMMDD, is the hub: the
 * display form MM/DD/YY and the stored form with its century in front are both converted to and
 * from it. Day arithmetic goes through a third form, the two-digit year plus the day of the year,
 * which add_days steps and turns back into a short date. Two-digit years from 80 up belong to the
 * 1900s and the rest to the 2000s. The today strings are shared state that refresh_today fills
 * from the clock and date entry reads, so it has to run before the keyword T can yield a date.
 */
#include "dates/dates.h"

#include <array>
#include <cctype>
#include <cstdio>

#include "platform/clock.h"

// Its strings stay as they were at the last refresh_today, even past midnight, and are cleared by
// reset_today.
TodayStrings g_today;

namespace {

constexpr std::array<int, 12> kDaysInMonth = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
// Days before the first of each month in a common year; short_to_day_number adds the leap day
// itself.
constexpr std::array<int, 12> kDaysBefore = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
// The order matters: index + 1 must equal the number weekday_of returns, with Sunday as 1.
constexpr std::array<std::string_view, 7> kWeekdayKeywords = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Empty text passes. check_time_entry relies on this for the parts the user left out, and callers
// that need a digit test for emptiness themselves.
bool only_digits(std::string_view s) {
  for (char c : s)
    if (!is_digit(c)) return false;
  return true;
}

// Decimal value of the text's start: leading blanks skipped, stops at the
// first non-digit. Large values are clamped so no text can overflow.
long lead_number(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  long v = 0;
  for (; i < s.size() && is_digit(s[i]); ++i) {
    v = v * 10 + (s[i] - '0');
    // With v held at 100000000, the next step reaches at most 1000000009, which still fits a
    // 32-bit long.
    if (v > 100000000L) v = 100000000L;
  }
  return v;
}

// The text without its leading '0' characters.
std::string_view strip_leading_zeros(std::string_view s) {
  while (!s.empty() && s.front() == '0') s.remove_prefix(1);
  return s;
}

std::string two_digits(int v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d", v % 100);
  return buf;
}

bool leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int year_length(int year) { return leap_year(year) ? 366 : 365; }

// The month must be 1 to 12 because it indexes the table directly; callers check it first.
int month_length(int month, int year) {
  return month == 2 && leap_year(year) ? 29 : kDaysInMonth[static_cast<std::size_t>(month - 1)];
}

struct Ymd {
  int year;   // four digits
  int month;  // 1-12 when valid
  int day;
};

// Splits without validating, so month and day may be out of range, and valid_short_date tests them
// afterwards. Text that is short or holds blanks takes the slower path, where a missing pair
// counts as 0 and " 5" reads as 5.
Ymd split_short(std::string_view s) {
  if (s.size() >= 6 && only_digits(s.substr(0, 6))) {
    // Six digits, as every stored short date has: the pairs read directly.
    auto digit_pair = [&](std::size_t at) { return (s[at] - '0') * 10 + (s[at + 1] - '0'); };
    return {full_year(digit_pair(0)), digit_pair(2), digit_pair(4)};
  }
  auto pair = [&](std::size_t at) { return at < s.size() ? static_cast<int>(lead_number(s.substr(at, 2))) : 0; };
  return {full_year(pair(0) % 100), pair(2), pair(4)};
}

std::string make_short(int year, int month, int day) {
  return two_digits(year % 100) + two_digits(month) + two_digits(day);
}

}  // namespace

// --- Years and stored dates ---------------------------------------------

int full_year(int yy) { return yy >= 80 ? 1900 + yy : 2000 + yy; }

// Takes the display or the short form and puts the century in front: "12/20/26" becomes "261220",
// then "20261220". Another length or a non-digit gives an empty string, but the month and day are
// not checked against the calendar.
std::string stored_date(std::string_view date) {
  std::string short_form;
  if (date.size() == 8 && date[2] == '/' && date[5] == '/')
    short_form = display_to_short_date(date);
  else if (date.size() == 6)
    short_form = std::string(date);
  else
    return {};
  if (!only_digits(short_form)) return {};
  int yy = (short_form[0] - '0') * 10 + (short_form[1] - '0');
  return std::to_string(full_year(yy) / 100) + short_form;
}

std::string stored_to_short_date(std::string_view stored) {
  return stored.size() >= 8 ? std::string(stored.substr(2, 6)) : std::string();
}

std::string stored_to_display_date(std::string_view stored) {
  return stored.size() >= 8 ? short_to_display_date(stored.substr(2, 6)) : std::string();
}

// --- Date forms ----------------------------------------------------------

bool valid_short_date(std::string_view short_date) {
  // The length is tested first because split_short would accept shorter text and fill the gaps
  // with zeros.
  if (short_date.size() < 6) return false;
  Ymd d = split_short(short_date);
  if (d.month < 1 || d.month > 12 || d.day < 1) return false;
  return d.day <= month_length(d.month, d.year);
}

bool valid_short_date(int yy, int month, int day) {
  if (month < 1 || month > 12 || day < 1) return false;
  return day <= month_length(month, full_year(yy));
}

// Works purely by position: the separators are neither checked nor copied, so callers validate the
// result.
std::string display_to_short_date(std::string_view display) {
  if (display.size() < 8) return {};
  std::string out;
  out.append(display.substr(6, 2));
  out.append(display.substr(0, 2));
  out.append(display.substr(3, 2));
  return out;
}

std::string short_to_display_date(std::string_view s) {
  if (s.size() < 6) return {};
  std::string out;
  out.append(s.substr(2, 2));
  out += '/';
  out.append(s.substr(4, 2));
  out += '/';
  out.append(s.substr(0, 2));
  return out;
}

std::string today_short_date() {
  std::tm t = clock_local();
  return make_short(1900 + t.tm_year, t.tm_mon + 1, t.tm_mday);
}

std::string now_clock_digits() {
  std::tm t = clock_local();
  return two_digits(t.tm_hour) + two_digits(t.tm_min) + two_digits(t.tm_sec);
}

// Puts the separator between pairs of digits and then cuts to the length: "214938" with length 8
// gives "21:49:38", with length 5 "21:49".
std::string format_clock(std::string_view digits, std::size_t length, char sep) {
  std::string out;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    if (i > 0) out += sep;
    out.append(digits.substr(i, 2));
  }
  if (out.size() > length) out.resize(length);
  return out;
}

int weekday_of(std::string_view short_date) {
  Ymd d = split_short(short_date);
  int y = d.year, m = d.month;
  // January and February count as months 13 and 14 of the year before, which puts the leap day at
  // the end of the formula's year.
  if (m == 1 || m == 2) {
    m += 12;
    y -= 1;
  }
  // Zeller's congruence on the four-digit year gives 0 = Monday; the
  // final shift makes it 1 = Sunday.
  int n = d.day + 2 * m + (3 * (m + 1)) / 5 + y + y / 4 - y / 100 + y / 400 + 1;
  // For 261220 the sum is 20 + 24 + 7 + 2026 + 506 - 20 + 5 + 1 = 2569, which 7 divides evenly, so
  // the result is 1, Sunday.
  return n % 7 + 1;
}

// Gives the year's two digits and a three-digit day of the year: 261220 is 334 + 20 = 354, so
// "26354".
std::string short_to_day_number(std::string_view short_date) {
  Ymd d = split_short(short_date);
  // A month out of range is treated as January, which keeps the table index valid.
  int month = d.month < 1 || d.month > 12 ? 1 : d.month;
  int ddd = d.day + kDaysBefore[static_cast<std::size_t>(month - 1)];
  if (leap_year(d.year) && month > 2) ++ddd;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%03d", ddd % 1000);
  return std::string(short_date.substr(0, 2)) + buf;
}

// The inverse of short_to_day_number. "26354" loses the 334 days of January to November and ends
// as month 12, day 20. Text that is too short, day 0, or day 366 of a common year gives an empty
// string.
std::string day_number_to_short(std::string_view day_number) {
  if (day_number.size() < 5) return {};
  int yy = static_cast<int>(lead_number(day_number.substr(0, 2)));
  int year = full_year(yy % 100);
  int ddd = static_cast<int>(lead_number(day_number.substr(2, 3)));
  if (ddd < 1 || ddd > year_length(year)) return {};
  int month = 1;
  while (month < 12 && ddd > month_length(month, year)) {
    ddd -= month_length(month, year);
    ++month;
  }
  return make_short(year, month, ddd);
}

// Works on the day of the year and carries over year ends in both directions. Since the result has
// a two-digit year again, it is meaningful only for dates from 1980 to 2079.
std::string add_days(std::string_view short_date, int days) {
  Ymd d = split_short(short_date);
  int year = d.year;
  std::string dn = short_to_day_number(short_date);
  long ddd = lead_number(std::string_view(dn).substr(2)) + days;
  // The year steps back first, because the days added belong to the earlier year: 270101 less one
  // day is day 0, then day 365 of 2026, which is 261231.
  while (ddd < 1) {
    --year;
    ddd += year_length(year);
  }
  while (ddd > year_length(year)) {
    ddd -= year_length(year);
    ++year;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%03ld", ddd);
  return day_number_to_short(two_digits(year % 100) + buf);
}

std::string week_start(int weekday, std::string_view short_date) {
  int w = weekday + 1;
  int c = weekday_of(short_date);
  // Adding 7 before the remainder keeps the step from going negative. For weekday 1 (w = 2,
  // Monday) and a Sunday date (c = 1) it goes back 6 days; a date already on that weekday stays
  // put.
  return add_days(short_date, -((c - w + 7) % 7));
}

// Text that matches no keyword comes back trimmed, so check_date_entry can pass every entry
// through here first.
std::string expand_date_keyword(std::string_view text) {
  std::string_view t = trim_blanks(text);
  bool last_week = false;
  if (!t.empty() && t.front() == '-') {
    // The '-' is removed whatever follows it, but only the weekday names below use the flag.
    last_week = true;
    t.remove_prefix(1);
  }
  if (same_ignoring_case(t, "T")) return g_today.today;
  if (same_ignoring_case(t, "Y")) return short_to_display_date(add_days(today_short_date(), -1));
  if (same_ignoring_case(t, "W")) return short_to_display_date(week_start(1, today_short_date()));
  for (std::size_t i = 0; i < kWeekdayKeywords.size(); ++i) {
    if (!same_ignoring_case(t, kWeekdayKeywords[i])) continue;
    std::string today = today_short_date();
    // Weekdays are taken from the current Sunday-to-Saturday week, so the date may lie ahead. On a
    // Wednesday (4), MON is 2 - 4 = -2 days and SAT is +3; "-MON" is -9.
    int offset = static_cast<int>(i) + 1 - weekday_of(today);
    if (last_week) offset -= 7;
    return short_to_display_date(add_days(today, offset));
  }
  return std::string(t);
}

std::optional<std::string> check_date_entry(std::string_view text) {
  std::string expanded = expand_date_keyword(text);
  std::string_view rest = expanded;
  std::array<std::string, 3> parts;  // month, day, year
  std::size_t count = 0;
  while (count < parts.size()) {
    std::size_t slash = rest.find('/');
    parts[count++] = std::string(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // Only the year may be left out: "12/20" takes the current one. An entry without any slash
  // leaves the day empty and is refused below.
  if (count < 3) {
    parts[2] = g_today.current_year.empty() ? today_short_date().substr(0, 2) : g_today.current_year;
  }
  for (std::string& p : parts) {
    if (p.empty() || p.size() > 2 || !only_digits(p)) return std::nullopt;
    // Padding makes "1/5/26" into "260105", so the pairs sit where valid_short_date expects them.
    if (p.size() == 1) p.insert(0, "0");
  }
  if (!valid_short_date(parts[2] + parts[0] + parts[1])) return std::nullopt;
  return parts[0] + "/" + parts[1] + "/" + parts[2];
}

// --- Times ---------------------------------------------------------------

bool valid_time_digits(std::string_view check) {
  if (check.size() < 7 || !only_digits(check)) return false;
  long hours = lead_number(check.substr(0, 3));
  long minutes = lead_number(check.substr(3, 2));
  long seconds = lead_number(check.substr(5, 2));
  if (hours > 166 || minutes > 59 || seconds > 59) return false;
  // The largest time accepted is 166:39:59; below 166 hours the full 59 minutes are allowed.
  return hours < 166 || minutes < 40;
}

bool all_digits(std::string_view text) { return only_digits(trim_blanks(text)); }

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // toupper is undefined for negative values other than EOF, so bytes above 127 must go through
  // unsigned char.
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

HoursMinutes split_minutes(std::string_view minutes) {
  long v = lead_number(minutes);
  return {std::to_string(v / 60), std::to_string(v % 60)};
}

std::string minutes_to_time_text(std::string_view minutes) {
  long v = lead_number(minutes);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%3ld:%02ld", v / 60, v % 60);
  return buf;
}

// Without a colon the whole text counts as hours: "1:30" gives "90", while "2" gives "120".
std::string time_text_to_minutes(std::string_view time_text) {
  std::size_t colon = time_text.find(':');
  long hours = lead_number(time_text.substr(0, colon));
  long minutes = colon == std::string_view::npos ? 0 : lead_number(time_text.substr(colon + 1));
  return std::to_string(hours * 60 + minutes);
}

// Accepts hours with minutes ("1:30"), decimal hours ("1.5"), a suffix ("90m", "2h") or a bare
// minute count ("90"), and returns them in one form, "  1:30". The first half only sorts the text
// into parts; the checks and arithmetic after it are common to all these spellings.
std::optional<std::string> check_time_entry(std::string_view text) {
  std::string_view hours, minutes, hundredths;
  bool bare_count = false;  // minutes is a whole minute count, not a part after ':'
  std::size_t colon = text.find(':');
  std::size_t dot = text.find('.');
  if (colon != std::string_view::npos) {
    hours = text.substr(0, colon);
    minutes = text.substr(colon + 1);
    // No hours before the ':' (":90", ":1500"): a whole minute count.
    bare_count = trim_blanks(hours).empty();
  } else if (dot != std::string_view::npos) {
    hours = text.substr(0, dot);
    hundredths = text.substr(dot + 1);
  } else {
    std::string_view t = trim_blanks(text);
    char last = t.empty() ? '\0' : static_cast<char>(std::toupper(static_cast<unsigned char>(t.back())));
    if (last == 'M') {
      minutes = t.substr(0, t.size() - 1);
      bare_count = true;
    } else if (last == 'H') {
      hours = t.substr(0, t.size() - 1);
    } else if (only_digits(t)) {
      // Blank text also lands here, as an empty count, and comes out as "  0:00".
      minutes = t;
      bare_count = true;
    } else {
      return std::nullopt;
    }
  }
  hours = trim_blanks(hours);
  minutes = trim_blanks(minutes);
  hundredths = trim_blanks(hundredths);
  if (!only_digits(hours) || !only_digits(minutes) || !only_digits(hundredths)) return std::nullopt;
  if (strip_leading_zeros(hours).size() > 3) return std::nullopt;
  // Leading zeros do not count towards the limit. Four digits are enough for a bare count, since
  // 9999 minutes are 166:39, the last minute valid_time_digits accepts.
  if (strip_leading_zeros(minutes).size() > (bare_count ? 4u : 2u)) return std::nullopt;
  if (hundredths.size() > 2) return std::nullopt;

  long h = lead_number(hours);
  long m = lead_number(minutes);
  if (!hundredths.empty()) {
    // One digit means tenths: .5 is 50 hundredths.
    long hh = lead_number(hundredths) * (hundredths.size() == 1 ? 10 : 1);
    // Integer division drops the rest: .33 is 33 * 60 / 100 = 19 minutes.
    m = hh * 60 / 100;
  }
  // Only an entry without hours is split, so "90" becomes 1:30, while "1:90" keeps its 90 minutes
  // and fails the check below.
  if (hours.empty()) {
    h = m / 60;
    m %= 60;
  }
  char check[32];
  std::snprintf(check, sizeof check, "%03ld%02ld00", h, m);
  if (!valid_time_digits(check)) return std::nullopt;
  char out[32];
  std::snprintf(out, sizeof out, "%3ld:%02ld", h, m);
  return std::string(out);
}

// Keeps everything from the first colon on and changes only the hour: "21:49:38" becomes "
// 9:49:38p", "09:05" becomes " 9:05a" and "00:15" becomes "12:15a". Noon stays 12 and gets the
// "p".
std::string clock_12h(std::string_view clock) {
  std::size_t colon = clock.find(':');
  long h = lead_number(clock.substr(0, colon));
  std::string out;
  if (h >= 12 && colon != std::string_view::npos) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%2ld", h > 12 ? h - 12 : h);
    out = std::string(buf) + std::string(clock.substr(colon)) + "p";
  } else if (h == 0 && colon != std::string_view::npos) {
    // The hour after midnight is 12 a.m., as on every 12-hour clock.
    return "12" + std::string(clock.substr(colon)) + "a";
  } else {
    out = std::string(clock) + "a";
  }
  // Leading zeros and blanks of the hour show as blanks.
  for (char& c : out) {
    if (c != '0' && c != ' ') break;
    c = ' ';
  }
  return out;
}

// --- File names ----------------------------------------------------------

bool bad_dos_file_name(std::string_view name) {
  static constexpr std::string_view kForbidden = "*+,/<=>?[\\]|";
  int before = 0, after = 0, total = 0;
  bool dot = false, blank = false;
  for (char c : name) {
    if (c == ' ') {
      // Blanks are tolerated only as trailing padding: once one was seen, a further non-blank
      // character refuses the name.
      blank = true;
      continue;
    }
    if (blank || kForbidden.find(c) != std::string_view::npos) return true;
    if (c == '.') {
      if (dot) return true;
      dot = true;
    } else if (dot) {
      ++after;
    } else {
      ++before;
    }
    ++total;
    if (before > 8 || after > 3 || total > 12) return true;
  }
  return false;
}

// --- Today strings -------------------------------------------------------

void reset_today() { g_today = TodayStrings{}; }

// The order matters: day, year and long date are cut from t.today, and the 12-hour clock is made
// from t.now, so those two are set first.
void refresh_today() {
  TodayStrings& t = g_today;
  t.today = short_to_display_date(today_short_date());
  t.now = format_clock(now_clock_digits(), 8, ':');

  // Month and weekday come from the standard time text
  // ("Sun Dec 20 21:49:38 2026").
  std::string stamp = clock_text();
  t.month_abbrev = stamp.size() >= 7 ? stamp.substr(4, 3) : std::string();
  std::string abbrev = stamp.substr(0, 3);
  static constexpr std::string_view kNames = "Monday Tuesday Wednesday Thursday Friday Saturday Sunday ";
  std::size_t at = kNames.find(abbrev);
  // The size test is needed because find returns 0 for an empty string, which would otherwise name
  // the day Monday. The blank after "Sunday" in the list gives the last name an end to find.
  if (abbrev.size() == 3 && at != std::string_view::npos) {
    t.weekday_name = std::string(kNames.substr(at, kNames.find(' ', at) - at));
  } else {
    t.weekday_name = abbrev;
  }

  t.day_of_month = t.today.substr(3, 2);
  // Drops the zero of days 1 to 9, so "05" shows as "5".
  if (t.day_of_month.front() == '0') t.day_of_month.erase(0, 1);
  t.current_year = t.today.substr(6, 2);
  int yy = static_cast<int>(lead_number(t.current_year));
  t.long_date = t.weekday_name + " " + t.month_abbrev + " " + t.day_of_month + ", " + std::to_string(full_year(yy));
  // Shorter dates are padded with blanks to 25 characters, so a new one fully covers an older one
  // drawn in the same place; longer text would not be cut.
  if (t.long_date.size() < 25) t.long_date.resize(25, ' ');
  t.clock_12h = clock_12h(t.now);
}
