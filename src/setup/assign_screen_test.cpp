// The assign screen: its layout, the refusals while a subset is empty, F3
// and F4, Esc putting back the tables file, the client list driving the
// other two, and the entry form's popups following what was assigned.
#include "setup/assign_screen.h"

#include "setup/setup_fixture_testing.h"

namespace {

using Codes = std::vector<std::string>;
const std::string kMark(1, '\x10');

class AssignScreenTest : public SetupFixture {
 protected:
  AssignScreenTest() : SetupFixture("assign") {}
  void SetUp() override {
    SetupFixture::SetUp();
    reset_assign();
  }
  // Runs the screen on the keys; the script must end it.
  void run_assign(std::initializer_list<int> script) {
    keys(script);
    assign_screen();
    EXPECT_TRUE(term.keys.empty());
  }
  static const Codes& projects(int client) { return g_tables.subsets[static_cast<std::size_t>(client)].projects; }
  static const Codes& tasks(int client) { return g_tables.subsets[static_cast<std::size_t>(client)].tasks; }
};

TEST_F(AssignScreenTest, LayoutAndColours) {
  g_tables.subsets[0].projects = {"  2"};
  g_tables.category_names[1] = "Jobs";
  run_assign({kKeyEsc});
  // Titles and command line.
  EXPECT_EQ(at_key(0, 0, 2, 24), "ASSIGN SCREEN 1.0   Use ");
  EXPECT_EQ(at_key(0, 0, 26, 6), "\x18 or \x19");
  EXPECT_EQ(at_key(0, 1, 22, 45), "Press the SPACEBAR to Select/UnSelect an item");
  EXPECT_EQ(attr_at_key(0, 0, 2), 0x17);
  EXPECT_EQ(at_key(0, 22, 1, 22), "  Commands:  F1-Help  ");
  EXPECT_EQ(attr_at_key(0, 22, 14), 0x0F);  // F1
  EXPECT_EQ(attr_at_key(0, 22, 16), 0x07);  // -Help
  // The client list is active: frame 15, the current client marked and
  // highlighted, the others in 7.
  EXPECT_EQ(attr_at_key(0, 2, 4), 0x0F);
  EXPECT_NE(at_key(0, 3, 5, 19).find("Clients"), std::string::npos);
  EXPECT_EQ(at_key(0, 5, 5, 19), kMark + " Acme" + std::string(13, ' '));
  EXPECT_EQ(attr_at_key(0, 5, 5), 0x4F);
  EXPECT_EQ(at_key(0, 6, 5, 19), "  Globex" + std::string(11, ' '));
  EXPECT_EQ(attr_at_key(0, 6, 5), 0x07);
  EXPECT_EQ(at_key(0, 7, 5, 19), "  Initech Consultin");  // cut to the row width
  EXPECT_EQ(at_key(0, 8, 5, 19), std::string(19, ' '));
  EXPECT_EQ(at_key(0, 21, 4, 1), "\xD4");  // 16 rows below title and divider
  // Projects (titled with the category name) and tasks are inactive, with
  // Acme's subset marked: only Audit; every task, having no subset.
  EXPECT_EQ(attr_at_key(0, 2, 30), 0x17);
  EXPECT_NE(at_key(0, 3, 31, 19).find("Jobs"), std::string::npos);
  EXPECT_EQ(at_key(0, 5, 31, 10), "  Website ");
  EXPECT_EQ(at_key(0, 6, 31, 10), kMark + " Audit   ");
  EXPECT_EQ(attr_at_key(0, 5, 31), 0x17);
  EXPECT_EQ(at_key(0, 5, 55, 9), kMark + " Design ");
  EXPECT_EQ(at_key(0, 7, 55, 9), kMark + " Testing");
}

TEST_F(AssignScreenTest, AnEmptySubsetHoldsTheUserOnTheList) {
  // After F4 nothing is marked: Enter, Left, Right and F2 are refused
  // until an item is marked; Space then marks the first one.
  for (int refused : {kKeyEnter, kKeyLeft, kKeyRight, kKeyF2}) {
    SCOPED_TRACE(refused);
    g_tables.subsets[0] = {};
    term.pages.clear();
    run_assign({kKeyRight, kKeyF4, refused, ' ', kKeyF2});
    const std::size_t after = 3;  // the page when Space was read
    EXPECT_EQ(at_key(after, 24, 0, 71), "   EACH LIST MUST HAVE AT LEAST 1 ITEM SELECTED BEFORE YOU CAN PROCEED ");
    EXPECT_EQ(attr_at_key(after, 24, 0), 0x4F);
    EXPECT_EQ(attr_at_key(after, 2, 30), 0x0F);  // still on the projects list
    EXPECT_EQ(attr_at_key(after, 5, 31), 0x4F);  // highlight still on the first project
    EXPECT_EQ(at_key(after, 5, 31, 9), "  Website");
    EXPECT_EQ(projects(0), Codes{"  1"});
    EXPECT_EQ(saved_tables()->subsets[0].projects, Codes{"  1"});
  }
}

TEST_F(AssignScreenTest, SelectAllMakesAnExplicitSubsetOfTodaysProjects) {
  g_tables.subsets[0].projects = {"  2"};
  run_assign({kKeyRight, kKeyF3, kKeyF2});
  EXPECT_EQ(saved_tables()->subsets[0].projects, (Codes{"  1", "  2", "  3"}));
  // A project added later is not part of it; a client without a subset
  // allows it.
  add_activity(kProjectList, "Support");
  EXPECT_EQ(client_subset_codes(0, kProjectList), (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(client_subset_codes(1, kProjectList).empty());
  EXPECT_TRUE(tasks(0).empty());
}

TEST_F(AssignScreenTest, EnterAndSpaceMoveDownSpaceToggles) {
  g_tables.subsets[0].projects = {"  1", "  3"};
  run_assign({kKeyRight, kKeyEnter, ' ', ' ', kKeyF2});
  // Audit marked, then Migration unmarked; stored in list order.
  EXPECT_EQ(projects(0), (Codes{"  1", "  2"}));
  EXPECT_EQ(at_key(3, 6, 31, 7), kMark + " Audit");
  EXPECT_EQ(attr_at_key(3, 7, 31), 0x4F);  // the highlight moved on to Migration
}

TEST_F(AssignScreenTest, EscPutsBackEveryClientFromTheFile) {
  g_tables.subsets[1].tasks = {"  2"};
  ASSERT_EQ(save_tables(), 1);
  const std::string before = file_bytes("HOURDESK.TBL");
  run_assign({kKeyRight, ' ',                  // Acme: Website off
              kKeyLeft, kKeyDown,              // Globex
              kKeyLeft, kKeyF4, ' ',           // Globex's tasks: only Design
              kKeyRight, kKeyDown, kKeyRight,  // Initech
              kKeyF4, kKeyDown, ' ', kKeyEsc});
  // The changes had been made in memory before Esc ...
  EXPECT_EQ(at_key(last_key(), 6, 31, 7), kMark + " Audit");
  // ... and are all gone afterwards.
  EXPECT_EQ(file_bytes("HOURDESK.TBL"), before);
  for (int c = 0; c < 3; ++c) {
    SCOPED_TRACE(c);
    EXPECT_TRUE(projects(c).empty());
    EXPECT_EQ(tasks(c), c == 1 ? Codes{"  2"} : Codes{});
  }
  EXPECT_EQ(g_tables.lists[kProjectList].marks[0], 1);
}

TEST_F(AssignScreenTest, UpAndDownShowEachClientsSubsetsAtOnce) {
  g_tables.subsets[0].projects = {"  2"};
  g_tables.subsets[1].tasks = {"  3"};
  run_assign({kKeyDown, kKeyUp, kKeyEsc});
  struct Want {
    std::size_t key;
    int client_row;       // row of the marked, highlighted client
    std::string website;  // project row 5
    std::string design;   // task row 5
  };
  const Want wants[] = {
      {0, 5, "  Website", kMark + " Design"},  // Acme
      {1, 6, kMark + " Website", "  Design"},  // Globex, right after Down
      {2, 5, "  Website", kMark + " Design"},  // Acme again after Up
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(w.key);
    EXPECT_EQ(at_key(w.key, w.client_row, 5, 1), kMark);
    EXPECT_EQ(attr_at_key(w.key, w.client_row, 5), 0x4F);
    EXPECT_EQ(at_key(w.key, 5, 31, 9), w.website);
    EXPECT_EQ(at_key(w.key, 5, 55, 8), w.design);
  }
}

TEST_F(AssignScreenTest, ClientHighlightStaysFromOneVisitToTheNext) {
  run_assign({kKeyDown, kKeyDown, kKeyEsc});
  term.pages.clear();
  run_assign({kKeyRight, kKeyF4, ' ', kKeyF2});
  EXPECT_EQ(at_key(0, 7, 5, 1), kMark);  // Initech is current at once
  EXPECT_EQ(projects(2), Codes{"  1"});
  EXPECT_TRUE(projects(0).empty());
}

TEST_F(AssignScreenTest, F2OnTheClientListSavesWithoutTouchingSubsets) {
  g_tables.subsets[0].projects = {"  2"};
  run_assign({kKeyF2});
  auto saved = saved_tables();
  EXPECT_EQ(saved->subsets[0].projects, Codes{"  2"});
  EXPECT_TRUE(saved->subsets[1].projects.empty());
  EXPECT_TRUE(saved->subsets[0].tasks.empty());
}

TEST_F(AssignScreenTest, EmptyListsOfferNothingToMark) {
  clear_list(kProjectList);
  run_assign({kKeyRight, ' ', kKeyF3, kKeyF4, kKeyRight, kKeyLeft, kKeyF2});
  EXPECT_TRUE(projects(0).empty());  // F4 on no projects empties nothing
  EXPECT_TRUE(tasks(0).empty());
  clear_list(kClientList);
  run_assign({kKeyDown, kKeyRight, ' ', kKeyF2});
  EXPECT_EQ(saved_tables()->lists[kClientList].last, -1);
}

TEST_F(AssignScreenTest, HelpShowsTheAssignSection) {
  std::vector<std::string> sections;
  g_screen.help_hook = [&sections](std::string_view s) { sections.emplace_back(s); };
  run_assign({kKeyF1, kKeyRight, kKeyF1, kKeyEsc});
  EXPECT_EQ(sections, (std::vector<std::string>{"ASS", "ASS"}));
}

TEST_F(AssignScreenTest, RebuildRewritesSubsetsInListOrderAndKeepsAbsentOnes) {
  g_tables.subsets[0].projects = {"3", "  1", " 9"};  // out of order, odd fields, a stale code
  g_tables.subsets[1].tasks = {"  2"};
  rebuild_client_subsets();
  EXPECT_EQ(projects(0), (Codes{"  1", "  3"}));
  EXPECT_TRUE(tasks(0).empty());
  EXPECT_TRUE(projects(1).empty());
  EXPECT_EQ(tasks(1), Codes{"  2"});
}

// What was assigned narrows the entry form's PROJ popup: Acme gets Audit
// only, which the form then fills in at once.
TEST_F(AssignScreenTest, EntryFormFollowsTheAssignedSubset) {
  run_assign({kKeyRight, kKeyF4, kKeyDown, ' ', kKeyF2});
  ASSERT_EQ(projects(0), Codes{"  2"});
  add_cards(7, 1);
  ASSERT_TRUE(tc_reopen_database());
  keys({'A', kKeyEnter, kKeyEnter});  // CUST Acme, PROJ taken at once, TASK Design
  type("10");
  keys({kKeyF2, kKeyEsc});
  run({});
  ASSERT_EQ(tc_record_count(g_tcdb.tc_table), 2);
  EXPECT_EQ(record(2).client, 1);
  EXPECT_EQ(record(2).project, 2);
}

}  // namespace
