#include "db/timecards/tc.h"
#include "db/timecards/tc_rebuild.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/flags.h"
#include "platform/paths.h"
#include "platform/settings.h"

namespace {

constexpr const char* kTableName = "HOURDESK.DAT";
constexpr const char* kNotesName = "HOURDESK.NTS";

// The schema of HOURDESK.DAT as a chain for dbf_create.
const FieldSpec kSchema[kTcFieldCount] = {
    {"WORKDATE", 'D', 8, 0, &kSchema[1]},
    {"EMPNUM", 'N', 3, 0, &kSchema[2]},
    {"CUSTCODE", 'N', 3, 0, &kSchema[3]},
    {"PROJCODE", 'N', 3, 0, &kSchema[4]},
    {"TASKCODE", 'N', 3, 0, &kSchema[5]},
    {"WORKTIME", 'N', 4, 0, &kSchema[6]},
    {"IOFLAG", 'N', 1, 0, &kSchema[7]},
    {"NOTES", 'M', 10, 0, nullptr},
};

// Initial values of the index slots, and the names the start-up rebuild
// writes them under before renaming them into place.
struct IndexDef {
  const char* file_name;
  const char* temp_name;
  int key_length;
  const char* expression;
};
const IndexDef kIndexDefs[kTcIndexCount] = {
    {"HD_DATE.NDX", "HD_DATE.$$$", 11, "EMP+WORKDATE"},
    {"HD_CUST.NDX", "HD_CUST.$$$", 6, "EMP+CUSTCODE"},
    {"HD_PROJ.NDX", "HD_PROJ.$$$", 6, "EMP+PROJCODE"},
    {"HD_TASK.NDX", "HD_TASK.$$$", 6, "EMP+TASKCODE"},
};

// Pieces of the record text: offset and width of each field.
constexpr int kEmployeeAt = 8, kClientAt = 11, kProjectAt = 14, kTaskAt = 17,
              kMinutesAt = 20, kFlagAt = 24, kMemoAt = 25;

// --- hooks ---------------------------------------------------------------

void say(std::string_view text) {
  if (g_tcdb.hooks.print) g_tcdb.hooks.print(text);
}
int ask() { return g_tcdb.hooks.ask_yes_no ? g_tcdb.hooks.ask_yes_no() : 'N'; }
void report_error(std::string_view text) {
  if (g_tcdb.hooks.show_error) g_tcdb.hooks.show_error(text);
}
void await_key() {
  if (g_tcdb.hooks.wait_key) static_cast<void>(g_tcdb.hooks.wait_key());
}
void clear_page() {
  if (g_tcdb.hooks.clear_screen) g_tcdb.hooks.clear_screen();
}
void sound_bell() {
  if (g_tcdb.hooks.bell) g_tcdb.hooks.bell();
}

// Ends start-up: closes what is open, then the orderly end with status 1.
bool fail_open() {
  static_cast<void>(tc_close_database());
  if (g_tcdb.hooks.fatal_exit) g_tcdb.hooks.fatal_exit(1);
  return false;
}

// --- small conversions ---------------------------------------------------

// The usual decimal conversion of a record piece: leading blanks and zeros
// allowed, an optional sign, digits up to the first other character.
int piece_number(std::string_view text, int at, int width) {
  if (at >= static_cast<int>(text.size())) return 0;
  std::string_view piece = text.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(width));
  std::size_t i = 0;
  while (i < piece.size() && piece[i] == ' ') ++i;
  bool negative = false;
  if (i < piece.size() && (piece[i] == '-' || piece[i] == '+')) negative = piece[i++] == '-';
  int value = 0;
  while (i < piece.size() && piece[i] >= '0' && piece[i] <= '9') value = value * 10 + (piece[i++] - '0');
  return negative ? -value : value;
}

// The block number a memo field names: digits in decimal, blanks and NULs
// skipped; 0 when it holds no digit or another character.
std::int32_t memo_block(std::string_view field) {
  std::int64_t block = 0;
  for (char c : field) {
    if (c >= '0' && c <= '9') {
      block = block * 10 + (c - '0');
      if (block > 0x7FFFFFFF) return 0;
    } else if (c != ' ' && c != '\0') {
      return 0;
    }
  }
  return static_cast<std::int32_t>(block);
}

