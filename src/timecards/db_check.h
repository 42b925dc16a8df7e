// The integrity check of the files of one data folder: the timecard table,
// its four indexes and notes file, the tables file, TIMER.$$$ and
// LASTEMP.$$$. Works on the files' bytes, so that a damaged file can never
// lead it astray: every problem found becomes one line naming the file and
// the place, and nothing is changed.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/timecards/tc.h"

// A file the check reads in pieces: bytes held in memory (the fuzzer) or
// an open file (the command), so that the check of a large table needs no
// copy of it.
class CheckSource {
 public:
  virtual ~CheckSource() = default;
  // The file's length in bytes.
  virtual std::int64_t size() const = 0;
  // Copies up to n bytes from offset at into out: the count copied (fewer
  // at the end of the file), or -1 when they cannot be read.
  virtual long read(std::int64_t at, std::size_t n, char* out) const = 0;
};

// A file given as its bytes.
class BytesSource final : public CheckSource {
 public:
  explicit BytesSource(std::string bytes) : bytes_(std::move(bytes)) {}
  std::int64_t size() const override { return static_cast<std::int64_t>(bytes_.size()); }
  long read(std::int64_t at, std::size_t n, char* out) const override;

 private:
  std::string bytes_;
};

// A file to check; null when it is missing.
using CheckFile = std::shared_ptr<const CheckSource>;

// The files of the folder; the small ones as their bytes (nullopt when the
// file is missing).
struct CheckFiles {
  CheckFile table;                               // HOURDESK.DAT
  std::array<CheckFile, kTcIndexCount> indexes;  // in index_slots order
  CheckFile notes;                               // HOURDESK.NTS
  std::optional<std::string> tables;             // HOURDESK.TBL
  std::optional<std::string> timer;              // TIMER.$$$ (missing: no timer)
  std::optional<std::string> last_person;        // LASTEMP.$$$ (missing is normal)
  std::uint8_t password_key = 0;                 // PWKEY, to read the tables file
  bool journal_left = false;                     // HOURDESK.JNL is there: a save was cut short
  bool journal_aside = false;                    // HOURDESK.JNL.BAD is there: a journal not applied
  // Names of the files above (HOURDESK.DAT, HD_DATE.NDX, TIMER.$$$ ...)
  // under which something other than a regular file stands (a FIFO, a
  // device, a folder; for TIMER.$$$ a link too, as the program refuses
  // one there); their entries above are left null.
  std::vector<std::string> not_regular;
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
