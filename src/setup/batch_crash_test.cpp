// Renumbering is one commit of the cards, their code indexes and the
// tables file: killed at every call that changes a file, or with that call
// failing (or the disk full from it on), one test per kind of
// interruption, it leaves every card with the old codes and the old lists
// or every card with the new ones and the new lists, the database opening
// without a question and every index agreeing with the table key by key.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "db/power_cut_testing.h"
#include "db/timecards/tc_crash_run_testing.h"
#include "setup/renumber.h"
#include "setup/setup_fixture_testing.h"

namespace fs = std::filesystem;

namespace {

const char* const kDbFiles[] = {"HOURDESK.DAT", "HOURDESK.NTS", "HD_DATE.NDX",
                                "HD_CUST.NDX",  "HD_PROJ.NDX",  "HD_TASK.NDX"};
using Files = FolderFiles;

class RenumberCrashTest : public SetupFixture {
 protected:
  RenumberCrashTest() : SetupFixture("rncrash") {}

  void SetUp() override {
    SetupFixture::SetUp();
    // Every list's order changes; a dozen cards of all codes, one erased.
    clear_list(kClientList);
    for (const char* t : {"Zeta", "alpha", "Beta"}) add_activity(kClientList, t);
    clear_list(kProjectList);
    for (const char* t : {"Website", "Audit", "Migration"}) add_activity(kProjectList, t);
    clear_list(kTaskList);
    for (const char* t : {"Testing", "Design", "Coding"}) add_activity(kTaskList, t);
    for (int k = 1; k <= 12; ++k) {
      const std::int32_t r = add_card(k % 2 ? 7 : 8, "202612" + std::string(k < 10 ? "0" : "") + std::to_string(k),
                                      1 + k % 3, 1 + (k / 3) % 3, 1 + (k * 2) % 3, 10 * k);
      ASSERT_NE(r, 0);
      if (k == 4) {
        ASSERT_EQ(dbf_erase(g_tcdb.tc_table, r), DbStatus::Ok);
      }
    }
    ASSERT_EQ(tc_commit_save(), DbStatus::Ok);
    old_cards_ = cards();
    ASSERT_EQ(tc_close_database(), DbStatus::Ok);
    ASSERT_EQ(save_tables(), 1);
    old_tables_ = file_bytes("HOURDESK.TBL");
    start_ = folder();
    tables_ = std::make_unique<TablesState>(g_tables);
  }

  // Every card's text and erased flag.
  static std::vector<std::string> cards() {
    std::vector<std::string> out;
    char text[kTcRecordText + 1];
    for (std::int32_t r = 1; r <= tc_record_count(g_tcdb.tc_table); ++r) {
      int deleted = 0;
      EXPECT_EQ(dbf_read(g_tcdb.tc_table, r, text, &deleted), DbStatus::Ok);
      out.push_back(std::string(text, kTcRecordText) + (deleted ? "*" : " "));
    }
    return out;
  }
  Files folder() const { return folder_files(dir); }
  void put_folder(const Files& files) const { put_folder_files(dir, files); }
  Files database() const {
    Files out;
    for (const char* f : kDbFiles) out[f] = file_bytes(f);
    return out;
  }

  // Renumbers the open database with the lists as at the start: its result.
  int run() {
    g_tables = *tables_;
    term.keys.clear();
    keys({'x'});
    for (int i = 0; i < 10; ++i) keys({kKeyEnter});
    const int result = renumber_codes();
    term.keys.clear();
    return result;
  }

