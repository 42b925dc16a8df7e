// Rebuilding the permanent indexes of the open timecard database from its
// table.
#pragma once

#include "db/status.h"

// Rebuilds the permanent indexes named by which (bit i = index i of
// index_slots; all four = 0xF) of the open database from the table. Every
// record keeps its number; nothing in the table changes. An index that is
// open is closed first and reopened afterwards, so its handle stays valid
// (it is null when the reopen fails). Gives the first failure; after a
// failed build the old index files are still in place.
[[nodiscard]] DbStatus tc_rebuild_indexes(unsigned which);

// The build itself: each named index written under a temporary name from
// the table's records and renamed into place once all are complete. The
// named indexes must not be open (tc_rebuild_indexes sees to that).
[[nodiscard]] DbStatus tc_build_indexes_from_table(unsigned which);
