#include "db/timecards/tc_rebuild.h"

#include "db/timecards/tc.h"
#include "platform/paths.h"

DbStatus tc_rebuild_indexes(unsigned which) {
  which &= (1u << kTcIndexCount) - 1;
  if (which == 0) return DbStatus::Ok;
  if (g_tcdb.tc_table == nullptr || g_tcdb.tc_table->state == kDbfFree) return DbStatus::Fail;
  DbStatus st = DbStatus::Ok;
  auto keep = [&st](DbStatus s) {
    if (st == DbStatus::Ok) st = s;
  };
  for (int i = 0; i < kTcIndexCount; ++i) {
    if (!(which & (1u << i))) continue;
    IndexSlot& slot = g_tcdb.index_slots[static_cast<std::size_t>(i)];
    if (slot.handle != nullptr && slot.handle->in_use) keep(ndx_close(slot.handle));
    slot.handle = nullptr;
  }
  if (st == DbStatus::Ok) st = tc_rebuild_from_table(which);
  for (int i = 0; i < kTcIndexCount; ++i) {
    if (!(which & (1u << i))) continue;
    IndexSlot& slot = g_tcdb.index_slots[static_cast<std::size_t>(i)];
    if (ndx_open(find_existing(tc_data_path(slot.file_name)), &slot.handle) != DbStatus::Ok) {
      slot.handle = nullptr;
      keep(DbStatus::Fail);
    }
  }
  return st;
}
