// The timesheet page and the figures of its chart.
#include "reports/html_sink.h"

#include <algorithm>
#include <limits>

#include "dates/dates.h"
#include "platform/cp437.h"
#include "platform/text_format.h"
#include "reports/billing.h"
#include "reports/report_pipeline.h"

namespace {

constexpr std::int64_t kDailyLimit = 31;  // days a range may span and still be charted per day
constexpr int kChartWidth = 720;          // SVG user units; the picture scales to the page
constexpr int kChartHeight = 260;
// The plot runs from y 12 to y 200 and starts at x 48: the hour labels stand to its left, and the
// 60 units below it take the bucket labels and the axis caption.
constexpr int kPlotLeft = 48;
constexpr int kPlotTop = 12;
constexpr int kPlotBottom = 200;

// Colours of the series, in turn; the legend and the table name them too.
constexpr const char* kColours[] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd",
                                    "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22", "#17becf"};

std::string text_of(std::string_view cp437) {
  // Trailing padding goes first, then any NUL inside the text. The result is UTF-8 but not
  // escaped, so whatever goes into the page still has to pass through html_escape().
  std::string t(cp437);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\0')) t.pop_back();
  t.erase(std::remove(t.begin(), t.end(), '\0'), t.end());
  return cp437_to_utf8(t);
}

// Hours with two decimals, rounded to the nearest hundredth: a minute count
// is never half a hundredth of an hour away from one, so this is the text
// printf("%.2f", minutes / 60.0) gives, without the cost of printf.
std::string hours_text(std::int64_t minutes) { return cents_text((minutes * 100 + 30) / 60); }

// 2026-12-20 of a day number.
std::string iso_of_day(std::int64_t days) {
  // Civil date of days since 1970-01-01 (proleptic Gregorian).
  days += 719468;
  // Years are counted from 1 March, which puts the leap day at the end, and in eras of 400 years,
  // which all have 146097 days. Subtracting 146096 first makes the division round down for
  // negative days.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t doe = days - era * 146097;
  // The divisions take out the leap days passed so far, so that what is left divides evenly into
  // years of 365 days. For day 0 the era is 4 and the day in it 135080, giving year 369 of the
  // era.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // The months from March follow a pattern of 153 days per five months, so the month comes from a
  // division instead of a table. For day 0, day 306 of the year gives month 10 counted from March,
  // which is January, and day 1.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the counted year before, so they need one more: 1600 + 369 + 1
  // = 1970.
  const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  return format_text("%04lld-%02lld-%02lld", static_cast<long long>(y), static_cast<long long>(m),
                     static_cast<long long>(d));
}

// The Monday on or before a day (1970-01-01 was a Thursday).
std::int64_t monday_of(std::int64_t day) {
  // The second modulo lifts a negative remainder into 0 to 6. Day 0 has weekday 3, so its Monday
  // is day -3, 1969-12-29, which is why iso_of_day() also has to handle negative days.
  const std::int64_t weekday = ((day + 3) % 7 + 7) % 7;  // 0 Monday
  return day - weekday;
}

std::string key_text(const ReportKeyPart& key) {
  if (key.code == kLevelDate) {
    // A date key holds its date as the number yyyymmdd. Eight digits with leading zeros give it
    // back the form day_number_of() reads; a value that is no date falls back to the key's own
    // text.
    const std::int64_t day = day_number_of(format_text("%08lld", static_cast<long long>(key.value)));
    return day >= 0 ? iso_of_day(day) : text_of(key.text);
  }
  return text_of(key.text);
}

