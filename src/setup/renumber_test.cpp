// Code sorting and renumbering: the new order and codes, the cards and
// their keys following, codes no entry carries, the stop for client codes
// out of sequence, Esc, and every failure leaving cards and lists as they
// were.
#include "setup/renumber.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "db/timecards/tc_rebuild.h"
#include "setup/setup_fixture_testing.h"

namespace {

using Codes = std::vector<std::string>;
using Pairs = std::vector<std::pair<std::string, std::int32_t>>;

// Fails the chosen read or write (counted from when it is armed).
struct FailingFiles final : FileLayer {
  int fail_at = 0;       // 0: never; n: the n-th write from now on fails
  int fail_read_at = 0;  // the same for reads
  int writes = 0, reads = 0;
  int open_rw(const char* path) override { return posix_files().open_rw(path); }
  int create(const char* path) override { return posix_files().create(path); }
  long read_at(int fd, std::int64_t offset, void* buf, std::size_t n) override {
    if (fail_read_at > 0 && ++reads == fail_read_at) return -1;
    return posix_files().read_at(fd, offset, buf, n);
  }
  long write_at(int fd, std::int64_t offset, const void* buf, std::size_t n) override {
    if (fail_at > 0 && ++writes == fail_at) return -1;
    return posix_files().write_at(fd, offset, buf, n);
  }
  std::int64_t size(int fd) override { return posix_files().size(fd); }
  int close(int fd) override { return posix_files().close(fd); }
};

class RenumberTest : public SetupFixture {
 protected:
  RenumberTest() : SetupFixture("renumber") {}

  // Replaces a list by entries with the given codes and texts.
  static void set_list(int list, const std::vector<std::pair<int, std::string>>& entries) {
    clear_list(list);
    for (const auto& [code, text] : entries) append_list_entry(list, list_code(code) + text);
  }
  static std::string entry(int list, int index) {
    return g_tables.lists[static_cast<std::size_t>(list)].entries[static_cast<std::size_t>(index)];
  }
  static std::vector<std::string> entries(int list) {
    std::vector<std::string> out;
    for (int i = 0; i < list_count(list); ++i) out.push_back(entry(list, i));
    return out;
  }

  // Every record's text and deletion flag.
  static std::vector<std::pair<std::string, int>> records() {
    std::vector<std::pair<std::string, int>> out;
    char text[kTcRecordText + 1];
    for (std::int32_t r = 1; r <= tc_record_count(g_tcdb.tc_table); ++r) {
      int deleted = 0;
      EXPECT_EQ(dbf_read(g_tcdb.tc_table, r, text, &deleted), DbStatus::Ok);
      out.emplace_back(std::string(text, kTcRecordText), deleted);
    }
    return out;
  }

  // The code indexes hold exactly one key per card, built from its record.
  static void expect_indexes_match_records() {
    for (int index : {kIndexClient, kIndexProject, kIndexTask}) {
      SCOPED_TRACE(index);
      Pairs expected;
      for (std::int32_t r = 1; r <= tc_record_count(g_tcdb.tc_table); ++r) {
        Timecard card = record(r);
        expected.emplace_back(tc_build_key(tc_key_tail(card, index), 6, card.employee), r);
      }
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(index_pairs(index), expected);
    }
  }