  // After an interruption: the database opens with no question, every
  // index agrees with the table key by key, and the cards are all old or
  // all new. True when they are the new ones.
  bool check_after() {
    int questions = 0;
    g_tcdb.hooks.ask_yes_no = [&questions] {
      ++questions;
      return int{'Y'};
    };
    if (!tc_open_database()) {
      ADD_FAILURE() << "the database does not open";
      return false;
    }
    EXPECT_EQ(questions, 0) << "the open had to ask";
    expect_indexes_agree();
    const std::vector<std::string> now = cards();
    EXPECT_TRUE(now == old_cards_ || now == new_cards_) << "cards with old and new codes";
    // The lists name the codes the cards carry.
    if (!new_tables_.empty()) {
      EXPECT_EQ(file_bytes("HOURDESK.TBL"), now == new_cards_ ? new_tables_ : old_tables_);
    }
    EXPECT_EQ(tc_close_database(), DbStatus::Ok);
    EXPECT_FALSE(exists("HOURDESK.JNL"));
    return now == new_cards_;
  }

  Files start_;
  std::unique_ptr<TablesState> tables_;
  std::vector<std::string> old_cards_, new_cards_;
  std::string old_tables_, new_tables_;
};

class RenumberMatrixTest : public RenumberCrashTest, public testing::WithParamInterface<CrashInterruption> {};

TEST_P(RenumberMatrixTest, EveryInterruptionLeavesAllOldOrAllNewCodes) {
  const CrashInterruption& how = GetParam();
  // The uninterrupted run.
  put_folder(start_);
  ASSERT_TRUE(open_database());
  CrashFiles counter;
  g_engine.files = &counter;
  ASSERT_EQ(run(), 1);
  g_engine.files = nullptr;
  new_cards_ = cards();
  ASSERT_NE(new_cards_, old_cards_);
  new_tables_ = file_bytes("HOURDESK.TBL");
  ASSERT_NE(new_tables_, old_tables_);
  ASSERT_EQ(tc_close_database(), DbStatus::Ok);
  const int total = counter.calls;
  ASSERT_GT(total, 8);
  EXPECT_TRUE(check_after());

  std::set<bool> reached;
  for (int n = 1; n <= total; ++n) {
    SCOPED_TRACE(testing::Message() << how.name << " at " << n << " of " << total);
    put_folder(start_);
    ASSERT_TRUE(open_database());
    const long result = run_interrupted(how, n, [this] { return long{run()}; });
    reset_engine();
    const bool renumbered = check_after();
    // What the run said is what the files hold.
    if (result >= 0) {
      EXPECT_EQ(result == 1, renumbered);
    }
    reached.insert(renumbered);
    if (HasFailure()) return;
  }
  if (how.kills) {
    EXPECT_EQ(reached.size(), 2u) << how.name << ": kills land before and after the commit point";
  }
}

INSTANTIATE_TEST_SUITE_P(Renumber, RenumberMatrixTest, testing::ValuesIn(kCrashInterruptions),
                         [](const testing::TestParamInfo<CrashInterruption>& p) { return std::string(p.param.name); });

// A power cut at any point of the renumbering: every state the disk may
// be left in opens without a question with all old codes (and the old
// tables file) or all new ones, never an index of 0 bytes.
TEST_F(RenumberCrashTest, PowerCutAtAnyPointLeavesAllOldOrAllNewCodes) {
  put_folder(start_);
  PowerCutFiles cut({dir});
  cut.start();
  g_engine.files = &cut;
  ASSERT_TRUE(open_database());
  ASSERT_EQ(run(), 1);
  g_engine.files = nullptr;
  new_cards_ = cards();
  ASSERT_EQ(tc_close_database(), DbStatus::Ok);
  new_tables_ = file_bytes("HOURDESK.TBL");
  ASSERT_NE(new_tables_, old_tables_);
  const auto states = cut.states();
  std::set<bool> reached;
  for (std::size_t i = 0; i < states.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "state " << i << " of " << states.size());
    put_power_cut_state(states[i]);
    EXPECT_FALSE(power_cut_empty_index(states[i])) << "an index of 0 bytes";
    reached.insert(check_after());
    if (HasFailure()) return;
  }
  EXPECT_EQ(reached.size(), 2u);
}

}  // namespace
