/*
 * Keeps each open table's records moving through one buffer, with the handle's state saying what
 * the buffered records mean: read ahead, changed in place, new at the end, or new in the middle.
 * Reads and changes work on the buffer when it holds the wanted record; otherwise pending records
 * are written out first and the buffer is refilled from the wanted record on. Adds collect into a
 * run of consecutive new records, which goes to the file when the buffer is full or another access
 * needs it. write_buffer turns the state into the right file writes, then raises the count and
 * restamps the header. Creating a table builds its header in memory, and opening one checks that
 * header before the slot is taken.
 */
#include "db/dbf.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include "db/engine_internal.h"
#include "platform/clock.h"

namespace {

// The largest header fits: 128 fields take 32 + 4096 + 2 = 4130 bytes, plus one for the end mark.
constexpr int kWorkArea = 4200;  // header bytes read on open, built on create
constexpr int kMinHeader = 66;   // one descriptor and the terminator
constexpr int kMaxFields = 128;
constexpr int kMaxTotalWidth = 4000;
constexpr int kMoveChunk = 8192;  // piece size when moving a table's tail
constexpr std::uint8_t kEndOfFile = 0x1A;

bool in_use(const DbfHandle& h) { return h.state != kDbfFree; }
bool valid(const DbfHandle* dbf) { return slot_in_use(g_engine.tables, dbf, in_use); }

// The state alone is not enough: after a successful write it stays at appending or inserting while
// buffered drops to 0, and those records are by then part of record_count.
bool has_new_run(const DbfHandle* dbf) {
  return (dbf->state == kDbfAppending || dbf->state == kDbfInserting) && dbf->buffered > 0;
}

bool has_pending(const DbfHandle* dbf) {
  return dbf->buffered > 0 && (dbf->state == kDbfAppending || dbf->state == kDbfInserting || dbf->state == kDbfChanged);
}

// Records the table holds now, new ones still in the buffer included.
std::int32_t total_records(const DbfHandle* dbf) { return dbf->record_count + (has_new_run(dbf) ? dbf->buffered : 0); }

bool in_buffer(const DbfHandle* dbf, std::int32_t recno) {
  return dbf->buffered > 0 && recno >= dbf->first_record && recno < dbf->first_record + dbf->buffered;
}

// Widened to 64 bits before multiplying, since the product can pass 2 GB. With a header of 290 and
// a record length of 36, record 3 starts at 290 + 2 * 36 = 362. Passing the count plus 1 gives the
// place of the end mark.
std::int64_t record_offset(const DbfHandle* dbf, std::int32_t recno) {
  return dbf->header_length + static_cast<std::int64_t>(recno - 1) * dbf->record_length;
}

// Takes the sum of the field widths, without the flag. Widths of 35 give 512 bytes, which is (512
// - 1) / 36 = 14 records per buffer.
std::uint16_t buffer_size_for(int widths) {
  if (widths <= 64) return 512;
  if (widths <= 128) return 1024;
  if (widths <= 256) return 2048;
  if (widths <= 512) return 4096;
  if (widths <= 1024) return 8192;
  return 16384;
}

// Today's date as the header holds it, for the second it was worked out in:
// a run of appends stamps the header after every buffer, many times a
// second, and the local date is worked out again only once the clock has
// moved on.
struct StampDate {
  std::time_t at = -1;               // the clock's second the date is for; -1 none yet
  std::uint8_t date[3] = {0, 1, 1};  // year - 1900, month, day
};
StampDate g_stamp_date;

// Header bytes 1-7: today's date and the count.
void header_stamp(std::uint8_t out[7], std::int32_t count) {
  const std::time_t t = clock_now();
  if (t != g_stamp_date.at) {
    std::tm now{};
    localtime_r(&t, &now);
    // tm_year already counts from 1900, so 2026 is stored as 126; tm_mon counts from 0 and needs
    // the 1 added.
    g_stamp_date.date[0] = static_cast<std::uint8_t>(now.tm_year);
    g_stamp_date.date[1] = static_cast<std::uint8_t>(now.tm_mon + 1);
    g_stamp_date.date[2] = static_cast<std::uint8_t>(now.tm_mday);
    g_stamp_date.at = t;
  }
  std::memcpy(out, g_stamp_date.date, 3);
  put_u32(out + 3, static_cast<std::uint32_t>(count));
}

// Brings the header's date and count up to date unless they already are.
bool write_header_stamp(DbfHandle* dbf) {
  std::uint8_t stamp[7];
  header_stamp(stamp, dbf->record_count);
  if (std::memcmp(stamp, dbf->disk_header, sizeof stamp) == 0) return true;
  if (engine_files().write_at(dbf->fd, 1, stamp, sizeof stamp) != static_cast<long>(sizeof stamp)) return false;
  // Updated only after a full write, so a failed stamp still differs from the copy and the next
  // call tries again.
  std::memcpy(dbf->disk_header, stamp, sizeof stamp);
  return true;
}

bool ensure_buffer(DbfHandle* dbf) {
  if (!dbf->buffer) dbf->buffer.reset(new (std::nothrow) std::uint8_t[dbf->buffer_size]);
  return dbf->buffer != nullptr;
}

// Moves the records from the buffer's first record to the end of the file,
// and the end mark, up by the buffered records, from the end backwards.
DbStatus move_tail(DbfHandle* dbf) {
  // Works from the last piece down because source and target overlap: each write lands on bytes
  // that were already moved or lie past the old records. Inserting 2 records of 36 bytes before
  // record 4 of 10 moves 7 records, 252 bytes, up by 72.
  FileLayer& files = engine_files();
  std::unique_ptr<std::uint8_t[]> work(new (std::nothrow) std::uint8_t[kMoveChunk]);
  if (!work) return db_fail(1210, DbStatus::WriteFailed);
  const std::int64_t start = record_offset(dbf, dbf->first_record);
  const std::int64_t shift = static_cast<std::int64_t>(dbf->buffered) * dbf->record_length;
  std::int64_t left = static_cast<std::int64_t>(dbf->record_count - dbf->first_record + 1) * dbf->record_length;
  if (start < 0 || left < 0) return db_fail(1211, DbStatus::WriteFailed);
  while (left > 0) {
    const long piece = static_cast<long>(std::min<std::int64_t>(left, kMoveChunk));
    const std::int64_t from = start + left - piece;
    if (files.read_at(dbf->fd, from, work.get(), static_cast<std::size_t>(piece)) != piece)
      return db_fail(1212, DbStatus::WriteFailed);
    if (files.write_at(dbf->fd, from + shift, work.get(), static_cast<std::size_t>(piece)) != piece)
      return db_fail(1214, DbStatus::WriteFailed);
    left -= piece;
  }
  // record_count is still the old count here, since write_buffer raises it only after the new
  // records are in place.
  const std::int64_t end = record_offset(dbf, dbf->record_count + dbf->buffered + 1);
  if (files.write_at(dbf->fd, end, &kEndOfFile, 1) != 1) return db_fail(1216, DbStatus::WriteFailed);
  return DbStatus::Ok;
}

// Writes the buffer's pending records; on failure they are dropped.
DbStatus write_buffer(DbfHandle* dbf) {
  // Records that were only read ahead need no write and stay in the buffer.
  if (dbf->buffered == 0 || dbf->state == kDbfOpen) return DbStatus::Ok;
  FileLayer& files = engine_files();
  const long bytes = static_cast<long>(dbf->buffered) * dbf->record_length;
  DbStatus st = DbStatus::Ok;
  switch (dbf->state) {
    case kDbfAppending:
      // The end mark travels in the same write as the records. Its byte is there because
      // records_per_buffer is worked out from buffer_size - 1.
      dbf->buffer[bytes] = kEndOfFile;
      if (files.write_at(dbf->fd, record_offset(dbf, dbf->record_count + 1), dbf->buffer.get(),
                         static_cast<std::size_t>(bytes + 1)) != bytes + 1)
        st = db_fail(1206, DbStatus::WriteFailed);
      break;
    case kDbfInserting:
      // The gap must be opened first, or the new records would overwrite the ones they are
      // inserted before.
      st = move_tail(dbf);
      if (st == DbStatus::Ok && files.write_at(dbf->fd, record_offset(dbf, dbf->first_record), dbf->buffer.get(),
                                               static_cast<std::size_t>(bytes)) != bytes)
        st = db_fail(1206, DbStatus::WriteFailed);
      break;
    case kDbfChanged:
      if (files.write_at(dbf->fd, record_offset(dbf, dbf->first_record), dbf->buffer.get(),
                         static_cast<std::size_t>(bytes)) != bytes)
        st = db_fail(1206, DbStatus::WriteFailed);
      break;
    default: st = db_fail(1205, DbStatus::WriteFailed); break;
  }
  // Changed records replace existing ones, so only new runs raise the count, and only once they
  // are in the file.
  if (st == DbStatus::Ok && (dbf->state == kDbfAppending || dbf->state == kDbfInserting))
    dbf->record_count += dbf->buffered;
  dbf->first_record = 0;
  dbf->buffered = 0;
  if (st != DbStatus::Ok) {
    dbf->state = kDbfOpen;
    return st;
  }
  dbf->header_changed = 1;
  // The header follows the records at once, so a crash never leaves
  // written records outside the count.
  if (!write_header_stamp(dbf)) return db_fail(1207, DbStatus::WriteFailed);
  return DbStatus::Ok;
}

// Fills the buffer with the records from recno on.
DbStatus load_buffer(DbfHandle* dbf, std::int32_t recno, int read_code) {
  // Overwrites whatever the buffer held, so callers must have written pending records first.
  dbf->state = kDbfOpen;
  if (!ensure_buffer(dbf)) return db_fail(3301, DbStatus::Fail);
  // Emptied before the read, so that after a failure no lookup takes half-replaced bytes for
  // records.
  dbf->first_record = 0;
  dbf->buffered = 0;
  const long got = engine_files().read_at(dbf->fd, record_offset(dbf, recno), dbf->buffer.get(), dbf->buffer_size);
  if (got < dbf->record_length) return db_fail(read_code, DbStatus::Fail);
  // Bytes past the last counted record, such as the end mark, must not pass for records. With 20
  // records of 36 bytes, loading from record 15 into 512 bytes keeps 6 records, although 14 would
  // fit.
  const std::int32_t in_file = dbf->record_count - recno + 1;
  if (in_file < 1) return db_fail(read_code, DbStatus::Fail);
  dbf->first_record = recno;
  dbf->buffered = static_cast<std::uint16_t>(std::min<long>(got / dbf->record_length, in_file));
  return DbStatus::Ok;
}

// Does no range check: recno must already be in the buffer.
std::uint8_t* buffered_record(DbfHandle* dbf, std::int32_t recno) {
  return dbf->buffer.get() + static_cast<std::size_t>(recno - dbf->first_record) * dbf->record_length;
}

// Finds record recno in the buffer for a change, loading it if needed.
DbStatus change_slot(DbfHandle* dbf, std::int32_t recno, std::uint8_t** slot) {
  if (!valid(dbf)) return db_fail(390, DbStatus::Fail);
  if (recno < 1 || recno > total_records(dbf)) return db_fail(701, DbStatus::RecordRange);
  if (dbf->buffered == 0) {
    DbStatus st = load_buffer(dbf, recno, 702);
    if (st != DbStatus::Ok) return st;
  }
  if (in_buffer(dbf, recno)) {
    // A run of new records keeps its state, and the change is written along with it. Marked as
    // changed, the run would overwrite existing records and never be counted.
    if (!has_new_run(dbf)) dbf->state = kDbfChanged;
  } else {
    // recno already counts the pending records, so it matches the file only after they are
    // written. With 2 records waiting before record 4, number 6 means the old record 4, which this
    // write moves to place 6.
    DbStatus st = write_buffer(dbf);
    if (st != DbStatus::Ok) return st;
    st = load_buffer(dbf, recno, 703);
    if (st != DbStatus::Ok) return st;
    dbf->state = kDbfChanged;
  }
  *slot = buffered_record(dbf, recno);
  return DbStatus::Ok;
}

// Assigning an empty handle frees the buffer and field array and marks the slot free. It does not
// close the file, so callers save fd beforehand.
void release(DbfHandle* dbf) { *dbf = DbfHandle{}; }

}  // namespace

