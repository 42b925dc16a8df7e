// The utility menus headlessly: the drawn menus and their shadow, the
// timer and administrator gates, the setup menu's names, hooks and
// password toggle, the bell for keys that are no choice.
#include "utilities/utilities.h"

#include <gtest/gtest.h>

#include "timecards/timer.h"
#include "utilities/utilities_fixture_testing.h"

namespace {

class UtilityMenuTest : public UtilitiesFixture {
 protected:
  UtilityMenuTest() : UtilitiesFixture("menu") {}
  void run(std::initializer_list<int> script) {
    keys(script);
    utilities_menu();
  }
};

TEST_F(UtilityMenuTest, GeneralMenuIsDrawnWithItsShadowAndHotLetters) {
  run({'Q'});
  EXPECT_EQ(row_text(0).substr(0, 18), "    UTILITY SCREEN");
  EXPECT_EQ(attr_at(0, 5), 0x17);
  EXPECT_EQ(attr_at(24, 0), 0x17);  // the whole screen blanked in 0x17
  EXPECT_EQ(char_at(2, 3), 0xD5);
  EXPECT_EQ(attr_at(2, 3), 15);
  EXPECT_EQ(row_text(3).substr(6, 39), "                 GENERAL UTILITIES MENU");
  EXPECT_EQ(attr_at(3, 30), 15);
  EXPECT_EQ(char_at(4, 6), 0xCD);
  EXPECT_EQ(attr_at(4, 6), 7);
  EXPECT_EQ(row_text(5).substr(6, 52), "INFO      - Status information on Timecard databases");
  EXPECT_EQ(attr_at(5, 6), 15);
  EXPECT_EQ(attr_at(5, 7), 7);
  // Shadow: a column two right of the frame, a row under it.
  for (int r = 3; r <= 15; ++r) {
    EXPECT_EQ(char_at(r, 62), 0xDB) << r;
    EXPECT_EQ(attr_at(r, 62), 0x13);
  }
  EXPECT_EQ(row_text(16).substr(5, 58), std::string(58, '\xDF'));
  EXPECT_EQ(attr_at(16, 5), 0x13);
}

TEST_F(UtilityMenuTest, DiskMenuRefusedWhileATimerRunsSetupOnlyForTheAdministrator) {
  g_timer.record = 1;
  run({'D', 'q'});
  // The message is cut to the message line's 80 columns.
  EXPECT_TRUE(ever_shown("  Can't run DISK Utilities while a timer is active.  Please turn timer off first"));
  EXPECT_FALSE(ever_shown("DISK OPERATIONS MENU"));
  g_timer.record = -1;
  run({'d', kKeyEsc, 'Q'});
  EXPECT_TRUE(ever_shown("DISK OPERATIONS MENU"));

  g_tables.passwords_on = 1;
  g_person.admin_rights = 0;
  run({'S', 'Q'});
  EXPECT_TRUE(ever_shown(" Only the designated Administrator may change the system Setup."));
  EXPECT_FALSE(ever_shown("SETUP MENU"));
  g_person.admin_rights = 1;
  term.pages.clear();
  run({'S', 'Q', 'Q'});
  EXPECT_TRUE(ever_shown("SETUP MENU"));
}

// A folder `hourdesk pull` made runs no disk utility and no setup screen.
TEST_F(UtilityMenuTest, APulledFolderRefusesTheDiskAndSetupMenus) {
  g_tcdb.read_only = true;
  run({'D', 'S', 'Q'});
  EXPECT_TRUE(ever_shown(kTcReadOnlyMessage));
  EXPECT_FALSE(ever_shown("DISK OPERATIONS MENU"));
  EXPECT_FALSE(ever_shown("SETUP MENU"));
}

TEST_F(UtilityMenuTest, SetupMenuNamesHooksAndPasswordToggle) {
  int lists = 0;
  g_utilities.hooks.list_window = [&](int list) { lists = lists * 10 + list + 1; };
  g_utilities.hooks.category_names_screen = [] { g_tables.category_names[0] = "Customers"; };
  term.pages.clear();
  run({'S', '1', '4', 'A', 'S', 'N', 'X', 'Q', 'Q'});
  EXPECT_EQ(lists, 14);
  // A and S have no screen here: the bell, as for X.
  EXPECT_EQ(term.bells, 3);
  // Before N the names are the defaults, after it the new one.
  bool before = false;
  for (const TextPage& p : term.pages)
    if (page_row(p, 5).find("Assign   - Define Activity subset for Clients") != std::string::npos) before = true;
  EXPECT_TRUE(before);
  EXPECT_TRUE(ever_shown("Assign   - Define Activity subset for Customers"));
  EXPECT_TRUE(ever_shown("1        - Update Customers list"));
  EXPECT_TRUE(ever_shown("4        - Update Employees list (names and passwords)"));

  // P toggles at once and saves; twice gives the first state back.
  ASSERT_EQ(g_tables.passwords_on, 0);
  keys({'S', 'P'});
  keys({kMarkerKey});
  bool shown_on = false;
  term.on_marker = [&] {
    shown_on = row_text(9).substr(58, 3) == "ON " && attr_at(9, 58) == 0x4F;
    g_tables.passwords_on = 0;
    ASSERT_EQ(load_tables(), TablesStatus::Ok);
    EXPECT_EQ(g_tables.passwords_on, 1);  // as saved
  };
  keys({'P', 'Q', 'Q'});
  utilities_menu();
  EXPECT_TRUE(shown_on);
  // The page when the first Q was read: the second P showed OFF.
  ASSERT_GE(term.pages.size(), 2u);
  EXPECT_EQ(page_row(term.pages[term.pages.size() - 2], 9).substr(58, 3), "OFF");
  g_tables.passwords_on = 1;
  ASSERT_EQ(load_tables(), TablesStatus::Ok);
  EXPECT_EQ(g_tables.passwords_on, 0);
}

// Category names may be 18 characters long; the setup lines that carry
// them stop at the box's right edge instead of writing over the frame and
// the shadow.
TEST_F(UtilityMenuTest, LongCategoryNamesStayInsideTheSetupBox) {
  g_tables.category_names[0] = "Abcdefghijklmnopqr";
  g_tables.category_names[3] = "Staff And Partners";
  keys({'S', kMarkerKey});
  std::string assign, people;
  std::vector<int> edges, shadows;
  term.on_marker = [&] {
    assign = row_text(5).substr(16, 55);
    people = row_text(19).substr(16, 55);
    for (int r = 3; r <= 21; ++r) {
      edges.push_back(char_at(r, 71));
      shadows.push_back(char_at(r, 72));
    }
  };
  keys({'Q', 'Q'});
  utilities_menu();
  EXPECT_EQ(assign, "Assign   - Define Activity subset for Abcdefghijklmnopq");
  EXPECT_EQ(people, "4        - Update Staff And Partners list (names and pa");
  EXPECT_EQ(edges, std::vector<int>(19, 0xB3));
  EXPECT_EQ(shadows, std::vector<int>(19, 0xDB));
}

TEST_F(UtilityMenuTest, InfoChoicesWaitForAKeyAndBadKeysRedrawTheGeneralMenuBehind) {
  add_cards(7, 2);
  run({'I', 'Z', 'P', 'x', 'F', 'x', 'Q', 'Q'});
  EXPECT_EQ(term.bells, 1);
  EXPECT_TRUE(ever_shown("HOURDESK DATABASE - STAFF REPORT"));
  EXPECT_TRUE(ever_shown("HOURDESK DATABASE - FILE REPORT"));
  EXPECT_TRUE(ever_shown("Press any key to continue..."));
  // After the bad key, the general menu's lines show below the info box.
  bool behind = false;
  for (std::size_t i = 1; i < term.pages.size(); ++i)
    if (page_row(term.pages[i], 19).find("QUIT      - Return to previous screen") != std::string::npos ||
        page_row(term.pages[i], 3).find("GENERAL UTILITIES MENU") != std::string::npos)
      behind = true;
  EXPECT_TRUE(behind);
}

TEST_F(UtilityMenuTest, PackFromTheDiskMenuRestartsAndWaits) {
  add_cards(7, 3);
  ASSERT_EQ(dbf_erase(g_tcdb.tc_table, 2), DbStatus::Ok);
  int restarts = 0;
  g_utilities.hooks.restart = [&] {
    ++restarts;
    ASSERT_TRUE(tc_open_database());
  };
  run({'D', 'P', 'x', 'x', 'Q', 'Q'});
  EXPECT_EQ(restarts, 1);
  EXPECT_TRUE(ever_shown("1 'ERASED' RECORD(S) WERE PHYSICALLY REMOVED"));
  EXPECT_EQ(tc_record_count(g_tcdb.tc_table), 2);
}

}  // namespace

namespace {

// After the PEOPLE listing made every employee current in turn, a dump by
// a user without administrator rights still shows that user's cards only.
TEST_F(UtilityMenuTest, DumpAfterAListingShowsTheUserOwnCards) {
  add_card(7, "20261201", 1, 1, 1, 60);
  add_card(8, "20261202", 2, 2, 2, 120);
  select_person_by_id(7);
  g_person.admin_rights = 0;
  term.typed_ahead = 0;  // the dump's look for Esc finds none of the script's keys
  run({'I', 'P', 'x', 'D', '1', kKeyEnter, '1', kKeyEnter, '3', kKeyEnter, 'x', 'x', 'Q', 'Q'});
  EXPECT_TRUE(ever_shown("Ann Smit 12/01/26   1   1   1   1:00"));
  EXPECT_FALSE(ever_shown("Bob Jone 12/02/26"));
  EXPECT_EQ(g_person.id, 7);
}

}  // namespace