// value as exactly width digits with leading zeros, kept within 0..10^width - 1.
std::string zero_padded(int value, int width) {
  int limit = 1;
  for (int i = 0; i < width; ++i) limit *= 10;
  if (value < 0) value = 0;
  if (value >= limit) value = limit - 1;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*d", width, value);
  return buf;
}

std::string employee_text(int employee) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%03d", employee);
  return buf;
}

// --- files ---------------------------------------------------------------

bool handle_open(const DbfHandle* h) { return h && h->state != kDbfFree; }
bool handle_open(const DbtHandle* h) { return h && h->in_use; }
bool handle_open(const NdxHandle* h) { return h && h->in_use; }

void keep_first_failure(DbStatus& first, DbStatus st) {
  if (first == DbStatus::Ok) first = st;
}

// Opens the four indexes into their slots; a failure is shown with the
// index's path and ends start-up.
bool open_indexes() {
  for (IndexSlot& slot : g_tcdb.index_slots) {
    std::string dos = tc_data_path(slot.file_name);
    if (ndx_open(find_existing(dos), &slot.handle) != DbStatus::Ok) {
      slot.handle = nullptr;
      report_error("ERROR OPENING INDEX " + dos);
      return false;
    }
  }
  return true;
}

// Creates index i empty under the DOS-style path dos, replacing any file of
// that name under any letter case.
DbStatus create_index(int i, const std::string& dos) {
  const IndexSlot& slot = g_tcdb.index_slots[static_cast<std::size_t>(i)];
  remove_every_case(dos);
  return ndx_create(path_for_write(dos), slot.expression.c_str(), slot.key_length, slot.key_type);
}

// Adds the keys of card (record recno) to the given index handles of the
// indexes named in which (bit i: index i).
DbStatus add_card_keys(NdxHandle* const (&handles)[kTcIndexCount], const Timecard& card, unsigned which) {
  for (int i = 0; i < kTcIndexCount; ++i) {
    if (!(which & (1u << i))) continue;
    const IndexSlot& slot = g_tcdb.index_slots[static_cast<std::size_t>(i)];
    std::string key = tc_build_key(tc_key_tail(card, i), slot.key_length, card.employee);
    DbStatus st = ndx_add_key(handles[i], key.c_str(), card.recno);
    if (st != DbStatus::Ok) return st;
  }
  return DbStatus::Ok;
}

// Note blocks above this are taken for damage, not reserved for.
constexpr std::int32_t kMaxReservedBlock = 1 << 22;

// A notes file made while the table already holds cards: every block a card
// still names gets an end mark (the card then reads as having an empty
// note), and new notes start above the highest of them, so that no old
// reference ever reads a new card's note. The marks make the file that long,
// which is what decides the next free block when the file is opened.
bool mark_note_references(const std::string& notes_host) {
  std::vector<std::int32_t> blocks;
  std::int32_t count = tc_record_count(g_tcdb.tc_table);
  char text[kTcRecordText + 1];
  for (std::int32_t r = 1; r <= count; ++r) {
    int deleted = 0;
    if (dbf_read(g_tcdb.tc_table, r, text, &deleted) != DbStatus::Ok) break;
    std::int32_t block = memo_block(std::string_view(text + kMemoAt, kMemoFieldWidth));
    if (block > 0 && block <= kMaxReservedBlock) blocks.push_back(block);
  }
  if (blocks.empty()) return true;
  std::sort(blocks.begin(), blocks.end());
  blocks.erase(std::unique(blocks.begin(), blocks.end()), blocks.end());
  FileLayer& files = engine_files();
  int fd = files.open_rw(notes_host.c_str());
  if (fd < 0) return false;
  static const char kEndMark[2] = {0x1A, 0x1A};
  bool ok = true;
  for (std::int32_t block : blocks)
    if (files.write_at(fd, static_cast<std::int64_t>(block) * 512, kEndMark, sizeof kEndMark) != 2) ok = false;
  return files.close(fd) == 0 && ok;
}