DbStatus dbf_create(const std::string& path, int field_count, const FieldSpec* fields) {
  // Zero-filled, which supplies the reserved bytes and the NUL padding of the names. All field
  // checks run on this copy before path is used.
  std::unique_ptr<std::uint8_t[]> work(new (std::nothrow) std::uint8_t[kWorkArea]());
  if (!work) return db_fail(3301, DbStatus::Fail);
  std::uint8_t* h = work.get();
  header_stamp(h + 1, 0);
  if (field_count <= 0) return db_fail(101, DbStatus::Fail);
  if (field_count > kMaxFields) return db_fail(102, DbStatus::Fail);
  bool memo = false;
  int total = 0;
  const FieldSpec* f = fields;
  for (int i = 0; i < field_count; ++i, f = f->next) {
    // The chain ended before field_count fields were found.
    if (!f) return db_fail(101, DbStatus::Fail);
    std::uint8_t* d = h + 32 + 32 * i;
    const std::size_t name_length = strnlen(f->name, sizeof f->name);
    if (name_length > 10) return db_fail(103, DbStatus::Fail);
    std::memcpy(d, f->name, name_length);
    const char type = static_cast<char>(std::toupper(static_cast<unsigned char>(f->type)));
    // The NUL test is needed because strchr also finds the string's own terminator.
    if (type == '\0' || !std::strchr("CDLMN", type)) return db_fail(104, DbStatus::Fail);
    d[11] = static_cast<std::uint8_t>(type);
    // L, M and D have fixed widths and ignore the one given; only C and N use it.
    int width = type == 'L' ? 1 : type == 'M' ? 10 : type == 'D' ? 8 : f->width;
    if (width == 0 || width > 254) return db_fail(105, DbStatus::Fail);
    total += width;
    if (total > kMaxTotalWidth) return db_fail(106, DbStatus::Fail);
    d[16] = static_cast<std::uint8_t>(width);
    if (type == 'N') d[17] = f->decimals;
    if (type == 'M') memo = true;
  }
  h[0] = memo ? 0x83 : 0x03;
  // Eight fields put the 0x0D at 288 and make the header 290 bytes long. The end mark at 290 sits
  // where the first record will go, so the empty table is 291 bytes.
  const int end = 32 + 32 * field_count;
  h[end] = 0x0D;
  h[end + 1] = 0x00;
  h[end + 2] = kEndOfFile;
  const int header_length = end + 2;
  put_u16(h + 8, static_cast<std::uint16_t>(header_length));
  put_u16(h + 10, static_cast<std::uint16_t>(total + 1));

  return create_with(path, h, static_cast<std::size_t>(header_length + 1), 107, 108);
}

