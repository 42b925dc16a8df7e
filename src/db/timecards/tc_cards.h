// Changes to timecards: adding a card, changing it, erasing and bringing
// it back, and the time a stopped timer adds. Each function is one commit
// (tc_commit_save) of everything written since the last one, the card's
// note included: it returns Ok when the card reached the files and the
// disk, and otherwise leaves every file as the last commit left it
// (tc_abandon_save) and returns the first failure (db_error says more).
// They show nothing and ask nothing: the entry form, the view window and
// the commands build the Timecard and say what a failure means.
//
// A failed key (tc_update_key's status) abandons the save like a failed
// write: a card is never committed with an index that lacks its key.
#pragma once

#include <cstdint>

#include "db/timecards/tc.h"

// Appends card as a new record of tc_table (card.recno and card.erased are
// ignored) with its four keys, and commits. *recno (when given) receives
// the new record's number on success.
[[nodiscard]] DbStatus tc_add_card(const Timecard& card, std::int32_t* recno = nullptr);

// Rewrites record before.recno with after's fields and moves the keys
// whose tails changed, then commits. The record's deletion flag stays as
// before.erased says (a card erased while its timer ran stays erased).
// The person stays: after.employee other than before.employee is Fail
// with nothing written. *changed_keys (when given) receives bit i for
// each index i whose key moved.
[[nodiscard]] DbStatus tc_change_card(const Timecard& before, const Timecard& after, unsigned* changed_keys = nullptr);

// Sets (erase) or clears (unerase) the deletion flag of record card.recno
// and commits; the keys stay, as the indexes hold erased cards too.
[[nodiscard]] DbStatus tc_erase_card(const Timecard& card);
[[nodiscard]] DbStatus tc_unerase_card(const Timecard& card);

// The minutes a timer on card starts from: the ones its record holds (a
// loaded card may show its index ordinal instead). Fail when the
// record cannot be read.
[[nodiscard]] DbStatus tc_timer_start(const Timecard& card, int* base_minutes);

// A stopped timer's total (0-9999 minutes) written into card's record, in
// one commit as tc_change_card does; its keys do not move.
[[nodiscard]] DbStatus tc_timer_stop(const Timecard& card, int total_minutes);