// The class names must match those written by group(), card(), figures() and chart_html(). The
// level-N rules indent each deeper level, and the repeated table head in print keeps the columns
// named on every sheet.
const char* const kStyle =
    "body{font-family:sans-serif;font-size:10.5pt;color:#111;margin:1.5em auto;max-width:60em;padding:0 1em}"
    "h1{font-size:1.5em;margin:0 0 .3em}h2{font-size:1.15em;margin:1.4em 0 .4em}"
    "dl.heading{display:grid;grid-template-columns:max-content auto;gap:.1em 1em;margin:0}"
    "dl.heading dt{font-weight:bold}dl.heading dd{margin:0}"
    "table{border-collapse:collapse;width:100%;margin:.4em 0}"
    "th,td{padding:.15em .5em;border-bottom:1px solid #ccc;text-align:left;vertical-align:top}"
    "td.num,th.num{text-align:right;font-variant-numeric:tabular-nums;white-space:nowrap}"
    "thead th{border-bottom:2px solid #333}tr.total th,tr.total td{font-weight:bold;border-bottom:2px solid #333}"
    "tr.level-0 th,tr.level-0 td{font-weight:bold}"
    "tr.level-1 th{padding-left:1.7em}tr.level-2 th{padding-left:2.9em}tr.level-3 th{padding-left:4.1em}"
    "tr.level-4 th{padding-left:5.3em}tr.card td{font-size:.92em;color:#333}"
    "td.note{white-space:pre-wrap}"
    "figure{margin:1em 0;break-inside:avoid}svg{width:100%;height:auto;max-height:9cm}"
    "ul.legend{list-style:none;padding:0;margin:.3em 0;display:flex;flex-wrap:wrap;gap:.2em 1.2em}"
    ".swatch{display:inline-block;width:.9em;height:.9em;margin-right:.35em;vertical-align:-.1em;"
    "border:1px solid #333;-webkit-print-color-adjust:exact;print-color-adjust:exact}"
    "@page{margin:14mm}"
    "@media print{body{margin:0;max-width:none;padding:0;font-size:9.5pt}"
    "thead{display:table-header-group}tr{break-inside:avoid}h2{break-after:avoid}}";

}  // namespace