// Opens the notes file, creating it only when no such file exists. A notes
// file made here gets its header written at once by a close and reopen.
bool open_notes() {
  std::string dos = tc_data_path(kNotesName);
  bool created = false;
  if (!path_exists(dos)) {
    static_cast<void>(dbt_create(path_for_write(dos)));
    created = true;
    if (!mark_note_references(find_existing(dos))) return false;
  }
  if (dbt_open(find_existing(dos), &g_tcdb.tc_notes) != DbStatus::Ok) {
    g_tcdb.tc_notes = nullptr;
    return false;
  }
  if (created && g_tcdb.tc_notes->next_free != g_tcdb.tc_notes->header_next_free) {
    DbStatus st = dbt_close(g_tcdb.tc_notes);
    g_tcdb.tc_notes = nullptr;
    if (st != DbStatus::Ok || dbt_open(find_existing(dos), &g_tcdb.tc_notes) != DbStatus::Ok) {
      g_tcdb.tc_notes = nullptr;
      return false;
    }
  }
  return true;
}

// Creates an empty database: the table, the notes file when there is none,
// and the four indexes. False when the table cannot be created.
bool create_database(const std::string& table_dos) {
  if (dbf_create(path_for_write(table_dos), kTcFieldCount, tc_schema()) != DbStatus::Ok) return false;
  std::string notes = tc_data_path(kNotesName);
  if (!path_exists(notes)) static_cast<void>(dbt_create(path_for_write(notes)));
  for (int i = 0; i < kTcIndexCount; ++i)
    static_cast<void>(create_index(i, tc_data_path(g_tcdb.index_slots[static_cast<std::size_t>(i)].file_name)));
  return true;
}

// Bit i set: index i has no file.
unsigned missing_indexes() {
  unsigned missing = 0;
  for (int i = 0; i < kTcIndexCount; ++i)
    if (!path_exists(tc_data_path(g_tcdb.index_slots[static_cast<std::size_t>(i)].file_name)))
      missing |= 1u << i;
  return missing;
}

// Rebuilds the indexes after the user agreed at start-up, with the table and
// the notes file open: through the quiet pack when the program offers one
// (it leaves every file closed), else from the table directly.
bool rebuild_indexes(unsigned missing) {
  if (!g_tcdb.hooks.quiet_pack) {
    say("\n\nREBUILDING THE INDEX FILES, PLEASE WAIT...");
    if (tc_rebuild_from_table(0xF) == DbStatus::Ok) return open_indexes();
  } else {
    for (int i = 0; i < kTcIndexCount; ++i)
      if (missing & (1u << i))
        static_cast<void>(create_index(i, tc_data_path(g_tcdb.index_slots[static_cast<std::size_t>(i)].file_name)));
    if (open_indexes() && g_tcdb.hooks.quiet_pack()) return tc_open_database();
    static_cast<void>(tc_close_database());
    // The indexes made for the pack must not pass for rebuilt ones at the
    // next start.
    for (int i = 0; i < kTcIndexCount; ++i)
      if (missing & (1u << i))
        remove_every_case(tc_data_path(g_tcdb.index_slots[static_cast<std::size_t>(i)].file_name));
  }
  char msg[64];
  std::snprintf(msg, sizeof msg, "\nUNABLE TO REBUILD THE INDEX FILES (%d)", g_engine.db_error);
  say(msg);
  return false;
}

// The start values of the layer's state.
TimecardDb initial_state() {
  TimecardDb db;
  for (int i = 0; i < kTcIndexCount; ++i) {
    IndexSlot& slot = db.index_slots[static_cast<std::size_t>(i)];
    slot.file_name = kIndexDefs[i].file_name;
    slot.key_type = 'C';
    slot.key_length = kIndexDefs[i].key_length;
    slot.expression = kIndexDefs[i].expression;
  }
  return db;
}

}  // namespace

TimecardDb g_tcdb = initial_state();

// --- rebuilding indexes from the table ------------------------------------------

