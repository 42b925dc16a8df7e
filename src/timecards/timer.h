// The automatic timer: one stopwatch on one timecard, started and stopped
// by the view window's Timer command. The elapsed minutes are added to the
// card when it stops. A running timer lives in TIMER.$$$ in the DATA folder
// from the moment it starts until it stops, so it keeps counting while the
// program is not running and survives a crash.
//
// TIMER.$$$ (10 bytes, little-endian):
//   OFFSET  SIZE  CONTENT
//   0       4     record number of the timed card (signed, 1..table count)
//   4       2     the card's minutes when the timer started (signed, 0-9999)
//   6       4     the start, calendar seconds (read as unsigned)
// A file of any other length or with values outside those ranges is
// ignored. It is written under a temporary name and renamed over, so a
// half-written file never replaces a good one.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "db/timecards/tc.h"

inline constexpr int kTimerFileSize = 10;
inline constexpr int kMaxCardMinutes = 9999;  // what the four-digit WORKTIME holds

struct TimerState {
  std::int32_t record = -1;       // record number of the timed card; -1 no timer
  std::int16_t base_minutes = 0;  // the card's minutes when the timer started
  std::int64_t start = 0;         // the start, calendar seconds
  bool cap_noted = false;         // the running row reached the cap and the message said so
};
extern TimerState g_timer;

// No timer (tests call it in SetUp).
void reset_timer();

// The file's 10 bytes for a state, and the state of 10 bytes; false when
// the bytes are not a valid timer (table_count is the table's record count).
std::array<std::uint8_t, kTimerFileSize> encode_timer(const TimerState& t);
bool decode_timer(const std::uint8_t* bytes, std::size_t size, std::int32_t table_count, TimerState* out);

bool timer_running();
// 1 when record recno is the timed card.
bool timer_on_card(std::int32_t recno);

// Base minutes plus the whole minutes since the start (a clock that went
// back counts as 0); with rounding, 30 or more leftover seconds add one.
// Not capped.
std::int64_t elapsed_minutes(bool rounding);

// The running text, always 10 cells (the row's time column up to the
// frame): 0x10, then " %2s:%s:%s" with the total hours, the minutes within
// the hour and the seconds within the minute; from 100 hours on the hours
// take the blank's place. Once the stop would cap the total (more than
// 9999 minutes), 0x10 and " 166:39", the total the stop saves.
std::string timer_display_text();

// True when stopping now would save the capped 9999 minutes.
bool timer_at_cap();

// Starts the timer on card from the minutes its record holds and writes
// TIMER.$$$; shows nothing. False, with nothing changed, when a timer runs.
bool start_timer_on(const Timecard& card);

// Stops the timer running on card (the timed card): the elapsed minutes
// (rounded, capped at 9999; *capped says so when given) become the card's
// time in one commit (tc_timer_stop), then TIMER.$$$ goes and the timer
// is reset; card.minutes holds the total. Shows nothing. On failure the
// store's status, with the timer still running and the files unchanged.
DbStatus stop_timer_on(Timecard& card, bool* capped = nullptr);

// The Timer command on slot (an index into the stack's slots): starts the
// timer on that card, stops it when it is the timed card, or moves the view
// to the timed card when another one is timed. 1 when a timer runs
// afterwards, else 0.
int start_timer(int slot);

// Stops the timer on slot's card: adds the elapsed minutes (rounded,
// capped at 9999 with a message saying so) and saves the card. A failed
// save keeps the timer running and the slot unchanged. 1 stopped / 0.
int stop_timer(int slot);

// The DOS-style name of the timer file: DATA folder + "TIMER.$$$".
std::string timer_file_name();

// At start-up: the timer left running by the previous run, if TIMER.$$$
// holds a valid one. False, with "\nTIMER FILE name IS NOT A REGULAR FILE"
// in *message (when given), when a FIFO, a device or a symlink stands
// under the name: nothing is read from it.
bool read_timer_file(std::string* message = nullptr);

// At program end: writes TIMER.$$$ again when a timer runs; drops the timer
// (removing the file) when its card no longer exists. Does nothing while
// the timecard table is not open.
void write_timer_file();

// Writes the running row of the timed card into the view while its rows
// are visible (the key wait's idle hook).
void refresh_timer_row();
