// The timesheet page: a report as one self-contained HTML file a client
// can open in any browser, offline, and print on A4 or Letter. No script,
// font, style sheet or picture comes from elsewhere.
//
// The page holds, in order:
//   header   title, period, selection (ALL or SOME), subtotal levels, the
//            day it was made and, when billed, the currency
//   groups   one table: the grand total, then every group (indented by
//            level) with hours, cards, percent when asked and, when billed,
//            billed hours, rate and amount; with notes each card's line
//   chart    hours per week (Monday to Sunday), or per day when the range
//            spans at most 31 days, for the groups of the first level, as
//            an inline SVG of stacked bars (one <g class="bucket"> per
//            week or day) with a legend, and a table of the same figures
//            behind it for readers that do not see the picture; with Date
//            (or nothing) as the first level, the hours of all cards
// Rows carry their figures as data- attributes as well (data-minutes,
// data-count, data-billed-minutes, data-amount-cents) for scripts.
// Every name and note is escaped: the page shows them as text.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "db/timecards/tc.h"
#include "reports/report_criteria.h"
#include "reports/report_sink.h"

// Minutes per first-level group and per day, gathered from the cards the
// scan keeps (ReportHooks::card_kept).
class ReportChart {
 public:
  explicit ReportChart(const ReportCriteria& criteria);
  void add(const Timecard& card);

  struct Bucket {
    std::int64_t first_day = 0;  // day number (days since 1970-01-01) of its first day
    std::string label;           // "2026-12-14" (a week: its Monday)
  };
  struct Table {
    std::vector<Bucket> buckets;                     // first to last, empty ones included
    std::vector<std::int64_t> series;                // first-level values seen (0 without levels), ascending
    std::vector<std::vector<std::int64_t>> minutes;  // [bucket][series]
  };
  // True: one bucket per day; false: per week.
  bool daily() const;
  Table table() const;
  bool empty() const { return first_card_ > last_card_; }

 private:
  std::int64_t range_first() const;
  std::int64_t range_last() const;

  int level_ = -1;                                                      // code of the first level, -1 none
  std::int64_t from_ = -1;                                              // the criteria's FROM as a day number, -1 open
  std::int64_t to_ = -1;                                                // TO, -1 open
  std::int64_t first_card_ = std::numeric_limits<std::int64_t>::max();  // day numbers of the cards added
  std::int64_t last_card_ = std::numeric_limits<std::int64_t>::min();
  std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t> by_day_;  // (series, day) -> minutes
};

// Day number of a stored date YYYYMMDD (days since 1970-01-01); -1 when
// the text is no date.
std::int64_t day_number_of(std::string_view stored);

// Text with & < > " ' as HTML character references.
std::string html_escape(std::string_view utf8);

class HtmlSink : public ReportSink {
 public:
  HtmlSink(std::string& out, const ReportChart& chart) : out_(out), chart_(chart) {}
  void begin(const ReportHeading& heading) override;
  bool grand_total(const ReportGrandTotal& total) override;
  bool group(const ReportGroupLine& line) override;
  bool card(const ReportCardLine& line) override;
  void end(bool stopped) override;

 private:
  std::string figures(std::int64_t minutes, std::int64_t count, const BillingFigures* billing, bool percent_cell,
                      double percent) const;
  std::string chart_html() const;

  std::string& out_;
  const ReportChart& chart_;
  ReportHeading heading_;
  std::string rows_;                            // the groups table's body
  std::map<std::int64_t, std::string> series_;  // first-level value -> its name (UTF-8)
};