DbStatus dbf_open(const std::string& path, DbfHandle** out) {
  DbfHandle* dbf = free_slot(g_engine.tables, in_use);
  if (!dbf) return db_fail(201, DbStatus::Fail);
  FileLayer& files = engine_files();
  const int fd = files.open_rw(path.c_str());
  if (fd < 0) return db_fail(202, DbStatus::Fail);
  // Every failure from here on must close fd. The slot itself still counts as free until state is
  // set below.
  auto fail = [&](int code, DbStatus st) {
    files.close(fd);
    return db_fail(code, st);
  };

  std::unique_ptr<std::uint8_t[]> work(new (std::nothrow) std::uint8_t[kWorkArea]);
  if (!work) return fail(3301, DbStatus::Fail);
  const std::uint8_t* h = work.get();
  const long got = files.read_at(fd, 0, work.get(), kWorkArea);
  if (got < kMinHeader) return fail(203, DbStatus::Fail);
  if (h[0] != 0x03 && h[0] != 0x83) return fail(204, DbStatus::NotTable);

  // Counting stops at the 0x0D, at 128 fields, or at the first descriptor not wholly inside the
  // bytes read.
  int count = 0;
  while (count < kMaxFields && 32 + 32L * (count + 1) <= got && h[32 + 32 * count] != 0x0D) ++count;
  std::unique_ptr<FieldSpec[]> fields(new (std::nothrow) FieldSpec[count > 0 ? count : 1]());
  if (!fields) return fail(3401, DbStatus::Fail);
  int widths = 0;
  for (int i = 0; i < count; ++i) {
    const std::uint8_t* d = h + 32 + 32 * i;
    FieldSpec& f = fields[i];
    std::memcpy(f.name, d, 10);
    f.name[10] = '\0';
    f.type = static_cast<char>(d[11]);
    f.width = d[16];
    f.decimals = d[17];
    f.next = nullptr;
    widths += d[16];
  }
  const std::uint16_t record_length = get_u16(h + 10);
  // This also rules out a record length of 0, by which the code below divides.
  if (record_length - 1 != widths) return fail(205, DbStatus::NotTable);
  const std::uint16_t header_length = get_u16(h + 8);
  const std::int64_t size = files.size(fd);
  // The descriptors and their 0x0D end must lie inside the header, and the
  // header inside the file: otherwise records would overlay the header.
  if (count == 0 || header_length < 32 + 32 * count + 1 || size < header_length) return fail(206, DbStatus::NotTable);

  dbf->buffer_size = buffer_size_for(widths);
  // Widths read from a file may exceed what dbf_create allows. A record of 20001 bytes does not
  // fit in 16384, so its buffer becomes 20513; one record and the end mark must fit.
  if (dbf->buffer_size - 1 < record_length)
    dbf->buffer_size = static_cast<std::uint16_t>(std::min(65535, record_length + 512));
  dbf->buffer.reset(new (std::nothrow) std::uint8_t[dbf->buffer_size]);
  if (!dbf->buffer) {
    release(dbf);
    return fail(3301, DbStatus::Fail);
  }
  dbf->fd = fd;
  dbf->state = kDbfOpen;
  // The count is unsigned as written; one beyond the records the file
  // holds (a truncated file, a damaged header) is lowered to them, so that
  // no add can overwrite a record.
  const std::int64_t in_file = std::min<std::int64_t>((size - header_length) / record_length, 0x7FFFFFFF);
  // Held in 64 bits so that a stored count above 0x7FFFFFFF compares as large, not negative. A
  // header claiming 100 records in a file with room for 40 gives 40.
  const std::int64_t stored = get_u32(h + 4);
  dbf->record_count = static_cast<std::int32_t>(std::min(stored, in_file));
  dbf->header_changed = 0;
  dbf->record_length = record_length;
  dbf->records_per_buffer = static_cast<std::uint16_t>((dbf->buffer_size - 1) / record_length);
  dbf->first_record = 0;
  dbf->buffered = 0;
  dbf->year = h[1];
  dbf->month = h[2];
  dbf->day = h[3];
  dbf->field_count = static_cast<std::uint8_t>(count);
  dbf->fields = std::move(fields);
  dbf->header_length = header_length;
  // Keeps the count as stored, not as lowered, so a corrected count differs from it and the next
  // stamp is written.
  std::memcpy(dbf->disk_header, h + 1, sizeof dbf->disk_header);
  *out = dbf;
  return DbStatus::Ok;
}

