// The timecard store: the timecard table HOURDESK.DAT, its notes file
// HOURDESK.NTS and the four permanent indexes, all in the DATA folder and
// kept open for the whole run (closed and reopened at the commit points).
// Owns the schema, the Timecard record, key building and upkeep, the
// timecard stack (the frame of up to 100 cards the view window shows and
// slot 0, the work record of every scan) and the helpers that read
// timecards in index order. Messages, questions and the program's end go
// through the hooks in g_tcdb.hooks: connect_timecard_hooks() (timecard
// screens) points them at the console, the message line and the key source
// of the screen layer; the shell adds fatal_exit, tests script them.
//
// Record text (35 bytes; the table puts the deletion flag in front):
//   OFFSET  SIZE  FIELD     CONTENT
//   0       8     WORKDATE  work date YYYYMMDD with the real century
//   8       3     EMPNUM    employee ID, leading zeros
//   11      3     CUSTCODE  client code, leading zeros
//   14      3     PROJCODE  project code, leading zeros
//   17      3     TASKCODE  task code, leading zeros
//   20      4     WORKTIME  minutes 0000-9999
//   24      1     IOFLAG    "0" not yet exported, "1" exported
//   25      10    NOTES     first block of the note, right-aligned and
//                           blank-filled; ten NUL bytes: no note
// HOURDESK.DAT: version 0x83, header length 290, record length 36; a new
// table is 291 bytes. Index keys: the employee ID as 3 digits followed by
// the work date (HD_DATE.NDX, 11 bytes) or a code as 3 digits (HD_CUST,
// HD_PROJ, HD_TASK, 6 bytes): employee 7 on 12/20/26 has the date key
// "00720261220".
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "db/engine.h"

// The store's files in the DATA folder: the table, its notes and the
// rollback journal of a commit in progress.
inline constexpr const char* kTcTableFile = "HOURDESK.DAT";
inline constexpr const char* kTcNotesFile = "HOURDESK.NTS";
inline constexpr const char* kTcJournalFile = "HOURDESK.JNL";
inline constexpr const char* kTcJournalAside = "HOURDESK.JNL.BAD";  // a journal not applied
inline constexpr const char* kTcTablesFile = "HOURDESK.TBL";        // in the SYSTEM folder
// Marks a read-only folder (one `hourdesk pull` made): its text says
// where from and when. Nothing in such a folder is added, changed or erased.
inline constexpr const char* kTcPulledFile = "HOURDESK.PUL";
// The installation's identity for the office server (a UUID as text).
inline constexpr const char* kTcInstallationIdFile = "HOURDESK.UID";

inline constexpr int kTcRecordText = 35;  // text bytes of a timecard record
// Where fields start in the record text (the table above).
inline constexpr int kTcEmployeeAt = 8, kTcClientAt = 11, kTcFlagAt = 24, kTcMemoAt = 25;
// The length of WORKDATE at the front of a record's text: up to its first
// NUL, at most 8 (strnlen(text, 8), without a call: it is asked of every
// record a scan reads).
inline std::size_t tc_date_length(const char* text) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint64_t word = 0;
    std::memcpy(&word, text, 8);
    // The lowest byte that is zero sets the top bit of its byte here (a
    // higher one may too, but only the lowest counts).
    const std::uint64_t zero = (word - 0x0101010101010101) & ~word & 0x8080808080808080;
    return zero == 0 ? 8 : static_cast<std::size_t>(std::countr_zero(zero)) / 8;
  }
  std::size_t n = 0;
  while (n < 8 && text[n] != '\0') ++n;
  return n;
}
// True when the eight bytes at p are all ASCII digits: every byte's high
// nibble 3, and adding 6 to each does not carry out of its low nibble.
inline bool tc_eight_digits(const char* p) {
  constexpr std::uint64_t kZeros = 0x3030303030303030, kHigh = 0xF0F0F0F0F0F0F0F0, kSixes = 0x0606060606060606;
  std::uint64_t word = 0;
  std::memcpy(&word, p, 8);
  return (word & kHigh) == kZeros && ((word + kSixes) & kHigh) == kZeros;
}
inline constexpr int kTcFieldCount = 8;    // fields of the timecard table
inline constexpr int kTcIndexCount = 4;    // permanent indexes
inline constexpr int kTcStackSlots = 100;  // slots of the timecard stack

