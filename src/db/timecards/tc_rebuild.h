// Whole-index rebuilds of the open timecard database.
#pragma once

#include "db/status.h"

// Rebuilds the permanent indexes named in which (bit i = index i of
// index_slots; all four = 0xF) of the open database from the table: the
// named handles are closed (their changed pages written), the indexes are
// built anew from every record and put in place, and the handles opened
// again on the files. On failure the old index files stay where they were
// and are opened again; the status of the first failure is returned (a
// failed reopen leaves that slot's handle null). Ok for which = 0.
[[nodiscard]] DbStatus tc_rebuild_indexes(unsigned which);