DbStatus tc_rebuild_from_table(unsigned which) {
  // Without the table every index would come out empty.
  if (!handle_open(g_tcdb.tc_table)) return DbStatus::Fail;
  NdxHandle* handles[kTcIndexCount] = {};
  DbStatus st = DbStatus::Ok;
  auto named = [which](int i) { return (which & (1u << i)) != 0; };
  for (int i = 0; i < kTcIndexCount && st == DbStatus::Ok; ++i) {
    if (!named(i)) continue;
    std::string temp = tc_data_path(kIndexDefs[i].temp_name);
    st = create_index(i, temp);
    if (st == DbStatus::Ok) st = ndx_open(find_existing(temp), &handles[i]);
    if (st != DbStatus::Ok) handles[i] = nullptr;
  }
  std::int32_t count = tc_record_count(g_tcdb.tc_table);
  char text[kTcRecordText + 1];
  Timecard card;
  for (std::int32_t r = 1; r <= count && st == DbStatus::Ok; ++r) {
    int deleted = 0;
    st = dbf_read(g_tcdb.tc_table, r, text, &deleted);
    if (st != DbStatus::Ok) break;
    tc_parse_record(std::string_view(text, kTcRecordText), r, deleted != 0, card);
    st = add_card_keys(handles, card, which);
  }
  for (NdxHandle*& h : handles) {
    if (h) keep_first_failure(st, ndx_close(h));
    h = nullptr;
  }
  for (int i = 0; i < kTcIndexCount && st == DbStatus::Ok; ++i) {
    if (!named(i)) continue;
    std::string final_dos = tc_data_path(kIndexDefs[i].file_name);
    if (std::rename(find_existing(tc_data_path(kIndexDefs[i].temp_name)).c_str(),
                    path_for_write(final_dos).c_str()) != 0)
      st = DbStatus::Fail;
  }
  if (st != DbStatus::Ok)
    for (int i = 0; i < kTcIndexCount; ++i)
      if (named(i)) remove_every_case(tc_data_path(kIndexDefs[i].temp_name));
  return st;
}

TimecardStack g_stack;

// --- state -----------------------------------------------------------------

void reset_timecard_stack() { g_stack = TimecardStack{}; }

void reset_tc_database() {
  g_tcdb = initial_state();
  reset_timecard_stack();
}

NdxHandle* tc_current_index() {
  int i = g_stack.current_index;
  if (i < 0 || i >= kTcIndexCount) return nullptr;
  return g_tcdb.index_slots[static_cast<std::size_t>(i)].handle;
}

std::string tc_data_path(std::string_view file_name) {
  std::string path = g_settings.data_dir;
  path += file_name;
  return path;
}

const FieldSpec* tc_schema() { return kSchema; }

// --- open and close --------------------------------------------------------

bool tc_open_database() {
  // A replacement of the files cut short by a crash is finished first.
  tc_finish_replacement();
  std::string table_dos = tc_data_path(kTableName);
  unsigned missing = 0;
  if (path_exists(table_dos)) {
    missing = missing_indexes();
    if (missing) {
      say("\nMISSING INDEX FILES.  MUST PACK/REINDEX DATABASE FIRST!");
      say("\nREBUILD THE INDEX FILES NOW? (Y/N) ");
      if (ask() != 'Y') return fail_open();
    }
  } else {
    clear_page();
    say("HOURDESK WARNING - NO TIMECARD DATABASE FOUND.  OK TO CREATE ONE? (Y/N) ");
    if (ask() == 'N') return fail_open();
    if (!create_database(table_dos)) {
      sound_bell();
      say("\nUNABLE TO CREATE TIMECARD DATABASE IN " + folder_for_message(g_settings.data_dir));
      say("\nQUITTING HOURDESK PROGRAM NOW");
      return fail_open();
    }
  }
  if (dbf_open(find_existing(table_dos), &g_tcdb.tc_table) != DbStatus::Ok) {
    g_tcdb.tc_table = nullptr;
    say("\nERROR OPENING TIMECARD DATABASE");
    return fail_open();
  }
  if (!open_notes()) {
    say("\nERROR OPENING NOTES FILE");
    return fail_open();
  }
  if (missing) return rebuild_indexes(missing) ? true : fail_open();
  if (!open_indexes()) return fail_open();
  return true;
}

