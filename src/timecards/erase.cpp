// Erase and unerase of the highlighted card.
#include "timecards/erase.h"

#include "db/timecards/tc_cards.h"
#include "screen/screen.h"
#include "screen/window.h"

int erase_or_unerase(int slot) {
  Timecard& card = g_stack.slots[slot];
  const bool erase = !card.erased;
  // The flag reaches the file at once, like a saved card; a failed change
  // leaves the files as they were.
  if ((erase ? tc_erase_card(card) : tc_unerase_card(card)) != DbStatus::Ok) {
    show_error(erase ? "DELETE FAILED" : "RECALL FAILED");
    wait_key();
    return 0;
  }
  card.erased = erase;
  return 1;
}
