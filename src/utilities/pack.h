// Packing the timecard database. The pack copies every card that is not erased into a new table
// (records renumbered from 1, order kept), their notes one after another
// into a new notes file, builds the four indexes whole from the new
// table's keys, and only when every new file is complete puts them in
// place of the old ones by renaming (see db/timecards/tc_rebuild.h): a
// failure or a crash at any point leaves the old database or the new one,
// never a mixture.
#pragma once

#include <cstdint>

#include "db/status.h"

// What a pack did.
struct PackResult {
  DbStatus status = DbStatus::Ok;  // Ok: the new files are in place (or the user stopped it
                                   // before it began); else the failure, its message shown
  std::int32_t cards = 0;          // cards in the new table; 0 unless it packed
  bool stopped = false;            // Esc at the question before it began: nothing changed
};

// Packs the open database; interactive shows the PACKING UTILITY screen
// and asks before it starts, the quiet form (after an archive) only says
// to be patient. On a failure the old database stays as it was. Every
// timecard file is closed afterwards; the caller opens the database again.
PackResult pack_database(bool interactive);

// Opens the database after a pack when the program's restart is not there.
bool tc_reopen_after_pack();

// The program's start-up open: tc_open_database, and when it rebuilt
// missing indexes at the user's word, the quiet pack after it (erased
// cards go, notes are compacted) and the open of the packed files. A
// failed pack leaves the database as it was opened, indexes rebuilt.
bool open_database_at_start_up();