DbStatus tc_close_database() {
  DbStatus first = DbStatus::Ok;
  if (handle_open(g_tcdb.tc_table)) keep_first_failure(first, dbf_close(g_tcdb.tc_table));
  g_tcdb.tc_table = nullptr;
  if (handle_open(g_tcdb.tc_notes)) keep_first_failure(first, dbt_close(g_tcdb.tc_notes));
  g_tcdb.tc_notes = nullptr;
  for (IndexSlot& slot : g_tcdb.index_slots) {
    if (handle_open(slot.handle)) keep_first_failure(first, ndx_close(slot.handle));
    slot.handle = nullptr;
  }
  return first;
}

bool tc_reopen_database() {
  if (tc_close_database() != DbStatus::Ok) {
    report_error("ERROR CLOSING TIMECARD FILES");
    await_key();
  }
  return tc_open_database();
}

DbStatus tc_commit_save() {
  DbStatus first = DbStatus::Ok;
  if (handle_open(g_tcdb.tc_table)) keep_first_failure(first, dbf_flush(g_tcdb.tc_table));
  // The notes header and the indexes' changed pages and headers reach the
  // file too; the handles stay open with their caches.
  if (handle_open(g_tcdb.tc_notes)) keep_first_failure(first, dbt_flush(g_tcdb.tc_notes));
  for (IndexSlot& slot : g_tcdb.index_slots)
    if (handle_open(slot.handle)) keep_first_failure(first, ndx_flush(slot.handle));
  return first;
}

// --- counts ----------------------------------------------------------------

std::int32_t tc_record_count(DbfHandle* table) {
  std::int32_t count = 0;
  if (dbf_record_count(table, &count) != DbStatus::Ok) return 0;
  return count;
}

std::int32_t tc_count_timecards() {
  if (handle_open(g_tcdb.tc_table)) return tc_record_count(g_tcdb.tc_table);
  DbfHandle* table = nullptr;
  if (dbf_open(find_existing(tc_data_path(kTableName)), &table) != DbStatus::Ok) {
    say("\nERROR OPENING HOURDESK DATABASE FOR REC_CNT");
    if (g_tcdb.hooks.fatal_exit) g_tcdb.hooks.fatal_exit(1);
    return 0;
  }
  std::int32_t count = tc_record_count(table);
  static_cast<void>(dbf_close(table));
  return count;
}

std::int32_t tc_index_key_count(NdxHandle* ndx) {
  if (ndx_rewind(ndx) != DbStatus::Ok) return 0;
  std::int32_t count = 0;
  static_cast<void>(ndx_skip(ndx, 0x7FFFFFFF, &count));
  return count;
}

// --- keys --------------------------------------------------------------------

std::string tc_build_key(std::string_view tail, int key_length, int employee) {
  std::size_t begin = tail.find_first_not_of(' ');
  std::size_t end = tail.find_last_not_of(' ');
  std::string_view trimmed = begin == std::string_view::npos ? std::string_view() : tail.substr(begin, end - begin + 1);
  std::string key = employee_text(employee);
  int width = key_length - 3;
  if (static_cast<int>(trimmed.size()) < width)
    key.append(static_cast<std::size_t>(width) - trimmed.size(), '0');
  key += trimmed;
  return key;
}

std::string tc_key_tail(const Timecard& card, int index) {
  switch (index) {
    case kIndexDate: return card.date;
    case kIndexClient: return std::to_string(card.client);
    case kIndexProject: return std::to_string(card.project);
    default: return std::to_string(card.task);
  }
}

