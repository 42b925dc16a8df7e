// What F2 saved is on disk at once: a child process adds cards through the
// entry form and is killed with SIGKILL right after its last save, in the
// middle of adding cards in one form (no commit point was reached). Reopening the
// database shows every saved card, its note and its four keys.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "db/timecards/tc_crash_run_testing.h"
#include "timecards/view_window_testing.h"

namespace {

class SaveKillTest : public ViewWindowFixture {
 protected:
  SaveKillTest() : ViewWindowFixture("kill") {}
};

TEST_F(SaveKillTest, SavedCardsSurviveSigkill) {
  add_cards(7, 3);
  ASSERT_TRUE(tc_reopen_database());
  const int kAdded = 16;  // more than one table buffer (14 records)

  ASSERT_TRUE(killed_in_child(
      [&] {
        // The child: one entry form adding kAdded cards, every other one with a
        // note; killed while the form waits for the next card.
        term.on_marker = [] { ::kill(::getpid(), SIGKILL); };
        keys({'A'});
        for (int i = 0; i < kAdded; ++i) {
          keys({kKeyEnter, kKeyEnter, kKeyEnter});
          type(std::to_string(i + 1));
          keys({kKeyEnter});
          if (i % 2 == 0) type("note " + std::to_string(i + 1));
          keys({kKeyF2});
        }
        keys({kMarkerKey});
        try {
          view_window(1);
        } catch (...) {
        }
        return 3;  // not reached when the kill worked
      },
      SIGKILL));

  // This process's handles saw nothing of the child's writes: drop them
  // without writing and open the files as the next run would.
  reset_engine();
  reset_tc_database();
  connect_timecard_hooks();
  reset_timecard_stack();
  ASSERT_TRUE(open_database());
  ASSERT_EQ(tc_record_count(g_tcdb.tc_table), 3 + kAdded);
  for (int i = 0; i < kAdded; ++i) {
    SCOPED_TRACE(i);
    Timecard t = record(4 + i);
    EXPECT_EQ(t.employee, 7);
    EXPECT_EQ(t.date, day(3));
    EXPECT_EQ(t.minutes, i + 1);
    if (i % 2 == 0) {
      ASSERT_TRUE(memo_has_note(t.memo));
      ASSERT_EQ(read_note_ref(t.memo, false), 1);
      EXPECT_EQ(join_note_lines(), "note " + std::to_string(i + 1));
    } else {
      EXPECT_TRUE(t.memo.empty());
    }
  }
  for (int index = 0; index < kTcIndexCount; ++index) {
    SCOPED_TRACE(index);
    std::set<std::int32_t> recnos;
    for (auto& [key, recno] : index_pairs(index)) {
      EXPECT_EQ(key.substr(0, 3), "007");
      recnos.insert(recno);
    }
    EXPECT_EQ(recnos.size(), static_cast<std::size_t>(3 + kAdded));
  }
  // The view shows them all.
  keys({kKeyEsc});
  view_window(1);
  EXPECT_EQ(g_stack.count, 3 + kAdded);
}

}  // namespace
