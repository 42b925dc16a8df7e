#include "db/timecards/tc.h"
#include "db/timecards/tc_rebuild.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "db/journal.h"
#include "platform/flags.h"
#include "platform/paths.h"
#include "platform/settings.h"

namespace {

// A new database is written under these names and renamed into place.
constexpr const char* kTableTemp = "HOURDESK.D$$";
constexpr const char* kNotesTemp = "HOURDESK.N$$";

// The schema of HOURDESK.DAT as a chain for dbf_create.
const FieldSpec kSchema[kTcFieldCount] = {
    {"WORKDATE", 'D', 8, 0, &kSchema[1]}, {"EMPNUM", 'N', 3, 0, &kSchema[2]},   {"CUSTCODE", 'N', 3, 0, &kSchema[3]},
    {"PROJCODE", 'N', 3, 0, &kSchema[4]}, {"TASKCODE", 'N', 3, 0, &kSchema[5]}, {"WORKTIME", 'N', 4, 0, &kSchema[6]},
    {"IOFLAG", 'N', 1, 0, &kSchema[7]},   {"NOTES", 'M', 10, 0, nullptr},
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
constexpr int kEmployeeAt = 8, kClientAt = 11, kProjectAt = 14, kTaskAt = 17, kMinutesAt = 20, kFlagAt = 24,
              kMemoAt = 25;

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

// The number of the record piece of width bytes at `at` (0 past the end).
int piece_number(std::string_view text, int at, int width) {
  if (at >= static_cast<int>(text.size())) return 0;
  return tc_field_number(text.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(width)));
}

// The block number a memo field names; 0 for no note or a bad reference.
std::int32_t memo_block(std::string_view field) {
  std::int32_t block = 0;
  return dbt_reference(field, &block) == MemoRef::Block ? block : 0;
}

// value as exactly width digits with leading zeros at out, kept within
// 0..10^width - 1. Every record written goes through here: digits without
// snprintf.
void put_zero_padded(char* out, int value, int width) {
  int limit = 1;
  for (int i = 0; i < width; ++i) limit *= 10;
  if (value < 0) value = 0;
  if (value >= limit) value = limit - 1;
  if (width == 3 || width == 4) {
    // The codes and the minutes: three digits from the table, then the last.
    std::memcpy(out, kTcThreeDigits.text[width == 3 ? value : value / 10], 3);
    if (width == 4) out[3] = static_cast<char>('0' + value % 10);
    return;
  }
  for (int i = width - 1; i >= 0; --i, value /= 10) out[i] = static_cast<char>('0' + value % 10);
}

std::string employee_text(int employee) {
  // Every key starts with it: the IDs 0-999 are written without snprintf.
  if (employee >= 0 && employee <= 999) {
    const char digits[3] = {static_cast<char>('0' + employee / 100), static_cast<char>('0' + employee / 10 % 10),
                            static_cast<char>('0' + employee % 10)};
    return std::string(digits, 3);
  }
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

// Opens the indexes named by the bits of `which` into their slots; a
// failure is shown with the index's path and ends start-up. With damaged
// given, an index file that will not open (any header it cannot take, a
// file it cannot read) is left closed and its bit set there instead: the
// start-up check offers to rebuild it, since an index holds nothing the
// table lacks. Only a lack of handles or memory, which a rebuild cannot
// mend, still ends start-up.
bool open_indexes(unsigned which = 0xF, unsigned* damaged = nullptr) {
  for (int i = 0; i < kTcIndexCount; ++i) {
    if (!(which & (1u << i))) continue;
    IndexSlot& slot = g_tcdb.index_slots[static_cast<std::size_t>(i)];
    std::string dos = tc_data_path(slot.file_name);
    if (ndx_open(find_existing(dos), &slot.handle) != DbStatus::Ok) {
      slot.handle = nullptr;
      if (damaged && g_engine.db_error != 1401 && g_engine.db_error != 1403) {
        *damaged |= 1u << i;
        continue;
      }
      report_error("ERROR OPENING INDEX " + dos);
      return false;
    }
  }
  return true;
}

// Existing and not empty: a file of no bytes (left by a crash while it was
// being made) counts as missing.
bool file_present(const std::string& dos) {
  if (!path_exists(dos)) return false;
  std::error_code ec;
  const auto bytes = std::filesystem::file_size(find_existing(dos), ec);
  return !ec && bytes > 0;
}

// Brings a file just written under a temporary name to the disk before it
// is renamed into place.
bool sync_file(const std::string& host) {
  FileLayer& files = base_files();
  const int fd = files.open_rw(host.c_str());
  if (fd < 0) return false;
  const bool ok = files.sync(fd) == 0;
  return files.close(fd) == 0 && ok;
}

std::string data_folder_host() {
  std::string host = path_for_write(tc_data_path("X"));
  host.pop_back();
  if (host.size() > 1 && host.back() == '/') host.pop_back();
  return host.empty() ? "." : host;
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

// The highest note block that records first..last of the open table name,
// 0 for none. The records are read in large pieces straight from the file.
std::int32_t highest_note_block_in(std::int32_t first_record, std::int32_t last_record) {
  DbfHandle* t = g_tcdb.tc_table;
  constexpr std::int32_t kPerPiece = 2048;
  std::vector<char> piece(static_cast<std::size_t>(kPerPiece) * t->record_length);
  std::int32_t highest = 0;
  for (std::int32_t first = first_record; first <= last_record; first += kPerPiece) {
    const std::int32_t n = std::min(kPerPiece, last_record - first + 1);
    const long want = static_cast<long>(n) * t->record_length;
    const std::int64_t at = t->header_length + static_cast<std::int64_t>(first - 1) * t->record_length;
    if (engine_files().read_at(t->fd, at, piece.data(), static_cast<std::size_t>(want)) != want) break;
    for (std::int32_t k = 0; k < n; ++k) {
      const char* rec = piece.data() + static_cast<std::size_t>(k) * t->record_length;
      highest = std::max(highest, memo_block(std::string_view(rec + 1 + kMemoAt, kMemoFieldWidth)));
    }
  }
  return highest;
}

// The highest note block the cards name, as far as a new note must stay
// above it; 0 for none. A notes file that looks whole (dbt_looks_whole)
// holds every block the cards name unless it is an older copy, and then
// the newest cards, at the end of the table, name blocks past its end: only
// those (g_tcdb.note_tail) are read, and the whole table only when one of them does or the
// file does not look whole. At start-up this saves a read of every card.
std::int32_t highest_note_block() {
  DbfHandle* t = g_tcdb.tc_table;
  const std::int32_t count = tc_record_count(t);
  if (count <= 0 || t->record_length != kTcRecordText + 1) return 0;
  // Records still in the table's buffer are not in the file yet.
  DbStatus st = dbf_flush(t);
  if (st != DbStatus::Ok) return 0;
  const std::int32_t tail_records = g_tcdb.note_tail;
  if (count > tail_records && dbt_looks_whole(g_tcdb.tc_notes)) {
    const std::int32_t tail = highest_note_block_in(count - tail_records + 1, count);
    if (tail < g_tcdb.tc_notes->header_next_free) return tail;
  }
  return highest_note_block_in(1, count);
}

// New notes start above every block a card names and above that note's
// text, even where the notes file is shorter (cut, or an older copy).
bool reserve_note_blocks() {
  const std::int32_t highest = highest_note_block();
  return highest == 0 || dbt_reserve(g_tcdb.tc_notes, highest) == DbStatus::Ok;
}

// Opens the notes file, creating it only when no such file exists. A notes
// file made here gets its header written at once by a close and reopen.
bool open_notes() {
  std::string dos = tc_data_path(kTcNotesFile);
  bool created = false;
  if (!file_present(dos)) {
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
  return reserve_note_blocks();
}

// Creates an empty database: the table, the notes file when there is none,
// and the four indexes, each under a temporary name, synced, and renamed
// into place only when all of them were made, the table last: a crash on
// the way leaves no table, or a table whose missing indexes start-up
// offers to rebuild. False when a file cannot be made (the temporaries are
// removed).
bool create_database(const std::string& table_dos) {
  struct Made {
    std::string temp;
    std::string final_dos;
  };
  std::vector<Made> made;
  bool ok = true;
  auto make = [&](const std::string& temp_dos, const std::string& final_dos, auto create) {
    if (!ok) return;
    remove_every_case(temp_dos);
    ok = create(path_for_write(temp_dos)) == DbStatus::Ok && sync_file(find_existing(temp_dos));
    made.push_back({temp_dos, final_dos});
  };
  std::string notes = tc_data_path(kTcNotesFile);
  if (!file_present(notes))
    make(tc_data_path(kNotesTemp), notes, [](const std::string& host) { return dbt_create(host); });
  for (int i = 0; i < kTcIndexCount; ++i) {
    const IndexSlot& slot = g_tcdb.index_slots[static_cast<std::size_t>(i)];
    make(tc_data_path(kIndexDefs[i].temp_name), tc_data_path(slot.file_name), [&](const std::string& host) {
      return ndx_create(host, slot.expression.c_str(), slot.key_length, slot.key_type);
    });
  }
  make(tc_data_path(kTableTemp), table_dos,
       [](const std::string& host) { return dbf_create(host, kTcFieldCount, tc_schema()); });
  for (const Made& m : made) {
    if (!ok) break;
    // Files of these names hold nothing to keep (none, or empty ones).
    remove_every_case(m.final_dos);
    ok = base_files().rename(find_existing(m.temp).c_str(), path_for_write(m.final_dos).c_str()) == 0;
  }
  if (!ok) {
    for (const Made& m : made) remove_every_case(m.temp);
    return false;
  }
  static_cast<void>(base_files().sync_dir(data_folder_host().c_str()));
  return true;
}

// Bit i set: index i has no file.
unsigned missing_indexes() {
  unsigned missing = 0;
  for (int i = 0; i < kTcIndexCount; ++i)
    if (!file_present(tc_data_path(g_tcdb.index_slots[static_cast<std::size_t>(i)].file_name))) missing |= 1u << i;
  return missing;
}

// Rebuilds all four indexes from the open table after the user agreed at
// start-up (tc_rebuild_indexes): each is built beside its file and renamed
// over it, and opened again. A failure leaves every index that was not
// replaced as it was, so that a missing one is asked about again.
bool rebuild_indexes() {
  say("\n\nREBUILDING THE INDEX FILES, PLEASE WAIT...");
  if (tc_rebuild_indexes(0xF) == DbStatus::Ok) return true;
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

bool tc_folder_is_read_only() { return path_exists(tc_data_path(kTcPulledFile)); }

std::string tc_data_path(std::string_view file_name) {
  std::string path = g_settings.data_dir;
  path += file_name;
  return path;
}

const FieldSpec* tc_schema() { return kSchema; }

// --- open and close --------------------------------------------------------

namespace {

// Tracks the six open files in the journal, so that everything written to
// them up to the next commit is one commit.
void start_journal() {
  if (!g_tcdb.journal) return;
  jnl_begin(path_for_write(tc_data_path(kTcJournalFile)));
  if (handle_open(g_tcdb.tc_table)) jnl_track(g_tcdb.tc_table->fd, find_existing(tc_data_path(kTcTableFile)));
  if (handle_open(g_tcdb.tc_notes)) jnl_track(g_tcdb.tc_notes->fd, find_existing(tc_data_path(kTcNotesFile)));
  for (const IndexSlot& slot : g_tcdb.index_slots)
    if (handle_open(slot.handle)) jnl_track(slot.handle->fd, find_existing(tc_data_path(slot.file_name)));
}

// The absolute form of a host path (its folder resolved), or "" when the
// folder is not there.
std::string absolute_host(const std::string& host) {
  char* real = ::realpath(folder_of(host).c_str(), nullptr);
  if (!real) return {};
  std::string out = real;
  std::free(real);
  if (out != "/") out += '/';
  return out + name_of(host);
}

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

// The files outside DATA a journal may name: the tables file in SYSTEM and
// an archive file (the configured one, or one named *.ARK).
bool journal_may_name(const std::string& path) {
  const std::string tables = absolute_host(path_for_write(g_settings.system_dir + kTcTablesFile));
  if (folder_of(path) == folder_of(tables) && same_name(name_of(path), name_of(tables))) return true;
  if (path == absolute_host(path_for_write(g_settings.archive_file))) return true;
  const std::string name = name_of(path);
  return name.size() > 4 && same_name(std::string_view(name).substr(name.size() - 4), ".ARK");
}

// Undoes a save that a previous run (or this one) could not finish. False
// when the journal is there but could not be rolled back. A journal that
// does not belong to these files is set aside with one message.
bool recover_journal() {
  const std::string dos = tc_data_path(kTcJournalFile);
  const std::string host = path_exists(dos) ? find_existing(dos) : path_for_write(dos);
  std::string aside;
  if (jnl_recover(host, journal_may_name, &aside) != DbStatus::Ok) return false;
  if (!aside.empty()) {
    sound_bell();
    say("\nHOURDESK.JNL DOES NOT MATCH THESE FILES OR IS DAMAGED: NOT APPLIED, KEPT AS " + name_of(aside) +
        ".\nTHE FILES WERE LEFT AS THEY ARE. PRESS ANY KEY");
    await_key();
  }
  return true;
}

// Writes every buffered change of the open files to the layer below
// (the journal while one runs). Gives the first failure.
DbStatus flush_all() {
  DbStatus first = DbStatus::Ok;
  if (handle_open(g_tcdb.tc_table)) keep_first_failure(first, dbf_flush(g_tcdb.tc_table));
  if (handle_open(g_tcdb.tc_notes)) keep_first_failure(first, dbt_flush(g_tcdb.tc_notes));
  for (IndexSlot& slot : g_tcdb.index_slots)
    if (handle_open(slot.handle)) keep_first_failure(first, ndx_flush(slot.handle));
  return first;
}

// Drops every handle without writing.
void discard_handles() {
  if (handle_open(g_tcdb.tc_table)) dbf_discard(g_tcdb.tc_table);
  g_tcdb.tc_table = nullptr;
  if (handle_open(g_tcdb.tc_notes)) dbt_discard(g_tcdb.tc_notes);
  g_tcdb.tc_notes = nullptr;
  for (IndexSlot& slot : g_tcdb.index_slots) {
    if (handle_open(slot.handle)) ndx_discard(slot.handle);
    slot.handle = nullptr;
  }
}

// After a rollback the files are as they were before the save, but the
// handles still hold what the save changed: they are dropped and the files
// opened again. db_error keeps the failure that caused it.
void reload_database() {
  const std::int16_t cause = g_engine.db_error;
  jnl_abandon();
  discard_handles();
  jnl_end();
  static_cast<void>(recover_journal());
  const std::string table = find_existing(tc_data_path(kTcTableFile));
  if (dbf_open(table, &g_tcdb.tc_table) != DbStatus::Ok) g_tcdb.tc_table = nullptr;
  if (g_tcdb.tc_table && !open_notes()) g_tcdb.tc_notes = nullptr;
  if (g_tcdb.tc_table && g_tcdb.tc_notes) static_cast<void>(open_indexes());
  start_journal();
  g_engine.db_error = cause;
}

// Bit i set: index i does not agree with the table: it could not be read
// (bit set in damaged), its key length, type or expression is not the
// schema's, its tree is damaged, or it holds another number of keys than
// the table holds records (erased ones included, as the indexes keep them).
unsigned disagreeing_indexes(unsigned damaged) {
  const std::int32_t records = tc_record_count(g_tcdb.tc_table);
  unsigned bad = damaged;
  for (int i = 0; i < kTcIndexCount; ++i) {
    const IndexSlot& slot = g_tcdb.index_slots[static_cast<std::size_t>(i)];
    NdxHandle* h = slot.handle;
    if (!handle_open(h)) {
      bad |= 1u << i;
      continue;
    }
    std::int32_t keys = 0;
    if (h->key_length != slot.key_length || h->numeric != 0 || h->expression != slot.expression ||
        ndx_key_count(h, &keys) != DbStatus::Ok || keys != records)
      bad |= 1u << i;
  }
  return bad;
}

// An index of the open database met damage while the program works (a
// page outside the file, a cycle): said once on the message line, however
// many walks meet it. The start-up check walks every page of each index,
// so the next start finds the same damage and offers the rebuild.
void tell_index_damage(const NdxHandle* ndx) {
  for (const IndexSlot& slot : g_tcdb.index_slots)
    if (slot.handle == ndx)
      report_error(std::string("DAMAGED INDEX ") + slot.file_name + ": REBUILD OFFERED AT NEXT START");
}

}  // namespace

bool tc_open_database() {
  g_tcdb.read_only = tc_folder_is_read_only();
  g_tcdb.pack_due = false;
  // Damage met by the start-up check is asked about, not shown.
  g_engine.index_damage = nullptr;
  jnl_end();
  // A save that could not finish is undone before anything reads the files.
  if (!recover_journal()) {
    say("\nUNABLE TO UNDO THE UNFINISHED SAVE IN HOURDESK.JNL");
    return fail_open();
  }
  // A replacement of the files cut short by a crash is finished first.
  tc_finish_replacement();
  std::string table_dos = tc_data_path(kTcTableFile);
  unsigned missing = 0;
  if (file_present(table_dos)) {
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
  unsigned damaged = 0;
  if (missing) {
    // Freshly built from the table: nothing to check them against. The
    // program's start-up packs the database next (open_database_at_start_up).
    if (!rebuild_indexes()) return fail_open();
    g_tcdb.pack_due = true;
  } else if (!open_indexes(0xF, &damaged)) {
    return fail_open();
  } else if (disagreeing_indexes(damaged) != 0) {
    // Each index against the table: counts, tree and key layout.
    say("THE INDEX FILES DO NOT AGREE WITH THE TIMECARD TABLE. REBUILD THEM NOW? (Y/N) ");
    if (ask() != 'Y') return fail_open();
    if (!rebuild_indexes()) return fail_open();
    if (disagreeing_indexes(0) != 0) {
      char msg[64];
      std::snprintf(msg, sizeof msg, "\nUNABLE TO REBUILD THE INDEX FILES (%d)", g_engine.db_error);
      say(msg);
      return fail_open();
    }
  }
  g_engine.index_damage = tell_index_damage;
  start_journal();
  return true;
}

bool tc_recover_journal() { return recover_journal(); }

DbStatus tc_close_database() {
  DbStatus first = DbStatus::Ok;
  if (g_engine.journal) {
    // What is still buffered is one last commit; after a failed one the
    // handles no longer match their files and are dropped unwritten.
    first = flush_all();
    if (first == DbStatus::Ok) first = jnl_commit();
    jnl_abandon();
    if (first != DbStatus::Ok) discard_handles();
    jnl_end();
  }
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
  DbStatus first = flush_all();
  if (!g_engine.journal) return first;
  if (first == DbStatus::Ok) first = jnl_commit();
  if (first != DbStatus::Ok) reload_database();
  return first;
}

void tc_abandon_save() {
  if (!g_engine.journal) return;
  // What the handles still buffer is dropped too.
  static_cast<void>(flush_all());
  if (jnl_pending()) reload_database();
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
  if (dbf_open(find_existing(tc_data_path(kTcTableFile)), &table) != DbStatus::Ok) {
    say("\nERROR OPENING HOURDESK DATABASE FOR REC_CNT");
    if (g_tcdb.hooks.fatal_exit) g_tcdb.hooks.fatal_exit(1);
    return 0;
  }
  std::int32_t count = tc_record_count(table);
  static_cast<void>(dbf_close(table));
  return count;
}

std::int32_t tc_index_key_count(NdxHandle* ndx) {
  std::int32_t count = 0;
  if (ndx_key_count(ndx, &count) == DbStatus::Ok) return count;
  // A damaged tree: the keys a walk reaches.
  if (ndx_rewind(ndx) != DbStatus::Ok) return 0;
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
  if (static_cast<int>(trimmed.size()) < width) key.append(static_cast<std::size_t>(width) - trimmed.size(), '0');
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

int tc_field_number(std::string_view piece) {
  std::size_t i = 0;
  while (i < piece.size() && piece[i] == ' ') ++i;
  bool negative = false;
  if (i < piece.size() && (piece[i] == '-' || piece[i] == '+')) negative = piece[i++] == '-';
  int value = 0;
  while (i < piece.size() && piece[i] >= '0' && piece[i] <= '9') value = value * 10 + (piece[i++] - '0');
  return negative ? -value : value;
}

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
    // Only a field that names a block carries a note; blanks, NULs and bad
    // references read as no note.
    std::int32_t block = 0;
    if (dbt_reference(field, &block) == MemoRef::Block) slot.memo.assign(field);
  }
}

void tc_record_text_into(const Timecard& card, char (&out)[kTcRecordText]) {
  if (card.date.size() >= 8) {
    std::memcpy(out, card.date.data(), 8);  // the usual date: one move of a known length
  } else {
    std::memcpy(out, card.date.data(), card.date.size());
    std::memset(out + card.date.size(), ' ', 8 - card.date.size());
  }
  put_zero_padded(out + kEmployeeAt, card.employee, 3);
  put_zero_padded(out + kClientAt, card.client, 3);
  put_zero_padded(out + kProjectAt, card.project, 3);
  put_zero_padded(out + kTaskAt, card.task, 3);
  put_zero_padded(out + kMinutesAt, card.minutes, 4);
  out[kFlagAt] = card.export_flag == 1 ? '1' : '0';
  char* memo = out + kMemoAt;
  if (card.memo.empty()) {
    std::memset(memo, '\0', kMemoFieldWidth);
  } else {
    const std::size_t n = std::min<std::size_t>(card.memo.size(), kMemoFieldWidth);
    std::memset(memo, ' ', kMemoFieldWidth - n);
    std::memcpy(memo + kMemoFieldWidth - n, card.memo.data(), n);
  }
}

std::string tc_record_text(const Timecard& card) {
  char text[kTcRecordText];
  tc_record_text_into(card, text);
  return std::string(text, kTcRecordText);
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
// through the key its record gives: a seek to the pair of that key and
// record number, and a count of the pairs before it. 0 when the record or
// the pair is not where its key says; the caller then walks the whole
// index.
std::int32_t ordinal_by_key(NdxHandle* ndx, std::int32_t recno) {
  int index = 0;
  while (index < kTcIndexCount && g_tcdb.index_slots[static_cast<std::size_t>(index)].handle != ndx) ++index;
  if (ndx == nullptr || index == kTcIndexCount || recno < 1 || !handle_open(g_tcdb.tc_table)) return 0;
  Timecard card;
  if (!tc_read_into_slot(recno, card)) return 0;
  const std::string want = tc_build_key(tc_key_tail(card, index), ndx->key_length, card.employee);
  if (static_cast<int>(want.size()) != ndx->key_length || want.find('\0') != std::string::npos) return 0;
  if (ndx_seek_pair(ndx, want.c_str(), recno) != DbStatus::Ok) return 0;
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

bool tc_fetch_nth(DbfHandle* table, NdxHandle* ndx, std::int32_t ordinal, std::string& text, bool& erased,
                  std::int32_t& recno) {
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