DbStatus tc_update_key(int index, std::int32_t recno, int employee, int change, TcReport report) {
  if (index < 0 || index >= kTcIndexCount) return DbStatus::Fail;
  IndexSlot& slot = g_tcdb.index_slots[static_cast<std::size_t>(index)];
  DbStatus first = DbStatus::Ok;
  if (change == 1) {
    std::string old_key = tc_build_key(slot.old_tail, slot.key_length, employee);
    DbStatus st = ndx_delete_key(slot.handle, old_key.c_str(), recno);
    if (st != DbStatus::Ok) {
      if (report == TcReport::Show) report_error("KEY REMOVAL FAILED");
      first = st;
    }
  }
  std::string new_key = tc_build_key(slot.new_tail, slot.key_length, employee);
  DbStatus st = ndx_add_key(slot.handle, new_key.c_str(), recno);
  if (st != DbStatus::Ok) {
    if (report == TcReport::Show) {
      report_error("KEY ADD FAILED");
      await_key();
    }
    keep_first_failure(first, st);
  }
  return first;
}

DbStatus tc_add_keys(const Timecard& card, TcReport report) {
  for (int i = 0; i < kTcIndexCount; ++i) {
    g_tcdb.index_slots[static_cast<std::size_t>(i)].new_tail = tc_key_tail(card, i);
    DbStatus st = tc_update_key(i, card.recno, card.employee, 0, report);
    if (st != DbStatus::Ok) return st;
  }
  return DbStatus::Ok;
}

// --- records -----------------------------------------------------------------

void tc_parse_record(std::string_view text, std::int32_t recno, bool erased, Timecard& slot) {
  slot.recno = recno;
  slot.erased = erased;
  std::string_view date = text.substr(0, std::min<std::size_t>(8, text.size()));
  // The date ends at a NUL like the text it came from.
  slot.date.assign(date.substr(0, date.find('\0')));
  slot.employee = piece_number(text, kEmployeeAt, 3);
  slot.client = piece_number(text, kClientAt, 3);
  slot.project = piece_number(text, kProjectAt, 3);
  slot.task = piece_number(text, kTaskAt, 3);
  slot.minutes = piece_number(text, kMinutesAt, 4);
  slot.export_flag = piece_number(text, kFlagAt, 1);
  slot.memo.clear();
  if (static_cast<int>(text.size()) > kMemoAt) {
    std::string_view field = text.substr(kMemoAt, kMemoFieldWidth);
    // A field without a digit (blanks or NULs) means no note.
    if (field.find_first_of("0123456789") != std::string_view::npos) slot.memo.assign(field);
  }
}

std::string tc_record_text(const Timecard& card) {
  std::string text = card.date.substr(0, 8);
  text.resize(8, ' ');
  text += zero_padded(card.employee, 3);
  text += zero_padded(card.client, 3);
  text += zero_padded(card.project, 3);
  text += zero_padded(card.task, 3);
  text += zero_padded(card.minutes, 4);
  text += card.export_flag == 1 ? '1' : '0';
  if (card.memo.empty()) {
    text.append(kMemoFieldWidth, '\0');
  } else {
    std::string memo = card.memo.substr(0, kMemoFieldWidth);
    text.append(kMemoFieldWidth - memo.size(), ' ');
    text += memo;
  }
  return text;
}

bool tc_read_into_slot(std::int32_t recno, Timecard& slot) {
  char text[kTcRecordText + 1];
  int deleted = 0;
  if (dbf_read(g_tcdb.tc_table, recno, text, &deleted) != DbStatus::Ok) return false;
  tc_parse_record(std::string_view(text, kTcRecordText), recno, deleted != 0, slot);
  return true;
}

int tc_record_minutes(const Timecard& card) {
  Timecard stored;
  if (!tc_read_into_slot(card.recno, stored)) return -1;
  return stored.minutes;
}

// --- reading in index order --------------------------------------------------------