std::int64_t day_number_of(std::string_view stored) {
  // Only the first eight characters count, and callers take a negative result as no date. Checking
  // for digits first lets num() subtract '0' without further tests.
  if (stored.size() < 8 || !all_digits(stored.substr(0, 8))) return -1;
  auto num = [&](std::size_t at, std::size_t n) {
    std::int64_t v = 0;
    for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (stored[i] - '0');
    return v;
  };
  std::int64_t y = num(0, 4);
  const std::int64_t m = num(4, 2);
  const std::int64_t d = num(6, 2);
  if (m < 1 || m > 12 || d < 1 || d > 31) return -1;
  // Days from civil (proleptic Gregorian), 1970-01-01 is day 0.
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = y / 400;
  const std::int64_t yoe = y - era * 400;
  // The inverse of iso_of_day(), with the year again starting in March. 1970-01-01 becomes year
  // 1969, month 10 and day 306, thus day 135080 of era 4; 4 * 146097 + 135080 - 719468 is 0.
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::string html_escape(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  // Going byte by byte is enough for UTF-8: all bytes of a multi-byte character are 0x80 or above
  // and match no case. Both quote marks are replaced too, so the result also fits inside an
  // attribute value.
  for (char c : utf8) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// --- Chart figures -----------------------------------------------------------

ReportChart::ReportChart(const ReportCriteria& criteria) {
  // Groups of dates would each be a bar of their own: a first level of
  // Date charts the hours of all cards.
  if (!criteria.levels.empty() && criteria.levels.front() != kLevelDate) level_ = criteria.levels.front();
  // A bound that is not a date gives a negative day, which range_first() and range_last() read as
  // open, using the day of the first or last card instead.
  const ReportBounds bounds = report_bounds(criteria);
  from_ = day_number_of(bounds.lower);
  to_ = day_number_of(bounds.upper);
}

void ReportChart::add(const Timecard& card) {
  const std::int64_t day = day_number_of(card.date);
  if (day < 0) return;
  first_card_ = std::min(first_card_, day);
  last_card_ = std::max(last_card_, day);
  // Without a level to chart by, every card goes into series 0, and chart_html() labels it "All
  // cards".
  const std::int64_t series = level_ >= 0 ? report_level_value(level_, card) : 0;
  // The same clamp as in bill_card(), so the chart and the raw minutes of the billed figures count
  // a card alike.
  by_day_[{series, day}] += std::clamp(card.minutes, 0, 9999);
}

std::int64_t ReportChart::range_first() const { return from_ >= 0 ? from_ : first_card_; }
std::int64_t ReportChart::range_last() const { return to_ >= 0 ? to_ : last_card_; }

// The difference is one less than the number of days, so a range of exactly 31 days is still
// charted by day and one of 32 by week. Without cards there is no range to measure, so empty() is
// asked first.
bool ReportChart::daily() const { return !empty() && range_last() - range_first() < kDailyLimit; }

// Turns the sums per series and day into a grid of buckets by series. chart_html() draws the bars
// and the figures table from this one grid, so the two cannot disagree.
ReportChart::Table ReportChart::table() const {
  Table t;
  if (empty()) return t;
  const bool days = daily();
  // Weeks run from the first to the last week with work in the range.
  const std::int64_t first = days ? range_first() : monday_of(first_card_);
  const std::int64_t last = days ? range_last() : last_card_;
  // Days without work still get a bucket, so gaps stay visible. For weeks, cards from Thursday
  // 2026-12-03 to 2026-12-16 give buckets starting on 2026-11-30, 2026-12-07 and 2026-12-14.
  const std::int64_t width = days ? 1 : 7;
  for (std::int64_t d = first; d <= last; d += width) t.buckets.push_back({d, iso_of_day(d)});
  // Comparing with the last series alone is enough only because by_day_ is ordered by series
  // first, then by day.
  for (const auto& entry : by_day_)
    if (t.series.empty() || t.series.back() != entry.first.first) t.series.push_back(entry.first.first);
  t.minutes.assign(t.buckets.size(), std::vector<std::int64_t>(t.series.size(), 0));
  // s only moves forward: the entries come in the same order in which the series were collected,
  // so the search never has to start over.
  std::size_t s = 0;
  for (const auto& [key, minutes] : by_day_) {
    while (t.series[s] != key.first) ++s;
    const std::int64_t b = (key.second - first) / width;
    // Leaves out an entry whose day lies outside the buckets instead of indexing past the grid.
    if (b >= 0 && b < static_cast<std::int64_t>(t.buckets.size())) t.minutes[static_cast<std::size_t>(b)][s] += minutes;
  }
  return t;
}

// --- The page ------------------------------------------------------------------

void HtmlSink::begin(const ReportHeading& heading) {
  heading_ = heading;
  rows_.clear();
  series_.clear();
}

// Builds the number cells that follow a row's first cell. Which columns appear depends on the
// heading alone, and a missing value leaves its cell empty instead of dropping it, so all rows
// line up with the table head written in end().
std::string HtmlSink::figures(std::int64_t minutes, std::int64_t count, const BillingFigures* billing,
                              bool percent_cell, double percent) const {
  std::string cells = "<td class=\"num hours\">" + hours_text(minutes) + "</td>";
  cells += "<td class=\"num count\">" + (count >= 0 ? std::to_string(count) : std::string()) + "</td>";
  if (heading_.show_percents)
    cells += "<td class=\"num percent\">" + (percent_cell ? format_text("%.1f", percent) : std::string()) + "</td>";
  if (heading_.billing) {
    const BillingFigures none;
    // Null figures are shown as zeros without a rate, because the three billing cells have to be
    // there whenever the heading has billing.
    const BillingFigures& b = billing ? *billing : none;
    std::string rate = b.rate_cents >= 0 ? cents_text(b.rate_cents) : b.rate_cents == kMixedRate ? "mixed" : "";
    cells += "<td class=\"num billed\">" + hours_text(b.billed_minutes) + "</td><td class=\"num rate\">" + rate +
             "</td><td class=\"num amount\">" + cents_text(b.amount_cents) + "</td>";
  }
  return cells;
}

namespace {
// The exact minutes and cents behind the rounded texts of a row. A negative count means there is
// none to give, as for a card row, and its attribute is left out.
std::string data_attributes(std::int64_t minutes, std::int64_t count, const BillingFigures* billing) {
  std::string a = " data-minutes=\"" + std::to_string(minutes) + "\"";
  if (count >= 0) a += " data-count=\"" + std::to_string(count) + "\"";
  if (billing)
    a += " data-billed-minutes=\"" + std::to_string(billing->billed_minutes) + "\" data-amount-cents=\"" +
         std::to_string(billing->amount_cents) + "\"";
  return a;
}
}  // namespace

bool HtmlSink::grand_total(const ReportGrandTotal& total) {
  rows_ += "<tr class=\"total\"" + data_attributes(total.minutes, total.count, total.billing) +
           "><th scope=\"row\">Grand total</th>" + figures(total.minutes, total.count, total.billing, false, 0) +
           "</tr>\n";
  return true;
}

bool HtmlSink::group(const ReportGroupLine& line) {
  // A line without keys has no name to show and makes no row.
  if (line.keys.empty()) return true;
  // The last key is the group's own; those before it belong to the groups around it, which have
  // rows of their own.
  const ReportKeyPart& key = line.keys.back();
  const std::string name = key_text(key);
  // Top-level names are kept by value because the chart's series carry only that value;
  // chart_html() looks the names up here for the legend and the table.
  if (line.level == 0) series_[key.value] = name;
  const std::string level_name = static_cast<std::size_t>(line.level) < heading_.level_names.size()
                                     ? text_of(heading_.level_names[static_cast<std::size_t>(line.level)])
                                     : std::string();
  rows_ += "<tr class=\"group level-" + std::to_string(line.level) + "\" data-level=\"" + std::to_string(line.level) +
           "\"" + data_attributes(line.minutes, line.count, line.billing) + "><th scope=\"row\"><span class=\"lv\">" +
           html_escape(level_name) + ":</span> " + html_escape(name) + "</th>" +
           figures(line.minutes, line.count, line.billing, true, line.percent) + "</tr>\n";
  return true;
}

bool HtmlSink::card(const ReportCardLine& line) {
  std::string date;
  // The check also guarantees eight digits, which the cuts below rely on. A line without a card,
  // or with an unreadable date, still gets its row, with an empty date cell.
  if (line.card && day_number_of(line.card->date) >= 0) {
    const std::string& d = line.card->date;
    date = d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2);
  }
  std::string note;
  // Each line is escaped here, so the joined note goes into the row as it is. The line breaks show
  // on the page through the pre-wrap style of td.note.
  for (const std::string& n : line.notes) note += (note.empty() ? "" : "\n") + html_escape(text_of(n));
  // Must equal the number of cells figures() writes: hours and count, one for percents and three
  // for billing, so 6 with both. A column added there needs one more here, or the note row no
  // longer spans the table.
  const int columns = 2 + (heading_.show_percents ? 1 : 0) + (heading_.billing ? 3 : 0);
  rows_ += "<tr class=\"card\" data-record=\"" + std::to_string(line.recno) + "\"" +
           data_attributes(line.minutes, -1, line.billing) + "><td>" + html_escape(date) + "</td>" +
           figures(line.minutes, -1, line.billing, false, 0) + "</tr>\n";
  if (!note.empty())
    rows_ += "<tr class=\"card note\"><td></td><td class=\"note\" colspan=\"" + std::to_string(columns) + "\">" + note +
             "</td></tr>\n";
  return true;
}

std::string HtmlSink::chart_html() const {
  const ReportChart::Table data = chart_.table();
  const std::vector<ReportChart::Bucket>& buckets = data.buckets;
  if (buckets.empty()) return std::string();
  const std::vector<std::int64_t>& series = data.series;
  const std::vector<std::vector<std::int64_t>>& minutes = data.minutes;
  // The same test ReportChart makes on its criteria: a first level of dates charts all cards as
  // one series, so there are no group names to look up.
  const bool by_groups = !heading_.levels.empty() && heading_.levels.front() != kLevelDate;
  auto name_of = [&](std::int64_t value) {
    auto it = series_.find(value);
    // A series that had no group event is labelled with its bare value.
    return !by_groups ? std::string("All cards") : it != series_.end() ? it->second : std::to_string(value);
  };
  // Ten colours, used again from the first for the eleventh series. Bars and legend both ask by
  // series index, so they always agree.
  auto colour = [](std::size_t i) { return kColours[i % (sizeof kColours / sizeof kColours[0])]; };
  std::int64_t top = 0;
  for (const std::vector<std::int64_t>& stack : minutes) {
    std::int64_t sum = 0;
    for (std::int64_t m : stack) sum += m;
    // The axis has to hold the tallest whole stack, not the tallest single part.
    top = std::max(top, sum);
  }
  const char* unit = chart_.daily() ? "day" : "week";
  const std::string title =
      std::string("Hours per ") + unit + (by_groups ? " by " + text_of(heading_.level_names.front()) : std::string());
  // The axis: a step of 1, 2, 5, 10 ... hours giving at most 5 lines.
  std::int64_t top_hours = (top + 59) / 60;
  std::int64_t step = 1;
  for (std::int64_t base = 1; top_hours / step > 5; base *= 10)
    for (std::int64_t m : {1, 2, 5})
      if (top_hours / step > 5) step = m * base;
  // Rounds the top up to a whole step. For 23 hours the steps 1 and 2 are too small, so the step
  // is 5 and the axis ends at 25. The lower limit of one step keeps the axis above 0, which y_of()
  // divides by.
  const std::int64_t axis = std::max<std::int64_t>(step, (top_hours + step - 1) / step * step);
  const double plot_height = kPlotBottom - kPlotTop;
  const double slot = static_cast<double>(kChartWidth - kPlotLeft - 8) / static_cast<double>(buckets.size());
  // Bars fill 70% of their slot: 31 days get slots of 21.4 units and bars of 15. Past some 460
  // weeks that share would drop below one unit, so the minimum keeps the bars visible.
  const double bar = std::max(1.0, slot * 0.7);
  // SVG counts y downwards, so 0 hours lie at 200 and the end of the axis at 12. On an axis of 25,
  // 12.5 hours come out at 106.
  auto y_of = [&](double hours) { return kPlotBottom - hours / static_cast<double>(axis) * plot_height; };

  std::string svg = format_text(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 %d %d\" role=\"img\" aria-labelledby=\"chart-title\" "
      "font-family=\"sans-serif\" font-size=\"10\">\n<title id=\"chart-title\">",
      kChartWidth, kChartHeight);
  svg += html_escape(title) + " (the table below gives the figures)</title>\n";
  for (std::int64_t h = 0; h <= axis; h += step) {
    const double y = y_of(static_cast<double>(h));
    svg += format_text(
        "<line x1=\"%d\" y1=\"%.1f\" x2=\"%d\" y2=\"%.1f\" stroke=\"#ccc\"/><text x=\"%d\" y=\"%.1f\" "
        "text-anchor=\"end\">%lld h</text>\n",
        kPlotLeft, y, kChartWidth - 4, y, kPlotLeft - 4, y + 3.5, static_cast<long long>(h));
  }
  // The bucket count divided by 16 and rounded up, so at most 16 labels are drawn: 31 days are
  // labelled every second day.
  const std::size_t label_every = std::max<std::size_t>(1, buckets.size() / 16 + (buckets.size() % 16 ? 1 : 0));
  for (std::size_t b = 0; b < buckets.size(); ++b) {
    const double x = kPlotLeft + slot * static_cast<double>(b) + (slot - bar) / 2;
    svg += "<g class=\"bucket\" data-start=\"" + buckets[b].label + "\">";
    // The hours already stacked in this bar. Each part starts where the one before ended, so the
    // top edge uses base + hours and the height is the difference of two y values.
    double base = 0;
    for (std::size_t s = 0; s < series.size(); ++s) {
      // Skips series without time in this bucket, which would only leave an empty box with a
      // tooltip.
      if (!minutes[b][s]) continue;
      const double hours = static_cast<double>(minutes[b][s]) / 60.0;
      svg += format_text(
          "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"%s\" stroke=\"#fff\" "
          "stroke-width=\"0.5\"><title>",
          x, y_of(base + hours), bar, y_of(base) - y_of(base + hours), colour(s));
      svg += html_escape(name_of(series[s])) + ", " + unit + " of " + buckets[b].label + ": " +
             hours_text(minutes[b][s]) + " h</title></rect>";
      base += hours;
    }
    // The label drops the first five characters, the year and its hyphen, leaving "12-20" of
    // "2026-12-20".
    if (b % label_every == 0)
      svg += format_text("<text x=\"%.1f\" y=\"%d\" text-anchor=\"middle\">%s</text>", x + bar / 2, kPlotBottom + 14,
                         buckets[b].label.substr(5).c_str());
    svg += "</g>\n";
  }
  svg += format_text("<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"#333\"/>\n", kPlotLeft, kPlotBottom,
                     kChartWidth - 4, kPlotBottom);
  svg += format_text("<text x=\"%d\" y=\"%d\" text-anchor=\"middle\">%s starting (month-day)</text>\n",
                     (kChartWidth + kPlotLeft) / 2, kPlotBottom + 34, chart_.daily() ? "Day" : "Week");
  svg += "</svg>\n";

  std::string legend = "<ul class=\"legend\">";
  // Runs in the order of the series, which is also the order in which the parts are stacked from
  // the bottom up.
  for (std::size_t s = 0; s < series.size(); ++s)
    legend += std::string("<li><span class=\"swatch\" style=\"background:") + colour(s) + "\"></span>" +
              html_escape(name_of(series[s])) + "</li>";
  legend += "</ul>\n";

  std::string table = "<table class=\"chart-data\">\n<caption>" + html_escape(title) +
                      ", in hours</caption>\n<thead><tr><th scope=\"col\">" +
                      (chart_.daily() ? "Day" : "Week of (Monday)") + "</th>";
  for (std::int64_t s : series) table += "<th scope=\"col\" class=\"num\">" + html_escape(name_of(s)) + "</th>";
  table += "<th scope=\"col\" class=\"num\">Total</th></tr></thead>\n<tbody>\n";
  for (std::size_t b = 0; b < buckets.size(); ++b) {
    table += "<tr><th scope=\"row\">" + buckets[b].label + "</th>";
    // The total is summed in minutes and rounded once, so it can differ from the sum of the
    // printed cells: two parts of 1 minute show 0.02 each, and their total of 2 minutes shows
    // 0.03.
    std::int64_t sum = 0;
    for (std::size_t s = 0; s < series.size(); ++s) {
      table += "<td class=\"num\">" + hours_text(minutes[b][s]) + "</td>";
      sum += minutes[b][s];
    }
    table += "<td class=\"num\">" + hours_text(sum) + "</td></tr>\n";
  }
  table += "</tbody></table>\n";
  return "<section class=\"chart\">\n<h2>" + html_escape(title) + "</h2>\n<figure>\n" + svg + legend +
         "<figcaption>Each bar is one " + unit +
         "; its parts are stacked in the order of the legend.</figcaption>\n</figure>\n" + table + "</section>\n";
}

// Writes the whole page in one go, appending to out_: the heading, then the collected rows, then
// the chart. The rows and the chart are finished HTML by now and must not be escaped again.
void HtmlSink::end(bool) {
  std::string levels;
  for (std::size_t i = 0; i < heading_.level_names.size(); ++i)
    levels += (i ? ", " : "") + text_of(heading_.level_names[i]);
  auto date_text = [](const std::string& display, const char* open) {
    std::string t = display;
    // For a text of blanks only, the search returns npos and erase clears everything, so the open
    // end gets its wording, such as "first card".
    t.erase(0, t.find_first_not_of(' '));
    if (t.empty()) return std::string(open);
    const std::int64_t day = day_number_of(stored_date(t));
    // A date that cannot be converted is shown as it was given, which is why the period is escaped
    // below.
    return day >= 0 ? iso_of_day(day) : t;
  };
  // Must come before g_today is read for the "Made" line.
  refresh_today();
  const std::string period =
      date_text(heading_.from_text, "first card") + " to " + date_text(heading_.to_text, "last card");
  out_ +=
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>Timesheet " +
      html_escape(period) + "</title>\n<style>" + kStyle +
      "</style>\n</head>\n<body>\n<header>\n<h1>Timesheet</h1>\n"
      "<dl class=\"heading\">\n<dt>Period</dt><dd class=\"period\">" +
      html_escape(period) + "</dd>\n<dt>Selection</dt><dd class=\"selection\">" +
      (heading_.all_selected ? "ALL" : "SOME") + " timecards</dd>\n<dt>Subtotals</dt><dd class=\"levels\">" +
      (levels.empty() ? std::string("none") : html_escape(levels)) + "</dd>\n";
  if (heading_.billing)
    out_ += "<dt>Currency</dt><dd class=\"currency\">" +
            (heading_.currency.empty() ? std::string("not named") : html_escape(heading_.currency)) + "</dd>\n";
  out_ += "<dt>Made</dt><dd class=\"made\">" + html_escape(text_of(g_today.long_date)) + "</dd>\n</dl>\n</header>\n";
  out_ +=
      "<main>\n<section class=\"groups\">\n<h2>Hours</h2>\n<table class=\"report\">\n<thead><tr><th scope=\"col\">" +
      std::string(heading_.show_notes ? "Group / card date" : "Group") +
      "</th><th scope=\"col\" class=\"num\">Hours</th><th scope=\"col\" class=\"num\">Cards</th>";
  // These optional headings follow the same flags and the same order as the cells in figures();
  // changing one side alone would shift the columns.
  if (heading_.show_percents) out_ += "<th scope=\"col\" class=\"num\">%</th>";
  if (heading_.billing)
    out_ +=
        "<th scope=\"col\" class=\"num\">Billed hours</th><th scope=\"col\" class=\"num\">Rate</th>"
        "<th scope=\"col\" class=\"num\">Amount</th>";
  out_ += "</tr></thead>\n<tbody>\n" + rows_ + "</tbody>\n</table>\n</section>\n" + chart_html() +
          "</main>\n</body>\n</html>\n";
}