// "000" to "999": the three digits of every code a record or key holds,
// written without arithmetic per digit.
struct TcThreeDigits {
  char text[1000][3];
  constexpr TcThreeDigits() : text() {
    for (int v = 0; v < 1000; ++v) {
      text[v][0] = static_cast<char>('0' + v / 100);
      text[v][1] = static_cast<char>('0' + v / 10 % 10);
      text[v][2] = static_cast<char>('0' + v % 10);
    }
  }
};
inline constexpr TcThreeDigits kTcThreeDigits;

// The four permanent indexes, numbered as in index_slots.
enum TcIndex : int { kIndexDate = 0, kIndexClient = 1, kIndexProject = 2, kIndexTask = 3 };

// One timecard in memory; the slots of the timecard stack are of this type.
struct Timecard {
  std::string date;        // work date YYYYMMDD (8 characters)
  int employee = 0;        // employee ID 1-999
  int client = 0;          // client code
  int project = 0;         // project code
  int task = 0;            // task code
  int minutes = 0;         // minutes worked 0-9999 (the index ordinal in number mode)
  int export_flag = 0;     // 0 not yet exported, 1 exported
  std::int32_t recno = 0;  // record number in HOURDESK.DAT
  bool erased = false;     // the record's deletion flag is set
  std::string memo;        // the 10 characters of NOTES; empty: no note
};

// One of the four permanent indexes.
struct IndexSlot {
  const char* file_name = nullptr;  // "HD_DATE.NDX" ...
  NdxHandle* handle = nullptr;      // valid while open, else null
  char key_type = 'C';              // key type letter given to ndx_create
  int key_length = 0;               // 11 for the date index, 6 for the others
  std::string expression;           // key expression stored in the header
  std::string old_tail;             // key tail the card had (date text or code as decimal text)
  std::string new_tail;             // key tail the card has now
  std::int32_t key_count = 0;       // keys counted by the pack
};

// Ways the layer reaches the screen and the shell. reset_tc_database()
// leaves them all empty; connect_timecard_hooks() points the first six at
// the screen layer (console_write, ask_yes_no, show_error, read_key,
// clear_screen, ring_bell). An empty hook does nothing: an empty ask_yes_no
// answers 'N'.
struct TcHooks {
  std::function<void(std::string_view)> print;       // plain console text at the cursor; "\n" starts a line
  std::function<int()> ask_yes_no;                   // waits for Y, N or Esc: 'Y', 'N' or 27; echoes Y/N
  std::function<void(std::string_view)> show_error;  // message line: the text, " (db_error)", the bell
  std::function<int()> wait_key;                     // waits for one key
  std::function<void()> clear_screen;                // clears the screen, cursor to the top left
  std::function<void()> bell;                        // sounds the bell
  std::function<void(int)> fatal_exit;               // orderly end with the status; does not return
};

// The timecard layer's program-wide state.
struct TimecardDb {
  DbfHandle* tc_table = nullptr;                     // HOURDESK.DAT while open, else null
  DbtHandle* tc_notes = nullptr;                     // HOURDESK.NTS while open, else null
  std::array<IndexSlot, kTcIndexCount> index_slots;  // 0 date, 1 client, 2 project, 3 task
  TcHooks hooks;                                     // screen and shell services
  bool journal = true;                               // saves go through HOURDESK.JNL (off only to compare
                                                     // the files written without it)
  std::int32_t note_tail = 4096;                     // records at the table's end whose notes start-up
                                                     // checks against a notes file that looks whole
  bool read_only = false;                            // DATA is a pulled folder (HOURDESK.PUL): set by
                                                     // tc_open_database; the screens refuse every write
  bool pack_due = false;                             // the open rebuilt missing indexes at the user's
                                                     // word: the start-up's quiet pack follows it
};
extern TimecardDb g_tcdb;

