// The automatic timer: start and stop on a fixed clock, TIMER.$$$ as laid
// out and across a restart, the running row, the cap at 9999 minutes and
// the refusals while a timer runs.
#include "timecards/timer.h"

#include <gtest/gtest.h>

#include "timecards/view_window_testing.h"

namespace {

class TimerTest : public ViewWindowFixture {
 protected:
  TimerTest() : ViewWindowFixture("timer") {}

  // Puts the view on the stack's end with its rows visible, as while the
  // command bar waits, and runs the key wait's refresh.
  static void show_running_row() {
    view_compute_range();
    view_end();
    draw_viewport();
    g_stack.view_visible = true;
    refresh_timer_row();
  }

  // A program restart: the timer file written at the end, everything
  // closed, reset and opened again, the timer read back.
  void restart() {
    write_timer_file();
    ASSERT_EQ(tc_close_database(), DbStatus::Ok);
    reset_engine();
    reset_tc_database();
    connect_timecard_hooks();
    reset_timecard_stack();
    reset_timer();
    ASSERT_TRUE(open_database());
    read_timer_file();
  }

  static constexpr std::time_t kStart = 1798000000;
};

TEST_F(TimerTest, FileLayoutAndValidation) {
  TimerState t;
  t.record = 0x01020304;
  t.base_minutes = 0x0506;
  t.start = 0xF0E0D0C0;
  auto b = encode_timer(t);
  const std::uint8_t want[] = {0x04, 0x03, 0x02, 0x01, 0x06, 0x05, 0xC0, 0xD0, 0xE0, 0xF0};
  EXPECT_TRUE(std::equal(b.begin(), b.end(), want));

  struct Case {
    const char* name;
    std::int32_t record;
    std::int16_t base;
    std::size_t size;
    bool ok;
  } cases[] = {
      {"good", 3, 60, 10, true},
      {"record 0", 0, 60, 10, false},
      {"past the table", 6, 60, 10, false},
      {"negative base", 3, -1, 10, false},
      {"base over 9999", 3, 10000, 10, false},
      {"base 9999", 3, 9999, 10, true},
      {"short file", 3, 60, 9, false},
      {"long file", 3, 60, 11, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TimerState in;
    in.record = c.record;
    in.base_minutes = c.base;
    in.start = 0xFFFFFFFFu;  // read back unsigned
    auto bytes = encode_timer(in);
    std::uint8_t buf[12] = {};
    std::copy(bytes.begin(), bytes.end(), buf);
    TimerState out;
    EXPECT_EQ(decode_timer(buf, c.size, 5, &out), c.ok);
    if (c.ok) {
      EXPECT_EQ(out.record, c.record);
      EXPECT_EQ(out.base_minutes, c.base);
      EXPECT_EQ(out.start, 0xFFFFFFFFll);
    }
  }
}

// Start, wait, stop: the elapsed minutes are rounded to the nearest minute.
TEST_F(TimerTest, StartAndStopOnAFixedClock) {
  struct Case {
    int seconds, added;
  } cases[] = {{89, 1}, {90, 2}, {29, 0}, {30, 1}, {3600, 60}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    ASSERT_EQ(tc_close_database(), DbStatus::Ok);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
    ASSERT_TRUE(open_database());
    add_card(7, "20261218", 1, 1, 1, 60);
    add_card(7, "20261219", 1, 1, 1, 30);
    ASSERT_TRUE(tc_reopen_database());

    clock_fix(kStart);
    run({'T'});  // the view opens on the second card
    ASSERT_TRUE(timer_running());
    EXPECT_EQ(g_timer.record, 2);
    EXPECT_EQ(g_timer.base_minutes, 30);
    TimerState want;
    want.record = 2;
    want.base_minutes = 30;
    want.start = kStart;
    auto bytes = encode_timer(want);
    EXPECT_EQ(file_bytes("TIMER.$$$"), std::string(bytes.begin(), bytes.end()));

    clock_fix(kStart + c.seconds);
    run({'T'});
    EXPECT_FALSE(timer_running());
    EXPECT_FALSE(exists("TIMER.$$$"));
    EXPECT_EQ(record(2).minutes, 30 + c.added);
    EXPECT_EQ(g_stack.slots[1].minutes, 30 + c.added);
    EXPECT_EQ(cells(6, 71, 6), minutes_to_time_text(std::to_string(30 + c.added)));
  }
}

// TIMER.$$$ is written through a new file renamed over the old name: a
// symlink planted there is replaced, never written through. A timer that
// cannot be saved is said at once and again at the program's end.
TEST_F(TimerTest, TheTimerFileIsReplacedWholeAndAFailureIsSaid) {
  add_card(7, "20261219", 1, 1, 1, 60);
  ASSERT_TRUE(tc_reopen_database());
  write_file("victim", "keep me");
  std::filesystem::create_symlink(path("victim"), path("TIMER.$$$"));
  clock_fix(kStart);
  run({'T'});
  ASSERT_TRUE(timer_running());
  EXPECT_FALSE(std::filesystem::is_symlink(path("TIMER.$$$")));
  EXPECT_EQ(file_bytes("TIMER.$$$").size(), 10u);
  EXPECT_EQ(file_bytes("victim"), "keep me");
  run({'T'});
  ASSERT_FALSE(timer_running());

  // A folder in the file's place: no file can be put there.
  std::filesystem::create_directory(path("TIMER.$$$"));
  term.pages.clear();
  run({'T'});
  ASSERT_TRUE(timer_running());
  bool said = false;
  for (const TextPage& p : term.pages) said = said || page_row(p, 24).find("UNABLE TO SAVE THE TIMER FILE") == 0;
  EXPECT_TRUE(said);
  clear_message();
  write_timer_file();
  EXPECT_EQ(row_text(24).find("UNABLE TO SAVE THE TIMER FILE"), 0u);
  for (const auto& e : std::filesystem::directory_iterator(dir))
    EXPECT_EQ(e.path().filename().string().find("TIMER.$$$."), std::string::npos) << "temporary left behind";
}

TEST_F(TimerTest, RunningTimerSurvivesARestart) {
  add_card(7, "20261219", 1, 1, 1, 60);
  ASSERT_TRUE(tc_reopen_database());
  clock_fix(kStart);
  run({'T'});
  restart();
  ASSERT_TRUE(timer_running());
  EXPECT_EQ(g_timer.record, 1);
  EXPECT_EQ(g_timer.base_minutes, 60);
  // An hour later the row shows about two hours running.
  clock_fix(kStart + 3600 + 9);
  show_running_row();
  EXPECT_EQ(cells(5, 69, 10), "\x10  2:00:09");
  EXPECT_EQ(attr_at(5, 69), 0x39);
  // Not while the rows are covered.
  draw_viewport();
  g_stack.view_visible = false;
  refresh_timer_row();
  EXPECT_EQ(cells(5, 71, 6), "  1:00");
  // Stopping gives the two hours.
  run({'T'});
  EXPECT_EQ(record(1).minutes, 120);
  EXPECT_FALSE(exists("TIMER.$$$"));
}

TEST_F(TimerTest, ATimerWhoseCardIsGoneIsDropped) {
  add_card(7, "20261219", 1, 1, 1, 60);
  ASSERT_TRUE(tc_reopen_database());
  g_timer.record = 5;  // past the table: the card no longer exists
  g_timer.start = kStart;
  write_file("TIMER.$$$", "left over.");
  write_timer_file();
  EXPECT_FALSE(timer_running());
  EXPECT_FALSE(exists("TIMER.$$$"));
  // A file that does not describe a timer of this table is ignored.
  write_file("TIMER.$$$", std::string("\x09\0\0\0\x10\0\0\0\0\0", 10));
  read_timer_file();
  EXPECT_FALSE(timer_running());
}

TEST_F(TimerTest, TotalIsCappedAt9999Minutes) {
  add_card(7, "20261219", 1, 1, 1, 9990);
  ASSERT_TRUE(tc_reopen_database());
  clock_fix(kStart);
  run({'T'});
  clock_fix(kStart + 20 * 60);
  term.pages.clear();
  run({'T'});
  EXPECT_EQ(record(1).minutes, 9999);
  ASSERT_FALSE(term.pages.empty());
  EXPECT_NE(page_row(term.pages.back(), 24).find("9999"), std::string::npos);
}

// The running text stays inside the row's time cells whatever the total:
// the frame at column 79 and the next row are never written, and past the
// cap the row shows the 166:39 the stop will save, with the message once.
TEST_F(TimerTest, RunningRowStaysInItsCellsUpToTheCap) {
  add_card(7, "20261219", 1, 1, 1, 0);
  add_card(7, "20261220", 1, 1, 1, 0);
  ASSERT_TRUE(tc_reopen_database());
  clock_fix(kStart);
  run({kKeyUp, 'T'});  // the first card, on row 5
  struct Case {
    std::time_t later;
    const char* cells;
    bool message;
  };
  const Case cases[] = {
      {99 * 3600 + 59 * 60 + 59, "\x10 99:59:59", false},
      {120 * 3600 + 5,
       "\x10"
       "120:00:05",
       false},
      {9999 * 60 + 29,
       "\x10"
       "166:39:29",
       false},  // the stop still rounds to 9999
      {9999 * 60 + 30, "\x10 166:39  ", true},
      {21 * 24 * 3600, "\x10 166:39  ", false},  // three weeks: said once already
  };
  show_running_row();
  const std::string next_row = row_text(6);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cells);
    clock_fix(kStart + c.later);
    clear_message();
    show_running_row();
    EXPECT_EQ(cells(5, 69, 10), c.cells);
    EXPECT_EQ(char_at(5, 79), 0xB3);
    EXPECT_EQ(row_text(6), next_row) << "the next row was written";
    EXPECT_EQ(row_text(24).find("TIMER PAST 166:39") == 0, c.message) << row_text(24);
  }
  run({kKeyUp, 'T'});
  EXPECT_EQ(record(1).minutes, 9999);
}

