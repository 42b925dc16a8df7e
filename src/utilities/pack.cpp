#include "utilities/pack.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "db/timecards/tc.h"
#include "db/timecards/tc_rebuild.h"
#include "platform/paths.h"
#include "screen/console.h"
#include "screen/screen.h"
#include "screen/window.h"
#include "timecards/person.h"
#include "timecards/tables.h"
#include "utilities/prompts.h"

namespace {

// Bytes of each table's record buffer while the pack copies the records,
// and of the notes files' buffers: the old one read ahead, the new one
// written a megabyte at a time.
constexpr std::uint16_t kPackBuffer = 60 * 1024;
constexpr std::size_t kNotesReadAhead = 256 * 1024;
constexpr std::size_t kNotesWriteBehind = 1024 * 1024;

const char* const kPackTable = kTcReplacements[0].temp_name;  // PACKTEMP.DAT
const char* const kPackNotes = kTcReplacements[1].temp_name;  // TMPNOTE.NTS

// How often the record counter is repainted (it is seen only at the end
// anyway: the terminal is refreshed when a key is awaited).
constexpr std::int32_t kCounterStep = 1024;

void remove_pack_temporaries() {
  for (const TcReplacement& r : kTcReplacements) remove_every_case(tc_data_path(r.temp_name));
}

// The work files and handles of one pack, closed and removed unless kept.
struct PackWork {
  DbfHandle* table = nullptr;
  DbtHandle* notes = nullptr;
  bool keep = false;
  ~PackWork() {
    if (table) static_cast<void>(dbf_close(table));
    if (notes) static_cast<void>(dbt_close(notes));
    if (!keep) remove_pack_temporaries();
    static_cast<void>(tc_close_database());
  }
};

// A failure: its line on the console, the engine's status (Fail when the
// engine gave none).
PackResult failed(DbStatus st = DbStatus::Fail) { return {st == DbStatus::Ok ? DbStatus::Fail : st, 0, false}; }
PackResult stop(const char* text) {
  console_write(text);
  return failed();
}

}  // namespace

