// Record selection, sorting and totals of a report, through two work
// indexes in the work folder (ReportCriteria::work_dir, the current
// directory by default):
//
//   RPT1.NDX  one sort key per selected card, pointing at its record:
//             the card's part for each subtotal level, then WORKTIME as 4
//             digits. Length W + 4, where W is the sum of the part widths.
//   RPT2.NDX  one summary key per total (and, with notes, per card), in
//             the order the report prints:
//               level parts  W   the group's value at each level down to
//                                the total's own, '-' filling the deeper ones
//               kind         1   'D' a card line, ' ' a total
//               minutes      8   zero-padded (bounded at 99999999)
//               count        8   cards in the group (0 for a card line)
//             Record number: the card's for a card line, 1 for a total.
//             '-' sorts before digits and ' ' before 'D', so the grand total
//             (all dashes) comes first and each group before its subgroups
//             and cards.
// Part widths: Date 8 (WORKDATE YYYYMMDD, so groups sort across 2000),
// employee, client, project and task 3 (zero-padded codes).
//
// Both are ordinary engine indexes (key type C, expression "DUMMY"), made
// anew for every report; they are work files outside the timecard
// database's commits. ReportWorkFiles closes and deletes them.
//
// Shows nothing: progress, traces, the Esc test and error messages go
// through ReportHooks, which the report screen and a command line fill
// differently.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "db/ndx_build.h"
#include "db/timecards/tc.h"
#include "reports/report_criteria.h"

inline constexpr const char* kSortIndexName = "RPT1.NDX";
inline constexpr const char* kSummaryIndexName = "RPT2.NDX";

struct ReportHooks {
  // Trace of the range walk, one piece of text at a time ("\nCONFIRM
  // SEARCH:" ...). Empty: no trace.
  std::function<void(std::string_view)> trace;
  // Trace of each summary key: "\nREC: <key> (<count> RECORDS)". Empty: none.
  std::function<void(std::string_view)> key_trace;
  // Each card the scan keeps, as read, before its sort key is added.
  // Empty: none.
  std::function<void(const Timecard& card)> card_kept;
  // Called once when the scan starts adding keys (RPT1.NDX is open).
  std::function<void()> scan_started;
  // The running count of kept cards: at most every 50 ms, and once at the end.
  std::function<void(std::int64_t kept)> progress;
  // Asked at most every 50 ms during the scan: true stops it (Esc).
  std::function<bool()> stop_requested;
  // Called once when the scan ran to its end (the trace waits for a key).
  std::function<void()> scan_finished;
  // A failure: the message is shown with the engine's detail code and the
  // user acknowledges it. Empty: ignored.
  std::function<void(std::string_view message)> error;
};

// A total too large for the eight digits of a summary key (which holds
// 99999999 then), kept beside RPT2.NDX under the key it was stored with.
struct ReportExactTotal {
  std::int64_t minutes = 0;
  std::int64_t count = 0;
};
using ReportExactTotals = std::map<std::string, ReportExactTotal, std::less<>>;

// The two work indexes of one report. Closes and deletes both when it goes
// away, unless keep() was called (the diagnostic stop leaves them).
class ReportWorkFiles {
 public:
  explicit ReportWorkFiles(std::string work_dir);
  ~ReportWorkFiles();
  ReportWorkFiles(const ReportWorkFiles&) = delete;
  ReportWorkFiles& operator=(const ReportWorkFiles&) = delete;

  NdxHandle* sort_index = nullptr;     // RPT1.NDX while open
  NdxHandle* summary_index = nullptr;  // RPT2.NDX while open
  ReportExactTotals exact_totals;      // the totals RPT2.NDX holds cut to 99999999
  bool summary_key_failed = false;     // the summary build stopped at a key it could not add (said already)
  // The pairs RPT1.NDX was built from and their order in it, kept while
  // sorted is set: the summary then reads them here instead of reading
  // the index back from the file.
  NdxPairs sort_pairs;
  NdxBuildRoom sort_room;
  bool sorted = false;
  std::string sort_path() const { return dir_ + kSortIndexName; }
  std::string summary_path() const { return dir_ + kSummaryIndexName; }

  // Closes whichever is open; the first failure, Ok when both closed.
  DbStatus close();
  // Closes both and deletes the files.
  void remove();
  // Closes both and leaves the files on disk.
  void keep();

 private:
  std::string dir_;
  bool kept_ = false;
};

enum class ReportScan {
  Done,            // the scan ran to its end (RPT1.NDX open, possibly empty)
  NothingInRange,  // no card of the selected people lies in the date range
  Stopped,         // the user stopped the scan
  Failed,          // a work index could not be made (message shown): Reports ends
  Abandoned,       // a sort key could not be added (message shown): the report is dropped
};

// Width of a level's part in the keys (8 for Date, 3 otherwise).
int level_width(int code);
// W: the sum of the part widths of the levels.
int levels_width(const std::vector<int>& levels);

// The bounds of the range as stored dates: "00000000" without FROM, else
// the stored date of FROM; "99999999" without TO, else the stored date of TO.
struct ReportBounds {
  std::string lower;
  std::string upper;
};
ReportBounds report_bounds(const ReportCriteria& criteria);

// A card's value at a level as the summary keys hold it: WORKDATE as
// YYYYMMDD for Date, else the ID or code, bounded to the part's width.
std::int64_t report_level_value(int code, const Timecard& card);

// A card's sort key for the levels.
std::string report_sort_key(const std::vector<int>& levels, const Timecard& card);

// A summary key: values[p] for the parts p <= level, dashes below; kind
// 'D' or ' '; minutes and count zero-padded to 8 (bounded at 99999999).
std::string report_summary_key(const std::vector<int>& levels, const std::vector<std::int64_t>& values, int level,
                               char kind, std::int64_t minutes, std::int64_t count);

// Walks the date index over the range, person by person, keeps the cards
// that pass the selection and adds their sort keys to a new RPT1.NDX.
// kept receives the number of cards kept.
ReportScan select_and_sort(const ReportCriteria& criteria, ReportWorkFiles& files, const ReportHooks& hooks,
                           std::int64_t* kept = nullptr);

// Reads RPT1.NDX in order and writes RPT2.NDX with every group total, the
// grand total and (with notes) one line per card. True when RPT2.NDX is
// built and open.
bool build_summary_index(const ReportCriteria& criteria, ReportWorkFiles& files, const ReportHooks& hooks);