TEST_F(TimerTest, WhileATimerRuns) {
  add_card(7, "20261218", 1, 1, 1, 60);
  add_card(7, "20261219", 1, 1, 1, 30);
  ASSERT_TRUE(tc_reopen_database());
  clock_fix(kStart);
  int reports = 0;
  g_view.hooks.run_reports = [&] { ++reports; };
  term.pages.clear();
  // Timer on card 2; then Change and Erase of it, Reports, and Timer on card 1.
  run({'T', 'C', 'E', 'R', kKeyUp, 'T'});
  auto message = [&](std::size_t i) { return page_row(term.pages[i], 24); };
  ASSERT_GE(term.pages.size(), 7u);
  const std::string timer_on = "  This timecard has the timer turned on.  Please stop the timer first.";
  EXPECT_EQ(message(2).find(timer_on), 0u);
  EXPECT_EQ(message(3).find(timer_on), 0u);
  EXPECT_EQ(message(4).find("  Can't run Reports while a timer is active.  Please turn timer off first."), 0u);
  EXPECT_EQ(reports, 0);
  EXPECT_FALSE(g_stack.slots[1].erased);
  // Timer on another card moves the view back to the timed one.
  EXPECT_EQ(message(6).find("Can't start new timer until you stop this one!"), 0u);
  EXPECT_EQ(g_stack.slots[static_cast<std::size_t>(g_stack.lit)].recno, 2);
  EXPECT_EQ(g_timer.record, 2);
}

TEST_F(TimerTest, ATimedCardThatWasErasedCanStillBeStopped) {
  add_card(7, "20261219", 1, 1, 1, 60);
  ASSERT_TRUE(tc_reopen_database());
  clock_fix(kStart);
  run({'T'});
  ASSERT_EQ(dbf_erase(g_tcdb.tc_table, 1), DbStatus::Ok);
  clock_fix(kStart + 600);
  run({'T'});
  EXPECT_FALSE(timer_running());
  EXPECT_EQ(record(1).minutes, 70);
  EXPECT_TRUE(record(1).erased);  // saving the minutes did not bring it back
}

}  // namespace
