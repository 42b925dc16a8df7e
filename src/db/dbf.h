// Table files in the dBASE III .DBF layout: a header with field
// descriptors, then fixed-length records each led by a deletion flag.
// Owns nothing itself: the ten DbfHandle slots live in g_engine.tables and
// callers keep pointers into them. Records move as fixed-width text (record
// length - 1 bytes, no flag, no terminator); callers compose and parse the
// field values. Each table has one record buffer; appends are written one
// buffer-full at a time, and the header's date and record count are brought
// up to date whenever buffered records reach the file and at close.
//
// File layout (integers little-endian):
//   OFFSET        SIZE  CONTENT
//   0             1     version: 0x03, or 0x83 when a field is of type M
//   1             3     date of last update: year - 1900, month, day
//   4             4     record count
//   8             2     header length = 32 + 32 * fields + 2 (records start here)
//   10            2     record length = field widths + 1 (the deletion flag)
//   12            20    zero
//   32            32*n  field descriptors, in record order
//   32 + 32n      1     0x0D, then 0x00
//   header length + k * record length: record k + 1
//   after the last record: 0x1A
// Field descriptor: name (11 bytes, NUL-filled), type letter, 4 zero bytes,
// width, decimals, 14 zero bytes. Deletion flag: blank live, '*' erased
// (any byte but a blank reads as erased).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "db/status.h"

// One field of a table. dbf_create takes a chain linked through next; an
// open table keeps an array of them (next is null there).
struct FieldSpec {
  char name[11];          // NUL-terminated, at most 10 characters
  char type;              // C, D, L, M or N (dbf_create accepts lower case)
  std::uint8_t width;     // 1-254; L is always 1, D 8 and M 10
  std::uint8_t decimals;  // N fields only, else 0
  const FieldSpec* next;  // next field of a chain passed to dbf_create; null after the last
};

// DbfHandle::state values.
enum : std::uint8_t {
  kDbfFree = 0,       // the slot is free
  kDbfOpen = 1,       // open; the buffer holds nothing or records read ahead
  kDbfAppending = 2,  // the buffer holds new records for the end of the file
  kDbfInserting = 4,  // the buffer holds new records to insert before an existing one
  kDbfChanged = 8,    // the buffer holds records read from the file, at least one changed
};

// One open table.
struct DbfHandle {
  int fd = -1;                             // descriptor of the open file
  std::uint8_t state = kDbfFree;           // kDbf* above
  std::int32_t record_count = 0;           // records in the file, not counting new ones still buffered
  int header_changed = 0;                  // 1 once any buffer was written: close rewrites date and count
  std::uint16_t record_length = 0;         // field widths + 1
  std::uint16_t buffer_size = 0;           // bytes of the record buffer (512-16384)
  std::unique_ptr<std::uint8_t[]> buffer;  // the record buffer; null until first needed
  std::uint16_t records_per_buffer = 0;    // (buffer_size - 1) / record_length
  std::int32_t first_record = 0;           // number of the first record in the buffer
  std::uint16_t buffered = 0;              // records in the buffer
  std::uint8_t month = 0;                  // last update as read from the header: month 1-12
  std::uint8_t day = 0;                    //   day 1-31
  std::uint8_t year = 0;                   //   year - 1900
  std::uint8_t field_count = 0;            // fields per record (1-128)
  std::unique_ptr<FieldSpec[]> fields;     // field_count descriptions, in record order
  std::uint16_t header_length = 0;         // offset of the first record, as read from the header
  std::uint8_t disk_header[7] = {};        // bytes 1-7 of the header as on disk (date and count)
};

// Every operation below first checks that the handle points into
// g_engine.tables and is open (else 390, Fail). On failure it sets
// g_engine.db_error to the detail code and returns the status in brackets.

// Creates (or truncates) path as an empty table with field_count fields
// taken from the chain that starts at fields. The table is not left open.
// Codes: 101 no fields, 102 more than 128, 103 name over 10 characters,
// 104 bad type letter, 105 width 0 or above 254, 106 total width above
// 4000 (all Fail); 107 cannot create (Fail); 108 short write (WriteFailed);
// 3301 no memory (Fail).
[[nodiscard]] DbStatus dbf_create(const std::string& path, int field_count, const FieldSpec* fields);

// Opens an existing table for reading and writing and stores its handle in
// *out. Codes: 201 no free slot, 202 cannot open, 203 fewer than 66 header
// bytes (Fail); 204 version byte not 0x03/0x83, 205 record length disagrees
// with the field widths, 206 header length or field list inconsistent with
// the file (NotTable); 3301, 3401 no memory (Fail). A record count beyond the
// records the file really holds is lowered to them.
[[nodiscard]] DbStatus dbf_open(const std::string& path, DbfHandle** out);

// Writes any buffered records, rewrites the header's date and count if any
// buffer was written, frees the handle. Closing goes on after a failure.
// Codes: buffer write codes (WriteFailed), 301 (Fail), 302 (WriteFailed),
// 303 closing failed (Fail).
[[nodiscard]] DbStatus dbf_close(DbfHandle* dbf);

// Frees the handle and closes its file without writing anything (after a
// rollback put the file back under it). An invalid handle is ignored.
void dbf_discard(DbfHandle* dbf);

// Count of records including new ones still buffered. Code 1001 (Fail).
[[nodiscard]] DbStatus dbf_record_count(DbfHandle* dbf, std::int32_t* count);

// Copies record recno's record_length - 1 text bytes to out (no terminator)
// and sets *deleted to 1 if its flag is not a blank, else 0. Buffered
// records are seen. Codes: 401 out of 1..count (RecordRange); 403 read
// failed (Fail); buffer write codes (WriteFailed); 3301 (Fail).
[[nodiscard]] DbStatus dbf_read(DbfHandle* dbf, std::int32_t recno, char* out, int* deleted);

// Adds a record with a blank flag at recno (1..count + 1; count + 1 adds at
// the end, a smaller number inserts before that record). text holds
// record_length - 1 bytes. Code 501 (RecordRange); buffer write codes.
[[nodiscard]] DbStatus dbf_append(DbfHandle* dbf, std::int32_t recno, const char* text);

// Replaces record recno's text and sets its flag to a blank (an update also
// recalls an erased record). Codes: 701 (RecordRange); 702, 703 loading the
// buffer failed (Fail); buffer write codes (WriteFailed).
[[nodiscard]] DbStatus dbf_update(DbfHandle* dbf, std::int32_t recno, const char* text);

// Sets record recno's flag to '*' (erase) or a blank (recall); the text is
// untouched. Codes as dbf_update.
[[nodiscard]] DbStatus dbf_erase(DbfHandle* dbf, std::int32_t recno);
[[nodiscard]] DbStatus dbf_recall(DbfHandle* dbf, std::int32_t recno);

// Writes the buffer if it holds pending records, then the header's date and
// count. Callers never need it: close and every access outside the buffer
// flush first. Codes: 1205 bad state, 1206 short write, 1207 header update
// short, 1210-1216 moving the tail for an insert (all WriteFailed). After a
// failure the buffer's pending records are dropped.
[[nodiscard]] DbStatus dbf_flush(DbfHandle* dbf);

// Writes any pending records, then makes the record buffer bytes long (never
// smaller than the size the table opened with): a scan that reads every
// record, or a batch that appends many, moves that many bytes per read or
// write instead of a few records. Codes: buffer write codes (WriteFailed);
// 3301 no memory (Fail), the old buffer stays.
[[nodiscard]] DbStatus dbf_set_buffer_size(DbfHandle* dbf, std::uint16_t bytes);