// The timecard stack: a frame of up to 100 consecutive cards of the current
// person in the order of the current index. Slot 0 is also the work record
// of every scan (reports, transfers, pack, dump, renumbering).
struct TimecardStack {
  std::array<Timecard, kTcStackSlots> slots;  // slot k: the card at ordinal toprec + k
  std::int32_t toprec = 0;                    // ordinal of slot 0 in the current index
  std::int32_t first = 0;                     // ordinal of the person's first card; 0 none
  std::int32_t last = 0;                      // ordinal of the person's last card; 0 none
  std::int32_t count = 0;                     // the person's cards: last - first + 1, or 0
  int loaded = 0;                             // slots filled by the last frame load
  int top = 0;                                // slot shown on the first card row
  int bottom = 14;                            // slot shown on the last card row (top + 14)
  int lit = 0;                                // slot of the highlighted card
  int current_index = kIndexDate;             // index ordering the stack (TcIndex), shared with the reports
  bool key_changed = false;                   // the last save changed the card's key in the current index
  bool view_visible = false;                  // the card rows are on screen and the command bar waits
};
extern TimecardStack g_stack;

// Puts the layer back to its start values: no handles (nothing is closed),
// the four index slots with their names, key lengths and expressions, no
// hooks, an empty stack. Tests call it in SetUp after reset_engine().
void reset_tc_database();
// Empties the stack and makes the date index current.
void reset_timecard_stack();

// The handle of the current index (g_stack.current_index); null while closed.
NdxHandle* tc_current_index();

// The DOS-style path of a file in the DATA folder (the setting followed
// directly by the name).
std::string tc_data_path(std::string_view file_name);

// Whether the DATA folder is a read-only pulled folder (HOURDESK.PUL).
bool tc_folder_is_read_only();

// The one line the screens and commands refuse a write in such a folder with.
inline constexpr const char* kTcReadOnlyMessage =
    "  This folder is a read-only copy of the office's cards (hourdesk pull).";

// The chain of field descriptions of the timecard table, in record order
// (for dbf_create of HOURDESK.DAT and of the pack's work table).
const FieldSpec* tc_schema();

// Start-up open or create of the whole database. Prints its messages on
// the console, asks its questions through the hooks, and on a fatal
// failure closes what it opened, calls hooks.fatal_exit(1) and (when that
// returns) gives false. True: tc_table, tc_notes and the four index handles
// are open.
bool tc_open_database();

// Rolls back a journal HOURDESK.JNL left in DATA by a save cut short, as
// start-up does before anything reads the files, and removes it. True when
// there was none or it was rolled back; false when it stays (db_error says why).
[[nodiscard]] bool tc_recover_journal();

// Closes tc_table, tc_notes and the four indexes in the order date, client,
// project, task, whatever each result. Gives the first failure (Ok when all
// closed cleanly); at the program's end the result is ignored.
DbStatus tc_close_database();

// Closes every timecard file (a failure is shown once as "ERROR CLOSING
// TIMECARD FILES" with a key wait) and runs tc_open_database.
bool tc_reopen_database();

// The commit point: every table, notes and index write since the last
// commit reaches the files and the disk as one, through the journal
// HOURDESK.JNL: the table's pending records and header, the notes, the
// indexes' changed pages and headers, each changed file synced. A card
// saved before it survives a kill or a power cut. On failure (db_error says
// which) every file is put back as it was after the last commit, the open
// handles are opened again on them, and the status is returned: the
// caller only shows its message. Otherwise every handle stays open where
// it was, with its index cache.
[[nodiscard]] DbStatus tc_commit_save();

// Drops every write since the last commit after a write failed before the
// commit was reached: the files stay as they were and the handles are
// opened again on them. Nothing happens when nothing is pending.
void tc_abandon_save();

