// Erase and unerase of the highlighted card.
#include "timecards/erase.h"

#include "db/dbf.h"
#include "db/timecards/tc.h"
#include "screen/screen.h"
#include "screen/window.h"

int erase_or_unerase(int slot) {
  Timecard& card = g_stack.slots[slot];
  bool erase = !card.erased;
  DbStatus st = erase ? dbf_erase(g_tcdb.tc_table, card.recno) : dbf_recall(g_tcdb.tc_table, card.recno);
  // The flag byte reaches the file at once, like a saved card; a failed
  // change is dropped so the files stay as they were.
  if (st == DbStatus::Ok)
    st = tc_commit_save();
  else
    tc_abandon_save();
  if (st != DbStatus::Ok) {
    show_error(erase ? "DELETE FAILED" : "RECALL FAILED");
    wait_key();
    return 0;
  }
  card.erased = erase;
  return 1;
}
