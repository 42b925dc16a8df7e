// The view window's single-card commits, erase and timer stop, stopped at
// every call that changes a file (killed before it, killed half way
// through a write, the call failing, the disk full), one test per command
// and kind: the database opens and its files, with TIMER.$$$, are those
// before the command or after it (an empty TIMER.$$$ is no timer): never a
// card with its stopped time while the timer still runs.
#include <gtest/gtest.h>

#include "db/timecards/tc_crash_run_testing.h"
#include "timecards/timer.h"
#include "timecards/view_window_testing.h"

namespace {

struct CardOp {
  const char* name;
  bool timed;  // a timer runs on the second card before the command
  int key;     // the command's key in the view
};
const CardOp kCardOps[] = {{"erase", false, 'E'}, {"timer_stop", true, 'T'}};
const char* const kFiles[] = {"HOURDESK.DAT", "HOURDESK.NTS", "HD_DATE.NDX", "HD_CUST.NDX",
                              "HD_PROJ.NDX",  "HD_TASK.NDX",  "TIMER.$$$"};

struct CardCase {
  const CardOp* op;
  const CrashInterruption* how;
};
void PrintTo(const CardCase& c, std::ostream* os) { *os << c.op->name << " " << c.how->name; }

class CardCrashTest : public ViewWindowFixture, public testing::WithParamInterface<CardCase> {
 protected:
  CardCrashTest() : ViewWindowFixture("cardcrash") {}
  static constexpr std::time_t kStart = 1798000000;

  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> out;
    // An empty timer file is no timer, as a missing one.
    for (const char* f : kFiles) out[f] = exists(f) && !file_bytes(f).empty() ? file_bytes(f) : "-";
    return out;
  }
  // Opens the database afresh, with the timer as a start reads it.
  bool reopen() {
    FileLayer* layer = g_engine.files;
    reset_engine();
    g_engine.files = layer;
    reset_tc_database();
    connect_timecard_hooks();
    reset_timecard_stack();
    reset_timer();
    if (!open_database()) return false;
    read_timer_file();
    return true;
  }
};

TEST_P(CardCrashTest, EveryInterruptionLeavesTheCardBeforeOrAfter) {
  const CardOp& op = *GetParam().op;
  const CrashInterruption& how = *GetParam().how;
  add_card(7, "20261218", 1, 1, 1, 60);
  add_card(7, "20261219", 1, 1, 1, 30);
  ASSERT_TRUE(tc_reopen_database());
  clock_fix(kStart);
  if (op.timed) {
    run({'T'});
    ASSERT_TRUE(timer_running());
  }
  clock_fix(kStart + 3600);
  ASSERT_EQ(tc_close_database(), DbStatus::Ok);
  const FolderFiles start = folder_files(dir);
  const auto before = files();
  auto command = [&] {
    if (!reopen()) return -1L;
    // A failed command shows its message and waits for a key.
    term.keys.clear();
    run({op.key, kKeyEsc});
    return 1L;
  };
  CrashFiles counter;
  g_engine.files = &counter;
  ASSERT_EQ(command(), 1);
  g_engine.files = nullptr;
  ASSERT_EQ(tc_close_database(), DbStatus::Ok);
  const auto after = files();
  ASSERT_NE(after, before);
  const int total = counter.calls;
  ASSERT_GT(total, 3);
  std::set<bool> reached;
  for (int n = 1; n <= total; ++n) {
    SCOPED_TRACE(testing::Message() << how.name << " at " << n << " of " << total);
    put_folder_files(dir, start);
    static_cast<void>(run_interrupted(how, n, command));
    g_tcdb.hooks.ask_yes_no = [] { return int{'N'}; };
    ASSERT_TRUE(reopen());
    ASSERT_EQ(tc_close_database(), DbStatus::Ok);
    const auto now = files();
    EXPECT_TRUE(now == before || now == after) << "a mix of the files before and after";
    reached.insert(now == after);
    if (HasFailure()) return;
  }
  if (how.kills) {
    EXPECT_EQ(reached.size(), 2u);
  }
}

std::vector<CardCase> card_cases() {
  std::vector<CardCase> out;
  for (const CardOp& op : kCardOps)
    for (const CrashInterruption& how : kCrashInterruptions) out.push_back({&op, &how});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Card, CardCrashTest, testing::ValuesIn(card_cases()),
                         [](const testing::TestParamInfo<CardCase>& p) {
                           return std::string(p.param.op->name) + "_" + p.param.how->name;
                         });

}  // namespace