PackResult pack_database(bool interactive) {
  // Without the open table and notes file there is nothing to copy from:
  // packing then would put an empty database in place of the real one.
  if (!g_tcdb.tc_table || !g_tcdb.tc_notes) return stop("\nERROR OPENING TIMECARD DATABASE");
  PackWork work;
  // What is buffered reaches the old files first: a pack that stops leaves
  // them complete.
  static_cast<void>(tc_commit_save());
  remove_pack_temporaries();
  const std::string table_dos = tc_data_path(kPackTable);
  if (dbf_create(path_for_write(table_dos), kTcFieldCount, tc_schema()) != DbStatus::Ok) {
    ring_bell();
    return stop("\nUNABLE TO CREATE PACKTEMP DATABASE!");
  }
  if (dbf_open(find_existing(table_dos), &work.table) != DbStatus::Ok) {
    work.table = nullptr;
    return stop("\nERROR OPENING PACKETMP DATABASE");
  }
  // Both tables are gone through once in order: many records per read and
  // per write. The open table's buffer is put back however the pack ends.
  (void)dbf_set_buffer_size(work.table, kPackBuffer);
  struct NormalBuffer {
    ~NormalBuffer() {
      if (g_tcdb.tc_table) (void)dbf_set_buffer_size(g_tcdb.tc_table, 0);
      if (g_tcdb.tc_notes) (void)dbt_set_buffer_size(g_tcdb.tc_notes, 0);
    }
  } normal;
  (void)dbf_set_buffer_size(g_tcdb.tc_table, kPackBuffer);
  const std::int32_t count = tc_record_count(g_tcdb.tc_table);
  int counter_pos = 0;
  if (interactive) {
    clear_screen();
    console_write("HOURDESK DATABASE - PACKING UTILITY");
    console_write("\n" + std::string(51, '\xCD'));
    console_printf("\n\nStarting record count: %ld", static_cast<long>(count));
    console_write("\n");
    if (!ask_to_go_on("begin")) return {DbStatus::Ok, 0, true};
    blank_field(get_cursor() - get_cursor() % 160, 80, kAttrNormal);
    console_write("\rProcessing record:   ");
    counter_pos = get_cursor();
  } else {
    console_write("\n\nPack operation may take a while, please be patient...");
  }

  const std::string notes_dos = tc_data_path(kPackNotes);
  if (dbt_create(path_for_write(notes_dos)) != DbStatus::Ok ||
      dbt_open(find_existing(notes_dos), &work.notes) != DbStatus::Ok) {
    work.notes = nullptr;
    show_error("ERROR OPENING TEMP MEMO FILE");
    return failed();
  }
  // The notes are read about in card order, which is mostly their order
  // in the file, and written in it.
  (void)dbt_set_buffer_size(g_tcdb.tc_notes, kNotesReadAhead);
  (void)dbt_set_buffer_size(work.notes, kNotesWriteBehind);

  std::vector<TcKeyCard> keys;
  keys.reserve(static_cast<std::size_t>(count > 0 ? count : 0));
  std::int32_t k = 1, erased = 0, notes = 0;
  char text[kTcRecordText + 1], record[kTcRecordText + 1] = {};
  static char note[kMemoTextMax + 1];
  char* const memo = record + (kTcRecordText - kMemoFieldWidth);
  for (std::int32_t r = 1; r <= count; ++r) {
    int deleted = 0;
    if (dbf_read(g_tcdb.tc_table, r, text, &deleted) != DbStatus::Ok) {
      console_printf("\nUNABLE TO GET DBF REC# %ld", static_cast<long>(r));
      return failed();
    }
    if (interactive && (r % kCounterStep == 0 || r == count)) {
      set_cursor(counter_pos);
      console_printf("%5ld", static_cast<long>(r));
    }
    if (deleted) {
      ++erased;
      continue;
    }
    // The record as the card read from it is written again, its note
    // copied to the new notes file.
    if (tc_normal_record(text, record)) {
      // A note that cannot be read travels as no note; one that cannot be
      // written stops the pack.
      if (dbt_read(g_tcdb.tc_notes, memo, note) != DbStatus::Ok) {
        show_error("CANNOT READ TIMECARD NOTE");
        std::memset(memo, '\0', kMemoFieldWidth);
      } else {
        char field[kMemoFieldWidth];
        if (dbt_write(work.notes, note, field) != DbStatus::Ok) {
          show_error("NOTE UPDATE FAILED");
          return failed();
        }
        if (std::string_view(field, kMemoFieldWidth).find_first_of("0123456789") == std::string_view::npos) {
          std::memset(memo, '\0', kMemoFieldWidth);
        } else {
          std::memcpy(memo, field, kMemoFieldWidth);
          ++notes;
        }
      }
    }
    if (dbf_append(work.table, k, record) != DbStatus::Ok) return stop("\nERROR WRITING TO PACKTEMP DATABASE");
    keys.push_back(tc_key_card_of_record(text, k));
    ++k;
  }

  // The new table and notes file closed and on the disk, then the indexes.
  DbStatus closed = dbf_close(work.table);
  work.table = nullptr;
  DbStatus notes_closed = dbt_close(work.notes);
  work.notes = nullptr;
  if (closed != DbStatus::Ok || notes_closed != DbStatus::Ok || !tc_sync_path(find_existing(table_dos)) ||
      !tc_sync_path(find_existing(notes_dos)))
    return stop("\nERROR WRITING TO PACKTEMP DATABASE");
  std::string index_paths[4];
  for (int i = 0; i < kTcIndexCount; ++i) index_paths[i] = tc_data_host_path(kTcReplacements[2 + i].temp_name);
  if (DbStatus st = tc_write_index_files(keys, 0xF, index_paths); st != DbStatus::Ok) {
    show_error("INDEX KEY ADD FAILED");
    return failed(st);
  }
  static_cast<void>(tc_close_database());
  if (!tc_replace_files()) {
    // Without the marker nothing was renamed; with it, the next open
    // finishes the renames, so the new files must stay.
    work.keep = path_exists(tc_data_path(kTcReplaceMarker));
    show_error("UNABLE TO REPLACE THE DATABASE FILES");
    return failed();
  }
  for (IndexSlot& index : g_tcdb.index_slots) index.key_count = k - 1;

  if (interactive) {
    set_cursor(counter_pos);
    console_printf("\rEnding   record count: %ld (%ld notes)", static_cast<long>(k - 1), static_cast<long>(notes));
  }
  if (erased > 0) console_printf("\n\n\n\n\n%ld 'ERASED' RECORD(S) WERE PHYSICALLY REMOVED", static_cast<long>(erased));
  return {DbStatus::Ok, k - 1, false};
}

bool tc_reopen_after_pack() { return tc_open_database(); }

bool open_database_at_start_up() {
  if (!tc_open_database()) return false;
  if (!g_tcdb.pack_due) return true;
  static_cast<void>(pack_database(false));
  return tc_open_database();
}
