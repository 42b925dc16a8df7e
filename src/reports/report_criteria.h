// The criteria of one report: what the REPORT SCREEN fills in when the
// user presses F2, and what a command-line report fills in from its
// options. Every later stage (selection and sorting, the totals, the
// output) reads only this record, so the same code runs with and without a
// screen. No screen header is included here or by any file of the report
// pipeline.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "timecards/tables.h"

inline constexpr int kMaxReportLevels = 5;

// Subtotal codes: what a level groups by.
enum ReportLevelCode : int {
  kLevelDate = 0,      // WORKDATE
  kLevelEmployee = 1,  // EMPNUM
  kLevelClient = 2,    // CUSTCODE
  kLevelProject = 3,   // PROJCODE
  kLevelTask = 4,      // TASKCODE
};

// How minutes are printed.
enum ReportTimeFormat : int {
  kTimeHoursMinutes = 1,  // "   2hrs, 15mins"
  kTimeDecimalHours = 2,  // "  2.25 hrs"
  kTimeMinutes = 3,       // "135 mins"
};

// Which clients, projects, tasks and people a report covers. flags[list][i]
// is 1 when item i of the code list (in list order) is selected; all[list]
// is 1 when every item of that list is; everything when all four are.
// report_selection_from_marks() builds it from the SELECT SCREEN's marks.
struct ReportSelection {
  std::array<std::vector<std::uint8_t>, kListCount> flags;   // per list item, 1 selected
  std::array<bool, kListCount> all{true, true, true, true};  // the whole list is selected
  bool everything = true;                                    // all four lists are
};

struct ReportCriteria {
  std::string from_text;                // FROM date "MM/DD/YY", or empty: from the first card
  std::string to_text;                  // TO date "MM/DD/YY", or empty: to the last card
  std::vector<int> levels;              // subtotal codes, outermost first, at most 5
  int time_format = kTimeDecimalHours;  // ReportTimeFormat
  bool show_percents = false;           // group lines carry their share of the enclosing group
  bool show_notes = false;              // one line per timecard, with its note lines
  ReportSelection selection;            // items covered
  std::string work_dir;                 // host folder of the work indexes, with a trailing '/';
                                        // empty: the current directory
  bool keys_one_by_one = false;         // RPT1.NDX and RPT2.NDX get each key as it is made instead of
                                        // all at once, sorted, at the end (kept to compare the two)
};
