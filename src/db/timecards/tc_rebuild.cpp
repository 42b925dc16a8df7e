// Rebuilding the permanent indexes of the open timecard database.
#include "db/timecards/tc_rebuild.h"

#include "db/timecards/tc.h"
#include "platform/paths.h"

DbStatus tc_rebuild_indexes(unsigned which) {
  which &= (1u << kTcIndexCount) - 1;
  if (!g_tcdb.tc_table) return DbStatus::Fail;
  DbStatus first = DbStatus::Ok;
  for (int i = 0; i < kTcIndexCount; ++i) {
    IndexSlot& slot = g_tcdb.index_slots[static_cast<std::size_t>(i)];
    if (!(which & (1u << i)) || !slot.handle) continue;
    DbStatus st = ndx_close(slot.handle);
    slot.handle = nullptr;
    if (first == DbStatus::Ok) first = st;
  }
  DbStatus built = tc_build_indexes_from_table(which);
  if (first == DbStatus::Ok) first = built;
  for (int i = 0; i < kTcIndexCount; ++i) {
    IndexSlot& slot = g_tcdb.index_slots[static_cast<std::size_t>(i)];
    if (!(which & (1u << i))) continue;
    DbStatus st = ndx_open(find_existing(tc_data_path(slot.file_name)), &slot.handle);
    if (st != DbStatus::Ok) slot.handle = nullptr;
    if (first == DbStatus::Ok) first = st;
  }
  return first;
}
