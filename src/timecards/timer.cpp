// The automatic timer and its file TIMER.$$$.
#include "timecards/timer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "db/file_layer.h"
#include "db/journal.h"
#include "db/timecards/tc.h"
#include "db/timecards/tc_cards.h"
#include "platform/clock.h"
#include "platform/flags.h"
#include "platform/le_bytes.h"
#include "platform/paths.h"
#include "platform/regular_file.h"
#include "platform/settings.h"
#include "screen/screen.h"
#include "screen/window.h"
#include "timecards/entry_form.h"
#include "timecards/notes.h"
#include "timecards/view_window.h"

TimerState g_timer;

namespace {

constexpr const char* kTimerFile = "TIMER.$$$";
constexpr std::uint8_t kRunningAttr = 0x39;
constexpr const char* kTimerCapMessage = "TIMER PAST 166:39, THE MOST A TIMECARD HOLDS: STOPPING IT SAVES 166:39";

// Seconds since the start; a clock that went back counts as 0.
std::int64_t elapsed_seconds() {
  std::int64_t d = static_cast<std::int64_t>(clock_now()) - g_timer.start;
  return d < 0 ? 0 : d;
}

std::int32_t table_count() { return tc_record_count(g_tcdb.tc_table); }

std::string timer_dos_path(const char* name) { return g_settings.data_dir + name; }

// Writes the running timer to TIMER.$$$ through a new file renamed over
// it. True when the file is in place; otherwise the user is told, since a
// timer that is not on disk ends with the program.
bool save_timer_file() {
  auto bytes = encode_timer(g_timer);
  if (replace_file(path_for_write(timer_dos_path(kTimerFile)),
                   std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())))
    return true;
  show_message("UNABLE TO SAVE THE TIMER FILE");
  return false;
}

void remove_timer_file() { remove_every_case(timer_dos_path(kTimerFile)); }

}  // namespace

void reset_timer() { g_timer = TimerState{}; }

std::array<std::uint8_t, kTimerFileSize> encode_timer(const TimerState& t) {
  std::array<std::uint8_t, kTimerFileSize> b{};
  put_u32(&b[0], static_cast<std::uint32_t>(t.record));
  put_u16(&b[4], static_cast<std::uint16_t>(t.base_minutes));
  put_u32(&b[6], static_cast<std::uint32_t>(t.start));
  return b;
}

bool decode_timer(const std::uint8_t* bytes, std::size_t size, std::int32_t table_count, TimerState* out) {
  if (size != kTimerFileSize) return false;
  auto record = static_cast<std::int32_t>(get_u32(bytes));
  auto base = static_cast<std::int16_t>(get_u16(bytes + 4));
  std::uint32_t start = get_u32(bytes + 6);
  if (record < 1 || record > table_count) return false;
  if (base < 0 || base > kMaxCardMinutes) return false;
  out->record = record;
  out->base_minutes = base;
  out->start = start;
  return true;
}

bool timer_running() { return g_timer.record != -1; }

bool timer_on_card(std::int32_t recno) { return timer_running() && g_timer.record == recno; }

std::int64_t elapsed_minutes(bool rounding) {
  std::int64_t s = elapsed_seconds();
  std::int64_t m = g_timer.base_minutes + s / 60;
  if (rounding && s % 60 >= 30) ++m;
  return m;
}

bool timer_at_cap() { return timer_running() && elapsed_minutes(true) > kMaxCardMinutes; }

std::string timer_display_text() {
  constexpr std::size_t kCells = 10;  // columns 69-78: the frame at 79 stays
  char buf[48];
  if (timer_at_cap()) {
    std::snprintf(buf, sizeof buf, "\x10 %d:%02d", kMaxCardMinutes / 60, kMaxCardMinutes % 60);
  } else {
    std::int64_t s = elapsed_seconds();
    std::int64_t total = g_timer.base_minutes + s / 60;
    std::snprintf(buf, sizeof buf, total >= 100 * 60 ? "\x10%3lld:%02lld:%02lld" : "\x10 %2lld:%02lld:%02lld",
                  static_cast<long long>(total / 60), static_cast<long long>(total % 60),
                  static_cast<long long>(s % 60));
  }
  std::string text(buf);
  text.resize(kCells, ' ');
  return text;
}

