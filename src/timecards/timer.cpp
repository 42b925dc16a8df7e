// The automatic timer and its file TIMER.$$$.
#include "timecards/timer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "db/timecards/tc.h"
#include "platform/clock.h"
#include "platform/flags.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "screen/screen.h"
#include "screen/window.h"
#include "timecards/entry_form.h"
#include "timecards/notes.h"
#include "timecards/view_window.h"

TimerState g_timer;

namespace {

constexpr const char* kTimerFile = "TIMER.$$$";
constexpr const char* kTimerTemp = "TIMER.$T$";
constexpr std::uint8_t kRunningAttr = 0x39;
constexpr const char* kTimerCapMessage = "TIMER PAST 166:39, THE MOST A TIMECARD HOLDS: STOPPING IT SAVES 166:39";

// Seconds since the start; a clock that went back counts as 0.
std::int64_t elapsed_seconds() {
  std::int64_t d = static_cast<std::int64_t>(clock_now()) - g_timer.start;
  return d < 0 ? 0 : d;
}

std::int32_t table_count() { return tc_record_count(g_tcdb.tc_table); }

std::string timer_dos_path(const char* name) { return g_settings.data_dir + name; }

// Writes the running timer to TIMER.$$$ through a temporary file renamed
// over it. True when the file is in place.
bool save_timer_file() {
  std::string path = path_for_write(timer_dos_path(kTimerFile));
  std::string temp = path_for_write(timer_dos_path(kTimerTemp));
  auto bytes = encode_timer(g_timer);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ok = (::fsync(fd) == 0) && ok;
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = std::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) std::remove(temp.c_str());
  return ok;
}

void remove_timer_file() { remove_every_case(timer_dos_path(kTimerFile)); }

void put_le(std::uint8_t* p, std::uint32_t v, int n) {
  for (int i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t get_le(const std::uint8_t* p, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

void reset_timer() { g_timer = TimerState{}; }

std::array<std::uint8_t, kTimerFileSize> encode_timer(const TimerState& t) {
  std::array<std::uint8_t, kTimerFileSize> b{};
  put_le(&b[0], static_cast<std::uint32_t>(t.record), 4);
  put_le(&b[4], static_cast<std::uint16_t>(t.base_minutes), 2);
  put_le(&b[6], static_cast<std::uint32_t>(t.start), 4);
  return b;
}

bool decode_timer(const std::uint8_t* bytes, std::size_t size, std::int32_t table_count,
                  TimerState* out) {
  if (size != kTimerFileSize) return false;
  auto record = static_cast<std::int32_t>(get_le(bytes, 4));
  auto base = static_cast<std::int16_t>(get_le(bytes + 4, 2));
  std::uint32_t start = get_le(bytes + 6, 4);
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

int start_timer(int slot) {
  Timecard& card = g_stack.slots[slot];
  if (!timer_running()) {
    int minutes = card.minutes;
    if (g_flags.number_mode) {
      // The loaded minutes are ordinals in this mode; take the record's.
      int m = tc_record_minutes(card);
      if (m >= 0) minutes = m;
    }
    g_timer.record = card.recno;
    g_timer.base_minutes = static_cast<std::int16_t>(minutes);
    g_timer.start = clock_now();
    save_timer_file();
    return 1;
  }
  if (g_timer.record == card.recno) return stop_timer(slot) ? 0 : 1;
  relocate_card(g_timer.record);
  show_message("Can't start new timer until you stop this one!");
  return 1;
}

int stop_timer(int slot) {
  Timecard card = g_stack.slots[slot];
  std::int64_t total = elapsed_minutes(true);
  bool capped = total > kMaxCardMinutes;
  if (capped) total = kMaxCardMinutes;
  load_card_into_form(card, static_cast<int>(total));
  g_form.memo = card.memo;
  g_notes.note_changed = 0;
  if (!save_timecard(1, &card)) return 0;
  // Rewriting the record clears its deletion flag; a timed card that was
  // erased meanwhile stays erased.
  if (card.erased && dbf_erase(g_tcdb.tc_table, card.recno) == DbStatus::Ok) (void)tc_commit_save();
  g_stack.slots[slot] = card;
  remove_timer_file();
  reset_timer();
  if (capped) show_message("TIMER TOTAL CAPPED AT 9999 MINUTES (166:39), THE MOST A TIMECARD HOLDS");
  return 1;
}

void read_timer_file() {
  reset_timer();
  std::string path = find_existing(timer_dos_path(kTimerFile));
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return;
  std::uint8_t buf[kTimerFileSize + 1];
  std::size_t n = std::fread(buf, 1, sizeof buf, f);
  std::fclose(f);
  TimerState t;
  if (decode_timer(buf, n, table_count(), &t)) g_timer = t;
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