DbStatus dbf_close(DbfHandle* dbf) {
  if (!valid(dbf)) return db_fail(390, DbStatus::Fail);
  DbStatus st = DbStatus::Ok;
  if (has_pending(dbf)) st = write_buffer(dbf);
  // Tried even if the buffer write failed, as earlier writes may have changed the count. The first
  // failure's code is the one returned.
  if (dbf->header_changed && !write_header_stamp(dbf) && st == DbStatus::Ok) st = db_fail(302, DbStatus::WriteFailed);
  const int fd = dbf->fd;
  release(dbf);
  if (engine_files().close(fd) != 0 && st == DbStatus::Ok) st = db_fail(303, DbStatus::Fail);
  return st;
}

void dbf_discard(DbfHandle* dbf) {
  if (!valid(dbf)) return;
  const int fd = dbf->fd;
  release(dbf);
  engine_files().close(fd);
}

DbStatus dbf_record_count(DbfHandle* dbf, std::int32_t* count) {
  if (!valid(dbf)) return db_fail(390, DbStatus::Fail);
  switch (dbf->state) {
    case kDbfOpen:
    case kDbfAppending:
    case kDbfInserting:
    case kDbfChanged: *count = total_records(dbf); return DbStatus::Ok;
    default: return db_fail(1001, DbStatus::Fail);
  }
}

