// Packing the timecard database. The pack copies every card that is not erased into a new table
// (records renumbered from 1, order kept), their notes one after another
// into a new notes file, builds the four indexes whole from the new
// table's keys, and only when every new file is complete puts them in
// place of the old ones by renaming (see db/timecards/tc_rebuild.h): a
// failure or a crash at any point leaves the old database or the new one,
// never a mixture.
#pragma once

#include <cstdint>

// Packs the open database; interactive shows the PACKING UTILITY screen
// and asks before it starts, the quiet form (after an archive, and the
// index rebuild at start-up) only says to be patient. The number of cards
// in the new table, 0 when the pack stopped (Esc, or a failure after its
// message: the old database then stays as it was). Every timecard file is
// closed afterwards; the caller opens the database again.
std::int32_t pack_database(bool interactive);

// The quiet pack as the start-up rebuild wants it: true when it succeeded.
bool quiet_pack_hook();

// Opens the database after a pack when the program's restart is not there.
bool tc_reopen_after_pack();