namespace {

// The ordinal of record recno in one of the database's indexes, found
// through the key its record gives: a seek, a walk among the pairs of that
// key (ordered by record number), and a count of the pairs before it.
// 0 when the record or the pair is not where its key says; the caller
// then walks the whole index.
std::int32_t ordinal_by_key(NdxHandle* ndx, std::int32_t recno) {
  int index = 0;
  while (index < kTcIndexCount && g_tcdb.index_slots[static_cast<std::size_t>(index)].handle != ndx) ++index;
  if (ndx == nullptr || index == kTcIndexCount || recno < 1 || !handle_open(g_tcdb.tc_table)) return 0;
  Timecard card;
  if (!tc_read_into_slot(recno, card)) return 0;
  const std::string want = tc_build_key(tc_key_tail(card, index), ndx->key_length, card.employee);
  if (static_cast<int>(want.size()) != ndx->key_length || want.find('\0') != std::string::npos) return 0;
  std::int32_t r = 0;
  if (ndx_seek(ndx, want.c_str(), &r) != DbStatus::Ok) return 0;
  char key[128];
  for (;;) {
    if (ndx_current(ndx, key, &r) != DbStatus::Ok || std::string_view(key, want.size()) != want) return 0;
    if (r == recno) break;
    if (ndx_next(ndx, key, &r) != DbStatus::Ok) return 0;
  }
  std::int32_t before = 0;
  if (ndx_keys_before(ndx, &before) != DbStatus::Ok) return 0;
  return before + 1;
}

}  // namespace

bool tc_index_skip(NdxHandle* ndx, std::int32_t ordinal) {
  if (ordinal < 1) return false;
  if (ndx_rewind(ndx) != DbStatus::Ok) return false;
  std::int32_t skipped = 0;
  return ndx_skip(ndx, ordinal - 1, &skipped) == DbStatus::Ok;
}

bool tc_fetch_nth(DbfHandle* table, NdxHandle* ndx, std::int32_t ordinal, std::string& text,
                  bool& erased, std::int32_t& recno) {
  if (!tc_index_skip(ndx, ordinal)) return false;
  char key[128];
  if (ndx_next(ndx, key, &recno) != DbStatus::Ok) return false;
  char buf[kTcRecordText + 1];
  int deleted = 0;
  if (dbf_read(table, recno, buf, &deleted) != DbStatus::Ok) return false;
  text.assign(buf, kTcRecordText);
  erased = deleted != 0;
  return true;
}

std::int32_t tc_index_ordinal(NdxHandle* ndx, std::int32_t recno) {
  if (std::int32_t n = ordinal_by_key(ndx, recno); n > 0) return n;
  if (ndx_rewind(ndx) != DbStatus::Ok) return 0;
  char key[128];
  std::int32_t r = 0;
  for (std::int32_t n = 1; ndx_next(ndx, key, &r) == DbStatus::Ok; ++n)
    if (r == recno) return n;
  return 0;
}

bool tc_next_into_slot0(NdxHandle* ndx, std::string& key) {
  char buf[128];
  std::int32_t recno = 0;
  if (ndx_next(ndx, buf, &recno) != DbStatus::Ok) return false;
  key.assign(buf, ndx->key_length);
  return tc_read_into_slot(recno, g_stack.slots[0]);
}

int tc_load_stack(DbfHandle* table, NdxHandle* ndx, std::int32_t first_ordinal, int max, int employee) {
  if (!tc_index_skip(ndx, first_ordinal)) return 0;
  if (g_flags.diagnostic_mode) clear_page();
  if (max > kTcStackSlots) max = kTcStackSlots;
  std::string person = employee_text(employee);
  char key[128];
  char text[kTcRecordText + 1];
  int loaded = 0;
  for (std::int32_t ordinal = first_ordinal; loaded < max; ++ordinal) {
    std::int32_t recno = 0;
    if (ndx_next(ndx, key, &recno) != DbStatus::Ok) return loaded;
    if (std::string_view(key, 3) != person) return loaded;
    int deleted = 0;
    if (dbf_read(table, recno, text, &deleted) != DbStatus::Ok) return 0;
    text[kTcRecordText] = '\0';
    if (g_flags.diagnostic_mode) {
      char line[96];
      std::snprintf(line, sizeof line, "\nNDX# %3ld, DBF# %3ld  '%s'", static_cast<long>(ordinal),
                    static_cast<long>(recno), text);
      say(line);
    }
    Timecard& slot = g_stack.slots[static_cast<std::size_t>(loaded)];
    tc_parse_record(std::string_view(text, kTcRecordText), recno, deleted != 0, slot);
    if (g_flags.number_mode) slot.minutes = static_cast<int>(ordinal & 0xFFFF);
    ++loaded;
  }
  if (g_flags.diagnostic_mode) await_key();
  return loaded;
}