DbStatus dbf_read(DbfHandle* dbf, std::int32_t recno, char* out, int* deleted) {
  if (!valid(dbf)) return db_fail(390, DbStatus::Fail);
  if (recno < 1 || recno > total_records(dbf)) return db_fail(401, DbStatus::RecordRange);
  // A load starts at the record asked for, so a forward scan finds the following records in
  // memory, while a backward scan reads the file for each step.
  if (!in_buffer(dbf, recno)) {
    DbStatus st = write_buffer(dbf);
    if (st != DbStatus::Ok) return st;
    st = load_buffer(dbf, recno, 403);
    if (st != DbStatus::Ok) return st;
  }
  const std::uint8_t* rec = buffered_record(dbf, recno);
  std::memcpy(out, rec + 1, dbf->record_length - 1u);
  *deleted = rec[0] != ' ' ? 1 : 0;
  return DbStatus::Ok;
}

DbStatus dbf_append(DbfHandle* dbf, std::int32_t recno, const char* text) {
  if (!valid(dbf)) return db_fail(390, DbStatus::Fail);
  if (recno < 1 || recno > total_records(dbf) + 1) return db_fail(501, DbStatus::RecordRange);
  // A run grows only by the record number directly behind it; any other position writes the run
  // out and starts a new one.
  if (!(has_new_run(dbf) && recno == dbf->first_record + dbf->buffered)) {
    DbStatus st = write_buffer(dbf);
    if (st != DbStatus::Ok) return st;
    if (!ensure_buffer(dbf)) return db_fail(3301, DbStatus::Fail);
    dbf->first_record = recno;
    dbf->buffered = 0;
  }
  std::uint8_t* slot = dbf->buffer.get() + static_cast<std::size_t>(dbf->buffered) * dbf->record_length;
  slot[0] = ' ';
  std::memcpy(slot + 1, text, dbf->record_length - 1u);
  // record_count leaves out the buffered run, so the answer holds for the whole run. With 10
  // records in the file, a run starting at 11 appends and one starting at 4 inserts.
  dbf->state = dbf->first_record == dbf->record_count + 1 ? kDbfAppending : kDbfInserting;
  ++dbf->buffered;
  // Writing as soon as the buffer is full leaves room for the next add and for the end mark.
  if (dbf->buffered >= dbf->records_per_buffer) return write_buffer(dbf);
  return DbStatus::Ok;
}