  int run_renumber(std::initializer_list<int> script) {
    keys(script);
    int result = renumber_codes();
    EXPECT_TRUE(term.keys.empty());
    return result;
  }
};

TEST_F(RenumberTest, UpperCaseSortsFirstAndCardsAndKeysFollow) {
  set_list(kClientList, {{1, "Zeta"}, {2, "alpha"}, {3, "Beta"}});
  g_tables.subsets[0].projects = {"  1"};              // Zeta: Website
  g_tables.subsets[2].tasks = {"  3", "  1"};          // Beta: Testing, Design
  ASSERT_NE(add_card(7, "20261201", 3, 1, 1, 30), 0);  // Beta, Website, Design
  ASSERT_NE(add_card(8, "20261202", 1, 2, 3, 45), 0);  // Zeta, Audit, Testing
  ASSERT_NE(add_card(7, "20261203", 2, 3, 2, 60), 0);  // alpha, Migration, Coding
  ASSERT_EQ(index_pairs(kIndexClient)[1], (std::pair<std::string, std::int32_t>{"007003", 1}));

  EXPECT_EQ(run_renumber({'x'}), 1);

  EXPECT_EQ(entries(kClientList), (Codes{"  1Beta", "  2Zeta", "  3alpha"}));
  EXPECT_EQ(entries(kProjectList), (Codes{"  1Audit", "  2Migration", "  3Website"}));
  EXPECT_EQ(entries(kTaskList), (Codes{"  1Coding", "  2Design", "  3Testing"}));
  // The subsets moved with their clients and name the new codes, in list order.
  EXPECT_EQ(g_tables.subsets[1].projects, Codes{"  3"});
  EXPECT_EQ(g_tables.subsets[0].tasks, (Codes{"  2", "  3"}));
  EXPECT_TRUE(g_tables.subsets[2].projects.empty());
  EXPECT_TRUE(g_tables.subsets[2].tasks.empty());

  struct Want {
    int client, project, task, minutes;
  } wants[] = {{1, 3, 2, 30}, {2, 1, 3, 45}, {3, 2, 1, 60}};
  for (std::int32_t r = 1; r <= 3; ++r) {
    SCOPED_TRACE(r);
    const Want& w = wants[r - 1];
    Timecard card = record(r);
    EXPECT_EQ(card.client, w.client);
    EXPECT_EQ(card.project, w.project);
    EXPECT_EQ(card.task, w.task);
    EXPECT_EQ(card.minutes, w.minutes);
  }
  // Beta's card had the client key 007003; it now has 007001.
  EXPECT_EQ(index_pairs(kIndexClient)[0], (std::pair<std::string, std::int32_t>{"007001", 1}));
  expect_indexes_match_records();

  // What is on disk agrees: the lists in the tables file, the cards and
  // keys after the database is reopened.
  auto saved = saved_tables();
  EXPECT_EQ(saved->lists[kClientList].entries[0], "  1Beta");
  EXPECT_EQ(saved->subsets[1].projects, Codes{"  3"});
  ASSERT_TRUE(tc_reopen_database());
  EXPECT_EQ(record(1).client, 1);
  expect_indexes_match_records();
}

TEST_F(RenumberTest, ErasedCardsStayErasedAndUnknownCodesKeepTheirValue) {
  set_list(kClientList, {{1, "Zeta"}, {2, "alpha"}, {3, "Beta"}});
  ASSERT_NE(add_card(7, "20261201", 3, 9, 1, 30), 0);  // project 9 names no entry
  ASSERT_NE(add_card(7, "20261202", 1, 1, 1, 40), 0);
  ASSERT_EQ(dbf_erase(g_tcdb.tc_table, 2), DbStatus::Ok);
  g_tables.subsets[0].projects = {"  9", "  1"};

  EXPECT_EQ(run_renumber({'x'}), 1);

  EXPECT_EQ(record(1).client, 1);
  EXPECT_EQ(record(1).project, 9);
  EXPECT_EQ(record(1).task, 2);
  EXPECT_FALSE(record(1).erased);
  EXPECT_EQ(record(2).client, 2);
  EXPECT_EQ(record(2).project, 3);
  EXPECT_TRUE(record(2).erased);
  // In the subsets a code that no entry carries is dropped by the rebuild.
  EXPECT_EQ(g_tables.subsets[1].projects, Codes{"  3"});
  expect_indexes_match_records();
}

TEST_F(RenumberTest, CardsUntouchedByTheNewOrderAreNotRewritten) {
  // Already in order: nothing to write, no index to rebuild.
  ASSERT_NE(add_card(7, "20261201", 1, 2, 3, 30), 0);
  ASSERT_EQ(tc_commit_save(), DbStatus::Ok);
  set_list(kClientList, {{1, "Acme"}, {2, "Globex"}});
  set_list(kProjectList, {{1, "Alpha"}, {2, "Beta"}});
  set_list(kTaskList, {{1, "Code"}, {2, "Design"}, {3, "Test"}});
  const auto before = file_bytes("HD_CUST.NDX");
  const auto table = file_bytes("HOURDESK.DAT");
  EXPECT_EQ(run_renumber({'x'}), 1);
  EXPECT_EQ(file_bytes("HD_CUST.NDX"), before);
  EXPECT_EQ(file_bytes("HOURDESK.DAT"), table);
}

TEST_F(RenumberTest, ClientCodesOutOfSequenceStopBeforeAnythingIsWritten) {
  // Codes 1, 2, 5, and a code given twice: the clients' subsets cannot be
  // matched to them.
  const std::vector<std::vector<std::pair<int, std::string>>> lists = {
      {{1, "Zeta"}, {2, "alpha"}, {5, "Beta"}},
      {{1, "Zeta"}, {1, "alpha"}, {3, "Beta"}},
  };
  for (const auto& clients : lists) {
    set_list(kClientList, clients);
    ASSERT_NE(add_card(7, "20261201", 5, 1, 1, 30), 0);
    ASSERT_EQ(tc_commit_save(), DbStatus::Ok);
    ASSERT_EQ(save_tables(), 1);
    const std::string tables = file_bytes("HOURDESK.TBL");
    const std::string table = file_bytes("HOURDESK.DAT");
    const std::string index = file_bytes("HD_CUST.NDX");
    int status = -1;
    g_tcdb.hooks.fatal_exit = [&status](int s) { status = s; };

    EXPECT_EQ(run_renumber({'x'}), 0);

    EXPECT_EQ(status, 1);
    EXPECT_EQ(row_text(24).substr(0, 62), "ERROR D001 DURING SUBLIST RESEQUENCING, TERMINATING OPERATION ");
    ASSERT_EQ(tc_commit_save(), DbStatus::Ok);
    EXPECT_EQ(file_bytes("HOURDESK.TBL"), tables);
    EXPECT_EQ(file_bytes("HOURDESK.DAT"), table);
    EXPECT_EQ(file_bytes("HD_CUST.NDX"), index);
    EXPECT_EQ(entry(kClientList, 0), "  1Zeta");
  }
}

TEST_F(RenumberTest, EscAtTheQuestionChangesNothing) {
  set_list(kClientList, {{1, "Zeta"}, {2, "alpha"}, {3, "Beta"}});
  ASSERT_NE(add_card(7, "20261201", 3, 1, 1, 30), 0);
  ASSERT_NE(add_card(7, "20261202", 1, 1, 1, 30), 0);
  const auto cards = records();
  EXPECT_EQ(run_renumber({kKeyEsc}), 0);
  EXPECT_EQ(records(), cards);
  EXPECT_EQ(entry(kClientList, 0), "  1Zeta");
  EXPECT_FALSE(exists("HOURDESK.TBL"));
  // The question as it stood.
  const char* lines[] = {
      "HOURDESK DATABASE - CODE SORTING/RENUMBERING UTILITY",
      "",
      "",
      "This utility will sort all three activity lists in",
      "alphabetic order and renumber them.  It also changes",
      "the codes recorded in your timecard database to match",
      "the new numbering sequence.  The employee list is not",
      "affected and the employee ID's you assigned are left",
      "intact.",
      "",
      "Starting record count: 2",
      "Press 'ESC' to stop now, any other key to begin...",
  };
  for (int r = 0; r < 12; ++r) {
    if (r == 1) continue;
    std::string row = page_row(term.pages[0], r);
    row.erase(row.find_last_not_of(' ') + 1);
    EXPECT_EQ(row, lines[r]) << r;
  }
  EXPECT_EQ(page_row(term.pages[0], 1).substr(0, 54), std::string(53, '\xCD') + " ");
}

TEST_F(RenumberTest, AFailedReadOrWritePutsEveryCardBack) {
  // A write failing at the commit (3 cards, all in one buffer) or in the
  // middle of the rewriting (1000 cards fill several buffers); a read
  // failing before anything was written.
  struct Case {
    int cards;
    bool read;
    const char* message;
  };
  for (const Case& c : {Case{3, false, "UPDATE FAILED ("}, Case{1000, false, "UPDATE FAILED ("},
                        Case{1000, true, "UNABLE TO READ RECORD ("}}) {
    const int cards = c.cards;
    SCOPED_TRACE(cards);
    SCOPED_TRACE(c.message);
    ASSERT_TRUE(tc_close_database() == DbStatus::Ok);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
    ASSERT_TRUE(open_database());
    set_list(kClientList, {{1, "Zeta"}, {2, "alpha"}, {3, "Beta"}});
    for (int i = 0; i < cards; ++i) ASSERT_NE(add_card(7, "20261201", 1 + i % 3, 1, 1, i % 600), 0);
    ASSERT_EQ(dbf_erase(g_tcdb.tc_table, 2), DbStatus::Ok);
    ASSERT_EQ(tc_commit_save(), DbStatus::Ok);
    ASSERT_EQ(save_tables(), 1);
    const auto cards_before = records();
    const std::string tables = file_bytes("HOURDESK.TBL");
    const std::string table = file_bytes("HOURDESK.DAT");
    FailingFiles layer;
    g_engine.files = &layer;
    (c.read ? layer.fail_read_at : layer.fail_at) = 1;

    EXPECT_EQ(run_renumber({'x', 'k'}), 0);

    EXPECT_EQ(row_text(24).substr(0, std::strlen(c.message)), c.message);
    EXPECT_EQ(records(), cards_before);
    EXPECT_EQ(entry(kClientList, 0), "  1Zeta");
    EXPECT_EQ(file_bytes("HOURDESK.TBL"), tables);
    EXPECT_EQ(file_bytes("HOURDESK.DAT"), table);
    g_engine.files = nullptr;
  }
}

TEST_F(RenumberTest, TablesFileThatCannotBeSavedPutsTheCardsBack) {
  set_list(kClientList, {{1, "Zeta"}, {2, "alpha"}, {3, "Beta"}});
  ASSERT_NE(add_card(7, "20261201", 3, 1, 1, 30), 0);
  ASSERT_EQ(tc_commit_save(), DbStatus::Ok);
  const auto cards_before = records();
  g_settings.system_dir = dir + "/missing/";
  std::string fatal;
  g_tables.hooks.fatal = [&fatal](const std::string& message) { fatal = message; };

  EXPECT_EQ(run_renumber({'x'}), 0);

  EXPECT_NE(fatal.find("ERROR OPENING TABLES FILE"), std::string::npos);
  EXPECT_EQ(records(), cards_before);
  EXPECT_EQ(entry(kClientList, 0), "  1Zeta");
  expect_indexes_match_records();
}

// The cards and their rebuilt code indexes are one commit: when it cannot
// be made, cards, keys and lists all stay as they were.
TEST_F(RenumberTest, CardsAndIndexesThatCannotBeCommittedPutCardsAndListsBack) {
  set_list(kClientList, {{1, "Zeta"}, {2, "alpha"}, {3, "Beta"}});
  ASSERT_NE(add_card(7, "20261201", 3, 1, 1, 30), 0);
  ASSERT_EQ(tc_commit_save(), DbStatus::Ok);
  const auto cards_before = records();
  const bool tables_there = exists("HOURDESK.TBL");
  const std::string tables_before = tables_there ? file_bytes("HOURDESK.TBL") : "";
  // A folder where the journal of the commit would go.
  std::filesystem::create_directory(path("HOURDESK.JNL"));

  EXPECT_EQ(run_renumber({'x', 'k'}), 0);
  std::filesystem::remove(path("HOURDESK.JNL"));

  EXPECT_EQ(row_text(24).substr(0, 13), "UPDATE FAILED");
  EXPECT_EQ(records(), cards_before);
  EXPECT_EQ(entry(kClientList, 0), "  1Zeta");
  EXPECT_EQ(exists("HOURDESK.TBL"), tables_there);  // the tables file is not written
  if (tables_there) {
    EXPECT_EQ(file_bytes("HOURDESK.TBL"), tables_before);
  }
  expect_indexes_match_records();
}

TEST_F(RenumberTest, PlanOrdersByUnsignedBytes) {
  // CP437 letters (0x80 and up) sort after ASCII ones; equal texts keep
  // their order.
  set_list(kProjectList, {{1, "\x82t\x82"}, {2, "Zoo"}, {3, "apple"}, {4, "Zoo"}});
  RenumberPlan plan = plan_renumbering();
  EXPECT_EQ(plan.order[kProjectList], (std::vector<int>{1, 3, 2, 0}));
  EXPECT_EQ(renumbered_code(plan, kProjectList, 1), 4);
  EXPECT_EQ(renumbered_code(plan, kProjectList, 4), 2);
  EXPECT_EQ(renumbered_code(plan, kProjectList, 7), 7);
  EXPECT_EQ(renumbered_code(plan, kProjectList, -3), -3);
  std::string text = "20261201007001004002012000000000000";
  EXPECT_TRUE(renumber_record(plan, text));
  EXPECT_EQ(text, "20261201007001002001012000000000000");  // task 2, Coding, sorts first
}

TEST_F(RenumberTest, RebuildOfNoIndexIsANoOpAndOfAllFourMatchesTheTable) {
  ASSERT_NE(add_card(7, "20261201", 3, 1, 1, 30), 0);
  ASSERT_NE(add_card(8, "20261202", 1, 2, 3, 30), 0);
  EXPECT_EQ(tc_rebuild_indexes(0), DbStatus::Ok);
  EXPECT_EQ(tc_rebuild_indexes(0xF), DbStatus::Ok);
  for (int i = 0; i < kTcIndexCount; ++i) ASSERT_NE(g_tcdb.index_slots[static_cast<std::size_t>(i)].handle, nullptr);
  EXPECT_EQ(index_pairs(kIndexDate).size(), 2u);
  expect_indexes_match_records();
}

}  // namespace
