// The report as a stream of structured events, and the walk of RPT2.NDX
// that produces it. Every output of a report is a ReportSink: the page
// writer (screen pages, printer job, disk file; report_writer.h) and the
// machine-readable forms of a command-line report are built the same way.
//
// Order of the events of one report (walk_summary_index):
//   begin        once: the heading (selection, range, levels, options)
//   grand_total  once, first: all minutes and cards of the report
//   group        every group total, outermost level first; each group
//                comes before its subgroups and before its cards
//   card         only when notes are requested: each card after its
//                innermost group's line, ascending by minutes, then by
//                record number
//   end          once, always last, also after a sink stopped the walk
// A sink answers false from grand_total, group or card to stop the walk
// (the user quit, a write failed); end() still follows.
//
// A command-line report runs the whole pipeline on its own sink:
//
//   ReportCriteria c;                 // dates, levels, options as parsed
//   c.selection = full_selection();   // or flags per list item, then
//                                     // recompute_selection(c.selection)
//   MyCsvSink sink(stdout);           // a ReportSink
//   ReportHooks hooks;                // error -> stderr; no trace, no Esc test
//   switch (run_report(c, sink, hooks)) { ... }
//
// Texts are CP437 bytes as the files hold them. Minutes and counts are
// 64-bit; the page writer prints what it receives, so a sink never has to
// re-add anything: every total arrives ready.
//
// Example (levels employee and client; Pat: Acme 90, Zeta 45 minutes;
// Lee: Acme 30): begin, grand_total{165, 3}, group{0, [Pat], 135, 2,
// 81.8}, group{1, [Pat, Acme], 90, 1, 66.7}, group{1, [Pat, Zeta], 45, 1,
// 33.3}, group{0, [Lee], 30, 1, 18.2}, group{1, [Lee, Acme], 30, 1,
// 100.0}, end.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "db/timecards/tc.h"
#include "reports/report_criteria.h"
#include "reports/report_pipeline.h"

struct BillingFigures;  // reports/billing.h

// The value of one level of a group, outermost first.
struct ReportKeyPart {
  int code = 0;            // ReportLevelCode of the level
  std::int64_t value = 0;  // WORKDATE as YYYYMMDD for Date, else the ID or code
  std::string text;        // Date: "MM/DD/YY"; employee: the person's name or
                           // "<unknown>"; client/project/task: the list entry's
                           // text, or "(code N?)" for a code past the list
};

struct ReportHeading {
  bool all_selected = true;              // every item of every list is covered ("ALL", else "SOME")
  std::string from_text;                 // FROM as typed ("MM/DD/YY"), or empty
  std::string to_text;                   // TO as typed, or empty
  std::vector<int> levels;               // the subtotal codes, outermost first
  std::vector<std::string> level_names;  // "Date" or the category name of each level
  bool show_notes = false;               // card events follow
  bool show_percents = false;
  int time_format = kTimeDecimalHours;
  bool billing = false;  // the events carry billed figures
  std::string currency;  // the rates file's currency (billing), may be empty
};

struct ReportGrandTotal {
  std::int64_t minutes = 0;                 // all cards of the report
  std::int64_t count = 0;                   // cards
  const BillingFigures* billing = nullptr;  // with billing: the report's billed figures
};

struct ReportGroupLine {
  int level = 0;                            // 0 outermost
  std::span<const ReportKeyPart> keys;      // levels 0..level: this group and its enclosing ones
  std::int64_t minutes = 0;                 // the group's minutes
  std::int64_t count = 0;                   // the group's cards
  double percent = 0;                       // minutes as a share of the enclosing group (of the
                                            // grand total for level 0), 0 when that has none
  const BillingFigures* billing = nullptr;  // with billing: the group's billed figures
};

struct ReportCardLine {
  int level = -1;                           // the innermost level (-1 with no levels)
  std::span<const ReportKeyPart> keys;      // the card's groups, levels 0..level
  std::int32_t recno = 0;                   // record number in HOURDESK.DAT
  std::int64_t minutes = 0;                 // the card's minutes
  const Timecard* card = nullptr;           // the record as read; null when it could not be read
  std::span<const std::string> notes;       // the note's non-empty lines, trimmed, in order
  const BillingFigures* billing = nullptr;  // with billing: the card's billed figures (null when
                                            // the record could not be read)
};

class ReportSink {
 public:
  virtual ~ReportSink() = default;
  virtual void begin(const ReportHeading& heading) = 0;
  virtual bool grand_total(const ReportGrandTotal& total) = 0;
  virtual bool group(const ReportGroupLine& line) = 0;
  virtual bool card(const ReportCardLine& line) = 0;
  // stopped: a sink ended the walk early.
  virtual void end(bool stopped) = 0;
};

// One summary key taken apart.
struct SummaryEntry {
  int level = -1;                    // the entry's level, -1 for the grand total (and cards without levels)
  std::vector<std::int64_t> values;  // values of levels 0..level
  bool card_line = false;            // kind 'D'
  std::int64_t minutes = 0;
  std::int64_t count = 0;
};
SummaryEntry parse_summary_key(const std::vector<int>& levels, std::string_view key);

// The heading of a report of these criteria.
ReportHeading report_heading(const ReportCriteria& criteria);

enum class ReportWalk {
  Done,          // every entry reached the sink
  Stopped,       // the sink stopped it
  RewindFailed,  // RPT2.NDX could not be rewound; the sink saw nothing
};

// Sends the report in RPT2.NDX to the sink, each total that the key holds
// cut to 99999999 taken from exact (when given) in full. Employee names
// make each named person current in turn (callers put the current person
// back).
ReportWalk walk_summary_index(const ReportCriteria& criteria, NdxHandle* summary, ReportSink& sink,
                              const ReportExactTotals* exact = nullptr);

enum class ReportRun {
  Done,            // the sink received the whole report (or stopped it)
  NothingInRange,  // no card of the selected people lies in the range; the sink saw nothing
  Stopped,         // the scan was stopped through the hooks
  Failed,          // a work index failed (message through the hooks)
};

// The whole pipeline without a screen: select and sort, totals, the walk
// to the sink, and the work indexes deleted at the end.
ReportRun run_report(const ReportCriteria& criteria, ReportSink& sink, const ReportHooks& hooks);
