// Status values shared by the table, index and memo file layers. Every
// engine operation returns one of these; the detail of a failure goes to
// g_engine.db_error (see engine.h).
#pragma once

#include <cstdint>

enum class DbStatus : std::int16_t {
  Ok = 0,           // success
  Fail = 1,         // handle, memory, open, seek or read failure; damaged file
  NotTable = 2,     // the file is not a valid table
  RecordRange = 3,  // record number out of range (or not positive, index add)
  WriteFailed = 4,  // a write failed
  BadKeyType = 5,   // the index file's key type is neither 0 nor 1
  BadKeyExpr = 6,   // bad key expression
  NotFound = 7,     // empty page, or the index entry to remove does not exist
  Greater = 8,      // seek found no equal key and stopped at the next greater one
  NoMoreKeys = 9,   // walk past the end, or seek beyond the last key
  // 10 is not used.
  NoCurrentKey = 11,  // no current key (after a rewind)
};

// Each file kind has this many handle slots.
inline constexpr int kDbSlots = 10;
