#include "db/timecards/tc_cards.h"

#include <string>

#include "db/dbf.h"

namespace {

// The end of every change: the commit when every step worked, else the
// pending writes dropped. Gives the first failure.
DbStatus finish(DbStatus st) {
  if (st != DbStatus::Ok) {
    tc_abandon_save();
    return st;
  }
  return tc_commit_save();
}

// Writes record recno with card's text, its deletion flag as erased.
DbStatus rewrite_record(std::int32_t recno, const Timecard& card, bool erased) {
  const std::string text = tc_record_text(card);
  // Rewriting a record clears its deletion flag; an erased card gets it
  // back in the same commit.
  DbStatus st = dbf_update(g_tcdb.tc_table, recno, text.data());
  if (st == DbStatus::Ok && erased) st = dbf_erase(g_tcdb.tc_table, recno);
  if (st == DbStatus::Ok) st = dbf_flush(g_tcdb.tc_table);
  return st;
}

DbStatus set_erased(const Timecard& card, bool erased) {
  return finish(erased ? dbf_erase(g_tcdb.tc_table, card.recno) : dbf_recall(g_tcdb.tc_table, card.recno));
}

}  // namespace

DbStatus tc_add_card(const Timecard& card, std::int32_t* recno) {
  Timecard added = card;
  added.recno = tc_record_count(g_tcdb.tc_table) + 1;
  added.erased = false;
  const std::string text = tc_record_text(added);
  // The record reaches the table before any key is touched.
  DbStatus st = dbf_append(g_tcdb.tc_table, added.recno, text.data());
  if (st == DbStatus::Ok) st = dbf_flush(g_tcdb.tc_table);
  if (st == DbStatus::Ok) st = tc_add_keys(added, TcReport::Quiet);
  st = finish(st);
  if (st == DbStatus::Ok && recno) *recno = added.recno;
  return st;
}

DbStatus tc_change_card(const Timecard& before, const Timecard& after, unsigned* changed_keys) {
  if (changed_keys) *changed_keys = 0;
  if (after.employee != before.employee) return DbStatus::Fail;
  DbStatus st = rewrite_record(before.recno, after, before.erased);
  for (int i = 0; i < kTcIndexCount && st == DbStatus::Ok; ++i) {
    IndexSlot& slot = g_tcdb.index_slots[static_cast<std::size_t>(i)];
    slot.old_tail = tc_key_tail(before, i);
    slot.new_tail = tc_key_tail(after, i);
    if (slot.old_tail == slot.new_tail) continue;
    st = tc_update_key(i, before.recno, before.employee, 1, TcReport::Quiet);
    if (changed_keys) *changed_keys |= 1u << i;
  }
  return finish(st);
}

DbStatus tc_erase_card(const Timecard& card) { return set_erased(card, true); }

DbStatus tc_unerase_card(const Timecard& card) { return set_erased(card, false); }

DbStatus tc_timer_start(const Timecard& card, int* base_minutes) {
  const int minutes = tc_record_minutes(card);
  if (minutes < 0) return DbStatus::Fail;
  *base_minutes = minutes;
  return DbStatus::Ok;
}

DbStatus tc_timer_stop(const Timecard& card, int total_minutes) {
  Timecard stopped = card;
  stopped.minutes = total_minutes;
  return tc_change_card(card, stopped);
}
