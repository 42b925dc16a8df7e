// The integrity check of the files of one data folder: the timecard table,
// its four indexes and notes file, the tables file, TIMER.$$$ and
// LASTEMP.$$$. Works on the files' bytes, so that a damaged file can never
// lead it astray: every problem found becomes one line naming the file and
// the place, and nothing is changed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/timecards/tc.h"

// The bytes of each file; nullopt when the file is missing.
struct CheckFiles {
  std::optional<std::string> table;                               // HOURDESK.DAT
  std::array<std::optional<std::string>, kTcIndexCount> indexes;  // in index_slots order
  std::optional<std::string> notes;                               // HOURDESK.NTS
  std::optional<std::string> tables;                              // HOURDESK.TBL
  std::optional<std::string> timer;                               // TIMER.$$$ (missing: no timer)
  std::optional<std::string> last_person;                         // LASTEMP.$$$ (missing is normal)
  std::uint8_t password_key = 0;                                  // PWKEY, to read the tables file
  bool journal_left = false;                                      // HOURDESK.JNL is there: a save was cut short
  bool journal_aside = false;                                     // HOURDESK.JNL.BAD is there: a journal not applied
};

struct CheckReport {
  std::vector<std::string> problems;  // one line each, "FILE: what is wrong"
  bool unreadable = false;            // the table or the tables file is missing or unusable
  std::int32_t records = 0;           // records the table file holds
  std::int32_t header_count = 0;      // the record count its header gives
};

// Checks every file. Problems are listed in file order (a journal left by
// a save cut short first): the tables file,
// the table's header, its records, each index, the notes references, the
// timer and last-person files.
CheckReport check_files(const CheckFiles& files);

// The records the table's bytes really hold (whole records after the
// header), -1 when the header itself is unusable.
std::int32_t table_records_in_file(const std::string& table);