// Changes only the buffer; the file follows at the next write of the buffer.
DbStatus dbf_update(DbfHandle* dbf, std::int32_t recno, const char* text) {
  std::uint8_t* slot = nullptr;
  DbStatus st = change_slot(dbf, recno, &slot);
  if (st != DbStatus::Ok) return st;
  slot[0] = ' ';
  std::memcpy(slot + 1, text, dbf->record_length - 1u);
  return DbStatus::Ok;
}

DbStatus dbf_erase(DbfHandle* dbf, std::int32_t recno) {
  std::uint8_t* slot = nullptr;
  DbStatus st = change_slot(dbf, recno, &slot);
  if (st != DbStatus::Ok) return st;
  slot[0] = '*';
  return DbStatus::Ok;
}

DbStatus dbf_recall(DbfHandle* dbf, std::int32_t recno) {
  std::uint8_t* slot = nullptr;
  DbStatus st = change_slot(dbf, recno, &slot);
  if (st != DbStatus::Ok) return st;
  slot[0] = ' ';
  return DbStatus::Ok;
}

DbStatus dbf_flush(DbfHandle* dbf) {
  if (!valid(dbf)) return db_fail(390, DbStatus::Fail);
  return write_buffer(dbf);
}

DbStatus dbf_set_buffer_size(DbfHandle* dbf, std::uint16_t bytes) {
  if (!valid(dbf)) return db_fail(390, DbStatus::Fail);
  DbStatus st = write_buffer(dbf);
  if (st != DbStatus::Ok) return st;
  const std::uint16_t size = std::max<std::uint16_t>(bytes, buffer_size_for(dbf->record_length - 1));
  // A table whose records need more than this size keeps the larger buffer it was opened with, and
  // the call still succeeds.
  if (size - 1 < dbf->record_length) return DbStatus::Ok;
  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[size]);
  if (!buffer) return db_fail(3301, DbStatus::Fail);
  // Replaced only once the new one is allocated. Records read ahead are lost with the old buffer,
  // so the next read loads again.
  dbf->buffer = std::move(buffer);
  dbf->buffer_size = size;
  dbf->records_per_buffer = static_cast<std::uint16_t>((size - 1) / dbf->record_length);
  dbf->state = kDbfOpen;
  dbf->first_record = 0;
  dbf->buffered = 0;
  return DbStatus::Ok;
}