bool start_timer_on(const Timecard& card) {
  if (timer_running()) return false;
  // The loaded minutes may be ordinals (number mode); the timer starts
  // from the record's.
  int minutes = card.minutes;
  if (tc_timer_start(card, &minutes) != DbStatus::Ok) minutes = card.minutes;
  g_timer.record = card.recno;
  g_timer.base_minutes = static_cast<std::int16_t>(minutes);
  g_timer.start = clock_now();
  save_timer_file();
  return true;
}

DbStatus stop_timer_on(Timecard& card, bool* capped) {
  std::int64_t total = elapsed_minutes(true);
  const bool cut = total > kMaxCardMinutes;
  if (cut) total = kMaxCardMinutes;
  if (capped) *capped = cut;
  // The save keeps an erased card erased, in its one commit; the timer file
  // is emptied (no timer) in the same commit, so that no crash leaves the
  // card's new time with the timer still running, and removed after it.
  const std::string timer_dos = timer_dos_path(kTimerFile);
  if (g_engine.journal && path_exists(timer_dos) && jnl_rewrite(find_existing(timer_dos), "") != DbStatus::Ok) {
    tc_abandon_save();
    return DbStatus::WriteFailed;
  }
  DbStatus st = tc_timer_stop(card, static_cast<int>(total));
  if (st != DbStatus::Ok) return st;
  card.minutes = static_cast<int>(total);
  remove_timer_file();
  reset_timer();
  return DbStatus::Ok;
}

int start_timer(int slot) {
  Timecard& card = g_stack.slots[slot];
  if (start_timer_on(card)) return 1;
  if (g_timer.record == card.recno) return stop_timer(slot) ? 0 : 1;
  relocate_card(g_timer.record);
  show_message("Can't start new timer until you stop this one!");
  return 1;
}

int stop_timer(int slot) {
  Timecard card = g_stack.slots[slot];
  const int shown = card.minutes;
  // The entry form holds the timed card afterwards, as after its own save.
  load_card_into_form(card, static_cast<int>(std::min<std::int64_t>(elapsed_minutes(true), kMaxCardMinutes)));
  g_form.memo = card.memo;
  g_notes.note_changed = 0;
  bool capped = false;
  if (stop_timer_on(card, &capped) != DbStatus::Ok) {
    show_error("UPDATE FAILED");
    wait_key();
    return 0;
  }
  if (g_flags.number_mode) card.minutes = shown;  // the slot keeps showing its ordinal
  g_stack.slots[slot] = card;
  if (capped) show_message("TIMER TOTAL CAPPED AT 9999 MINUTES (166:39), THE MOST A TIMECARD HOLDS");
  return 1;
}

std::string timer_file_name() { return timer_dos_path(kTimerFile); }

bool read_timer_file(std::string* message) {
  reset_timer();
  const std::string dos = timer_dos_path(kTimerFile);
  std::string bytes;
  const RegularRead got = read_regular_file(find_existing(dos), &bytes, Links::Refuse);
  if (got == RegularRead::NotRegular) {
    if (message) *message = "\nTIMER FILE " + dos + " IS NOT A REGULAR FILE";
    return false;
  }
  // A missing or unreadable file is no timer; so is one of the wrong size,
  // such as the empty one a stop leaves when it is stopped before it
  // removes the file.
  if (got != RegularRead::Ok) return true;

  TimerState t;
  if (decode_timer(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), table_count(), &t)) g_timer = t;
  return true;
}

void write_timer_file() {
  if (!timer_running() || g_tcdb.tc_table == nullptr) return;
  std::int32_t count = 0;
  if (dbf_record_count(g_tcdb.tc_table, &count) != DbStatus::Ok) return;
  if (count < g_timer.record) {
    remove_timer_file();
    reset_timer();
    return;
  }
  save_timer_file();
}

void refresh_timer_row() {
  if (!timer_running() || !g_stack.view_visible) return;
  for (int i = g_stack.top; i <= g_stack.bottom; ++i) {
    if (!view_slot_is_card(i)) continue;
    if (g_stack.slots[i].recno == g_timer.record) {
      put_text(screen_pos(5 + i - g_stack.top, 69), timer_display_text(), kRunningAttr);
      // Once, when the row first shows the cap: the user learns that the
      // time past it will not be booked.
      if (timer_at_cap() && !g_timer.cap_noted) {
        g_timer.cap_noted = true;
        show_message(kTimerCapMessage);
      }
      return;
    }
  }
}