// Counts. tc_record_count: records including buffered ones, 0 when the
// engine fails. tc_count_timecards: the same for tc_table, opening
// HOURDESK.DAT just for the count while the database is closed (a failed
// open prints "\nERROR OPENING HOURDESK DATABASE FOR REC_CNT" and ends the
// program; 0 when fatal_exit returns). tc_index_key_count: keys of an index
// from its kept page counts (a damaged tree: the keys a walk reaches), 0
// when it cannot be read.
std::int32_t tc_record_count(DbfHandle* table);
std::int32_t tc_count_timecards();
std::int32_t tc_index_key_count(NdxHandle* ndx);

// A key: the employee ID with leading zeros to 3 digits, then the tail
// trimmed of blanks and given leading zeros up to key_length - 3 characters
// (a longer tail is not cut).
std::string tc_build_key(std::string_view tail, int key_length, int employee);

// Key tails of a card for an index: the date text, or the code as decimal text.
std::string tc_key_tail(const Timecard& card, int index);

// Whether tc_update_key reports failures itself. The entry form lets it
// (message, key wait after a failed add); batch work (pack, import,
// unarchive, renumbering, rebuilding) reports the returned status once.
enum class TcReport { Show, Quiet };

// Key upkeep of index `index` for record recno of employee: with change 1
// removes the key built from the slot's old tail ("KEY REMOVAL FAILED"),
// then in every case adds the key built from the new tail ("KEY ADD
// FAILED", then a key wait). Gives the first failure, Ok when both worked.
DbStatus tc_update_key(int index, std::int32_t recno, int employee, int change, TcReport report = TcReport::Show);

// The four keys of a new card (record card.recno): new tails from the card,
// tc_update_key without removal for each index. Stops at the first failure
// and gives it.
DbStatus tc_add_keys(const Timecard& card, TcReport report = TcReport::Show);

// The decimal value of a numeric field or record piece: leading blanks (and
// zeros), an optional sign, digits up to the first other character; 0 for
// none.
int tc_field_number(std::string_view piece);

// Fills slot from a record's text (at least 35 bytes are used when given;
// a shorter text leaves the missing fields 0 or empty).
void tc_parse_record(std::string_view text, std::int32_t recno, bool erased, Timecard& slot);

// The 35 bytes of a card's record text: numbers with leading zeros (each
// kept within its field's range), the memo field or ten NUL bytes.
std::string tc_record_text(const Timecard& card);
// The same 35 bytes into out, for writers of many records.
void tc_record_text_into(const Timecard& card, char (&out)[kTcRecordText]);

// Reads record recno of tc_table into slot: true when read and parsed.
bool tc_read_into_slot(std::int32_t recno, Timecard& slot);

// The minutes of the card as its record holds them (the slot shows the
// ordinal in number mode); -1 when the record cannot be read.
int tc_record_minutes(const Timecard& card);

// Rewinds ndx and takes ordinal - 1 keys, so that the next ndx_next yields
// the entry with that 1-based ordinal. False when ordinal < 1 or a step fails.
bool tc_index_skip(NdxHandle* ndx, std::int32_t ordinal);

// The record at an ordinal of an index: skip, one ndx_next, dbf_read.
// text receives the 35 bytes of the record.
bool tc_fetch_nth(DbfHandle* table, NdxHandle* ndx, std::int32_t ordinal, std::string& text, bool& erased,
                  std::int32_t& recno);

// The 1-based position of the first entry with record number recno; 0 when
// absent or on failure. In a database index the key the record gives is
// sought first; where it does not lead to the record, the index is walked
// from the first key.
std::int32_t tc_index_ordinal(NdxHandle* ndx, std::int32_t recno);

// ndx_next, then that record of tc_table into slot 0. key receives the key.
bool tc_next_into_slot0(NdxHandle* ndx, std::string& key);

// Loads up to max cards of employee from ordinal first_ordinal of ndx into
// the stack's slots 0, 1, ...; stops at the first key of another employee
// or the end of the index. 0 when the index cannot be positioned or a
// record cannot be read. In number mode each slot's minutes become the
// card's ordinal (low 16 bits); the diagnostic mode lists each card.
int tc_load_stack(DbfHandle* table, NdxHandle* ndx, std::int32_t first_ordinal, int max, int employee);
