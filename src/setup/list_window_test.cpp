#include "setup/list_window.h"

#include <gtest/gtest.h>

#include "timecards/person_fixture_testing.h"

namespace {

class ListWindowTest : public PeopleTest {
 protected:
  void SetUp() override {
    PeopleTest::SetUp();
    add_activity(kClientList, "Acme");
    add_activity(kClientList, "Bolt");
    add_activity(kClientList, "Crane");
    add_activity(kProjectList, "Alpha");
    add_activity(kProjectList, "Beta");
    add_activity(kTaskList, "Design");
    add_person(12, "Cy Cole", "pw12");
    add_person(5, "Ann Archer", "Secret");
    add_person(9, "Bob Baker");
    g_tables.subsets[0].projects = {"  2"};
    g_tables.subsets[0].tasks = {"  1"};
    g_flags.signed_on = 1;
    g_person.hooks.list_window = list_window;
  }

  const std::string& entry(int list, int index) const {
    return g_tables.lists[static_cast<std::size_t>(list)].entries[static_cast<std::size_t>(index)];
  }
};

// ---- pick mode ----

TEST_F(ListWindowTest, ThreeEntriesShowThreeLinesAndSevenBlankRows) {
  keys({27});
  EXPECT_EQ(list_window(kClientList, kListPick), -1);
  // Box corner at row 5, column 24; title, divider, then the ten rows.
  EXPECT_NE(term_.text_at(6, 24, 16).find("Clients List"), std::string::npos);
  EXPECT_EQ(term_.text_at(8, 25, 9), "  1 Acme ");
  EXPECT_EQ(term_.text_at(9, 25, 9), "  2 Bolt ");
  EXPECT_EQ(term_.text_at(10, 25, 10), "  3 Crane ");
  EXPECT_EQ(term_.attr_at_key(8, 25), 0x4F);
  EXPECT_EQ(term_.attr_at_key(9, 25), 0x39);
  for (int r = 11; r <= 17; ++r) {
    EXPECT_EQ(term_.text_at(r, 25, 10), std::string(10, ' ')) << "row " << r;
    EXPECT_EQ(term_.attr_at_key(r, 25), 0x39) << "row " << r;
  }
  EXPECT_EQ(term_.attr_at_key(5, 24), 0x17);  // frame
}

TEST_F(ListWindowTest, PeopleListInIdOrderPicksTheHighlightedId) {
  keys({kKeyDown, 13});
  EXPECT_EQ(list_window(kEmployeeList, kListPick), 9);
  const auto& lines = list_lines();
  EXPECT_EQ(lines[0], "  5 Ann Archer ");
  EXPECT_EQ(lines[1], "  9 Bob Baker ");
  EXPECT_EQ(lines[2], " 12 Cy Cole ");
  EXPECT_EQ(lines[3], "");
  EXPECT_EQ(list_title(), "Employees List");
}

TEST_F(ListWindowTest, SignOnWindowBeforeAnybodySignedOn) {
  g_flags.signed_on = 0;
  keys({27});
  EXPECT_EQ(list_window(kEmployeeList, kListPick), -1);
  EXPECT_EQ(list_title(), "  Sign-on Window  ");
  EXPECT_EQ(term_.text_at(5, 25, 18), "  Sign-on Window  ");  // one row higher
}

TEST_F(ListWindowTest, HotLetterEndsThePickWithoutAChoice) {
  g_tables.lists[kClientList].entries[1] = "  2Bolt@X";
  keys({'x'});
  EXPECT_EQ(list_window(kClientList, kListPick), -1);
  EXPECT_EQ(term_.text_at(9, 25, 9), "  2 Bolt ");  // the tail is not shown
}

TEST_F(ListWindowTest, DeletedPersonCannotBePicked) {
  g_tables.lists[kEmployeeList].entries[2] = "  9*********";
  int bells = term_.bells;
  keys({kKeyDown, 13, 27});
  EXPECT_EQ(list_window(kEmployeeList, kListPick), -1);
  EXPECT_GT(term_.bells, bells);
}

// ---- maintenance mode: closing ----

TEST_F(ListWindowTest, EscEnterOrSpaceAtThePromptCloseAndSave) {
  const std::vector<std::vector<int>> scripts = {{27}, {13}, {' '}};
  for (const auto& script : scripts) {
    std::filesystem::remove(path("HOURDESK.TBL"));
    for (int k : script) term_.push(k);
    EXPECT_EQ(list_window(kTaskList, kListMaintain), 0);
    EXPECT_TRUE(term_.keys.empty());
    EXPECT_TRUE(exists("HOURDESK.TBL"));
    EXPECT_EQ(row(24), "");
  }
}

// ---- maintenance mode: add, change, delete ----

TEST_F(ListWindowTest, AddedProjectTakesTheNextCodeAndLeavesSubsets) {
  type("a");
  type("  Gamma \r");
  keys({27});
  EXPECT_EQ(list_window(kProjectList, kListMaintain), 0);
  EXPECT_EQ(list_count(kProjectList), 3);
  EXPECT_EQ(entry(kProjectList, 2), "  3Gamma");
  EXPECT_EQ(g_tables.subsets[0].projects, std::vector<std::string>{"  2"});
  // What was saved is what is in memory.
  TablesState saved;
  bool older = false;
  std::string message;
  ASSERT_EQ(decode_tables(file_bytes("HOURDESK.TBL"), g_settings.password_key, &saved, &older, &message),
            TablesStatus::Ok);
  EXPECT_EQ(saved.lists[kProjectList].entries[2], "  3Gamma");
}

TEST_F(ListWindowTest, AddedClientHasNoSubsets) {
  g_tables.subsets[3].projects = {"  1"};  // left over from an earlier list
  type("aDelta\r");
  keys({27});
  EXPECT_EQ(list_window(kClientList, kListMaintain), 0);
  EXPECT_EQ(entry(kClientList, 3), "  4Delta");
  EXPECT_TRUE(g_tables.subsets[3].projects.empty());
  EXPECT_TRUE(g_tables.subsets[3].tasks.empty());
  EXPECT_EQ(g_tables.subsets[0].tasks, std::vector<std::string>{"  1"});
}

TEST_F(ListWindowTest, EscWhileTypingANewItemClosesTheWindow) {
  type("aGam");
  keys({27});
  EXPECT_EQ(list_window(kProjectList, kListMaintain), 0);
  EXPECT_EQ(list_count(kProjectList), 2);
  EXPECT_TRUE(exists("HOURDESK.TBL"));
}

TEST_F(ListWindowTest, ChangeKeepsTheCodeEvenWithAnEmptyText) {
  keys({kKeyDown});
  type("c\r");           // Bolt becomes the empty text
  type("cAcme Corp\r");  // the highlight is still on line 1
  keys({kKeyUp});
  type("cAcme Ltd\r");
  keys({27});
  EXPECT_EQ(list_window(kClientList, kListMaintain), 0);
  EXPECT_EQ(entry(kClientList, 0), "  1Acme Ltd");
  EXPECT_EQ(entry(kClientList, 1), "  2Acme Corp");
  EXPECT_EQ(list_count(kClientList), 3);
}

TEST_F(ListWindowTest, EscWhileChangingReturnsToTheList) {
  g_tables.lists[kClientList].entries[0] = "  1International Widgets";
  type("cNew");
  keys({27});
  // Back in the list: the old text is shown cut, and one more Esc closes.
  keys({27});
  EXPECT_EQ(list_window(kClientList, kListMaintain), 0);
  EXPECT_EQ(entry(kClientList, 0), "  1International Widgets");
  // The prompt as the edit of the new text (keys 1-4) showed it.
  EXPECT_EQ(term_.text_at_key(2, 17, 15, 30), " Change 'Internationa...' to: ");
}

TEST_F(ListWindowTest, ChangeOnThePeopleListActsOnTheHighlightedPerson) {
  // Shown in ID order (5, 9, 12) while the list holds 12, 5, 9.
  keys({kKeyDown, kKeyDown});
  type("cCyrus Cole\r");
  keys({27});
  EXPECT_EQ(list_window(kEmployeeList, kListMaintain), 0);
  EXPECT_EQ(entry(kEmployeeList, 0), " 12Cyrus Cole");
  EXPECT_EQ(entry(kEmployeeList, 1), "  5Ann Archer");
}

TEST_F(ListWindowTest, AddPersonAsksForTheId) {
  type("aDee Dunn\r");
  type("5\r");  // in use
  type("44\r");
  keys({27});
  EXPECT_EQ(list_window(kEmployeeList, kListMaintain), 0);
  EXPECT_EQ(list_count(kEmployeeList), 4);
  EXPECT_EQ(entry(kEmployeeList, 3), " 44Dee Dunn");
  EXPECT_EQ(list_lines()[3], " 44 Dee Dunn ");  // after 12: ID order
  EXPECT_EQ(g_tables.passwords[3], "");
}

TEST_F(ListWindowTest, ListFullRefusesAdd) {
  clear_list(kTaskList);
  for (int i = 0; i < kMaxListEntries; ++i) add_activity(kTaskList, "T");
  type("a");
  keys({27});
  EXPECT_EQ(list_window(kTaskList, kListMaintain), 0);
  EXPECT_EQ(list_count(kTaskList), kMaxListEntries);
  // The message is shown, then the window closes and blanks the line.
  EXPECT_EQ(term_.text_at(24, 0, 44), "NO MORE MEMORY AVAILABLE TO ADD TO THIS LIST");
}

// ---- deleting and can_delete_code ----

class DeleteTest : public ListWindowTest {
 protected:
  void SetUp() override {
    ListWindowTest::SetUp();
    add_activity(kProjectList, "Gamma");
    add_activity(kProjectList, "Delta");
    open_database();
    add_card(5, "20261201", 2, 1);  // Bolt only under employee 5
    add_card(5, "20261202", 2, 4);
    add_card(9, "20261203", 1, 3);
    add_card(12, "20261201", 1, 1);
  }
};

TEST_F(DeleteTest, CodeInUseIsFoundUnderAnyEmployee) {
  struct Case {
    int list, index, deletable;
  };
  const Case cases[] = {
      {kClientList, 0, 0},                           // Acme: employees 9 and 12
      {kClientList, 1, 0},                           // Bolt: only employee 5
      {kClientList, 2, 1},                           // Crane: nobody
      {kProjectList, 0, 0},                          // Alpha: 5 and 12
      {kProjectList, 1, 1},                          // Beta: nobody
      {kProjectList, 2, 0},                          // Gamma: only 9
      {kProjectList, 3, 0},                          // Delta: only 5, after Alpha of 5
      {kTaskList, 0, 0},     {kEmployeeList, 0, 0},  // Cy, ID 12
      {kEmployeeList, 2, 0},                         // Bob, ID 9
  };
  for (const Case& c : cases) EXPECT_EQ(can_delete_code(c.list, c.index), c.deletable) << c.list << "/" << c.index;

  // A person without cards, whose ID lies between others.
  add_person(7, "Eve Early");
  EXPECT_EQ(can_delete_code(kEmployeeList, 3), 1);

  // An erased card still uses its codes.
  ASSERT_EQ(dbf_erase(g_tcdb.tc_table, 3), DbStatus::Ok);
  EXPECT_EQ(can_delete_code(kProjectList, 2), 0);
}

TEST_F(DeleteTest, DeleteReplacesTheTextByAsterisksOnlyWhenUnused) {
  keys({kKeyDown});
  type("d");  // Bolt: in use
  keys({kKeyDown});
  type("d");  // Crane: unused
  keys({27});
  EXPECT_EQ(list_window(kClientList, kListMaintain), 0);
  EXPECT_EQ(entry(kClientList, 1), "  2Bolt");
  EXPECT_EQ(entry(kClientList, 2), "  3*****");
  const std::string refused = "Please erase any timecards still using this entry code before deleting it";
  EXPECT_EQ(term_.text_at(24, 0, static_cast<int>(refused.size())), refused);
}

// A table on disk that is not open may hold cards with any code: Delete
// refuses (only a folder without a table lets it take the entry out).
TEST_F(DeleteTest, TableThatExistsButIsNotOpenKeepsTheRefusal) {
  ASSERT_EQ(tc_close_database(), DbStatus::Ok);
  keys({kKeyDown, kKeyDown});
  type("d");  // Crane, used by no card
  keys({27});
  EXPECT_EQ(list_window(kClientList, kListMaintain), 0);
  EXPECT_EQ(list_count(kClientList), 3);
  EXPECT_EQ(entry(kClientList, 2), "  3Crane");
  EXPECT_EQ(term_.text_at(24, 0, 26), "Please erase any timecards");
}

// ---- passwords and the administrator ----

TEST_F(ListWindowTest, PasswordsOffShowNoPasswordColumnAndIgnoreMAndP) {
  type("m");
  type("p");
  keys({27});
  EXPECT_EQ(list_window(kEmployeeList, kListMaintain), 0);
  EXPECT_EQ(list_title(), "Employees List");
  EXPECT_EQ(list_lines()[0], "  5 Ann Archer ");
  EXPECT_EQ(g_tables.admin_index, 0);
  EXPECT_EQ(g_tables.passwords[2], "");
}

TEST_F(ListWindowTest, PasswordAndAdministratorCommands) {
  g_tables.passwords_on = 1;
  g_tables.admin_index = 0;  // Cy
  g_person.admin_rights = 1;
  keys({kKeyDown});
  type("p");
  type("hush\rhush\r");  // Bob's new password
  type("m");             // Bob becomes the administrator
  keys({27});
  EXPECT_EQ(list_window(kEmployeeList, kListMaintain), 0);
  EXPECT_EQ(list_title(), "  ID Employees                 Password");
  EXPECT_EQ(g_tables.passwords[2], "hush");
  EXPECT_EQ(g_tables.admin_index, 2);
  EXPECT_EQ(g_person.admin_rights, 0);
  const auto& lines = list_lines();
  EXPECT_EQ(lines[0], "  5 Ann Archer                ********");
  EXPECT_EQ(lines[1], "  9 Bob Baker (Administrator) ********");
  EXPECT_EQ(lines[2], " 12 Cy Cole                   ********");
  EXPECT_EQ(term_.text_at(18, 35, 23), "or P to change Password");
  EXPECT_EQ(term_.text_at(19, 35, 28), "or M to assign Administrator");

  // The administrator cannot be deleted while passwords are on.
  keys({kKeyDown});
  type("d");
  keys({27});
  EXPECT_EQ(list_window(kEmployeeList, kListMaintain), 0);
  EXPECT_EQ(entry(kEmployeeList, 2), "  9Bob Baker");

  // The pick list marks the administrator too.
  keys({27});
  EXPECT_EQ(list_window(kEmployeeList, kListPick), -1);
  EXPECT_EQ(list_lines()[1], "  9 Bob Baker (Administrator)  ");
  EXPECT_EQ(list_title(), "Employees List");
}

// ---- the sign-on through the list window ----

TEST_F(ListWindowTest, SignOnWithPasswordsPicksAndChecks) {
  open_database();
  g_flags.signed_on = 0;
  g_tables.passwords_on = 1;
  g_tables.admin_index = 1;  // Ann
  keys({13});
  type("SECRET\r");
  EXPECT_EQ(sign_on(), 1);
  EXPECT_EQ(g_person.id, 5);
  EXPECT_EQ(g_person.name, "Ann Archer");
  EXPECT_EQ(g_person.admin_rights, 1);
  EXPECT_EQ(g_flags.signed_on, 1);
}

}  // namespace
