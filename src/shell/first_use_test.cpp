// The first use from an empty folder to the main menu, driven by scripted
// keys through the real start-up: the tables file is offered, the setup
// window fills the four lists through the list window, the timecard
// database is created, the sign-on runs and the main menu shows.
#include <gtest/gtest.h>
#include <unistd.h>

#include "setup/list_window.h"
#include "shell/shell.h"
#include "timecards/person_fixture_testing.h"

namespace {

class FirstUseTest : public PeopleTest {
 protected:
  void SetUp() override {
    PeopleTest::SetUp();
    reset_shell();
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    old_cwd_ = cwd;
    // The default settings name the current folder for every file.
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void TearDown() override {
    if (g_tcdb.tc_table) (void)tc_close_database();
    ASSERT_EQ(chdir(old_cwd_.c_str()), 0);
    reset_shell();
    PeopleTest::TearDown();
  }

  void script_first_use() {
    script_first_use_lists();
    type("y");  // create the timecard database
  }

  // The setup dialog up to the question of the timecard database.
  void script_first_use_lists() {
    type("y");  // create the tables file
    type("aAcme Tools\r");
    keys({27});
    keys({27});  // an empty project list opens again
    type("aAlpha Launch\r");
    keys({27});
    type("aDesign Work\r");
    keys({27});
    type("aAnn Archer\r5\r");
    type("aBob Baker\r9\r");
    keys({27});
  }

  std::string old_cwd_;
};

TEST_F(FirstUseTest, EmptyFolderToTheMainMenu) {
  script_first_use();
  keys({kKeyPause, 'q'});
  start_up({});
  EXPECT_EQ(title_screen(), 'q');
  EXPECT_TRUE(term_.keys.empty());

  // The four lists, each with what was typed.
  EXPECT_EQ(g_tables.lists[kClientList].entries[0], "  1Acme Tools");
  EXPECT_EQ(list_count(kProjectList), 1);
  EXPECT_EQ(g_tables.lists[kProjectList].entries[0], "  1Alpha Launch");
  EXPECT_EQ(g_tables.lists[kTaskList].entries[0], "  1Design Work");
  EXPECT_EQ(g_tables.lists[kEmployeeList].entries[1], "  9Bob Baker");

  // The files of a new installation.
  for (const char* name :
       {"HOURDESK.TBL", "HOURDESK.DAT", "HOURDESK.NTS", "HD_DATE.NDX", "HD_CUST.NDX", "HD_PROJ.NDX", "HD_TASK.NDX"})
    EXPECT_TRUE(exists(name)) << name;
  EXPECT_EQ(std::filesystem::file_size(path("HOURDESK.DAT")), 291u);

  // Signed on as the list's first employee (no last person, no cards).
  EXPECT_EQ(g_flags.signed_on, 1);
  EXPECT_EQ(g_person.id, 5);
  EXPECT_EQ(g_person.admin_rights, 1);
  EXPECT_NE(row_text(9).find("Timecards"), std::string::npos);
  EXPECT_NE(row_text(13).find("Quit"), std::string::npos);

  // The exit writes the last person (two employees).
  write_last_person();
  EXPECT_EQ(file_bytes("LASTEMP.$$$"), std::string("\x05\x00", 2));
}

TEST_F(FirstUseTest, LaterRunWithPasswordsSignsOnThroughTheList) {
  script_first_use();
  keys({kKeyPause, 'q'});
  start_up({});
  ASSERT_EQ(title_screen(), 'q');
  (void)tc_close_database();

  // Passwords on, Bob with a password, as the setup menu would leave it.
  g_tables.passwords_on = 1;
  g_tables.passwords[1] = "hush";
  ASSERT_EQ(save_tables(), 1);

  reset_tables();
  reset_tc_database();
  reset_person();
  keys({kKeyPause, kKeyDown, 13});  // Bob, once the sign-on window is up
  type("HUSH\r");
  keys({kKeyPause, 'q'});
  start_up({});
  EXPECT_EQ(title_screen(), 'q');
  EXPECT_EQ(g_person.id, 9);
  EXPECT_EQ(g_person.admin_rights, 0);
  EXPECT_EQ(row_text(16).substr(21, 37), "  Current Employees is Bob Baker     ");
  EXPECT_EQ(attr_at(16, 21), 0x39);
}

// A typing slip in the setup lists is deleted outright (no card can use
// it yet); the tables file written at the end holds only what stayed.
TEST_F(FirstUseTest, DeleteInTheSetupListsRemovesTheEntry) {
  type("y");
  type("aAcme Tools\r");
  type("aAcme Toosl\r");
  keys({kKeyDown});
  type("d");
  keys({27});
  type("aAlpha Launch\r");
  keys({27});
  type("aDesign Work\r");
  keys({27});
  type("aAnn Archer\r5\r");
  keys({27});
  type("y");
  keys({kKeyPause, 'q'});
  start_up({});
  EXPECT_EQ(title_screen(), 'q');
  EXPECT_TRUE(term_.keys.empty());
  (void)tc_close_database();
  reset_tables();
  ASSERT_EQ(load_tables(), TablesStatus::Ok);
  ASSERT_EQ(list_count(kClientList), 1);
  EXPECT_EQ(g_tables.lists[kClientList].entries[0], "  1Acme Tools");
}

// A first run that ends before the database exists (creation declined,
// or a DATA folder that cannot take it) leaves no tables file, so the next
// start offers the setup again.
TEST_F(FirstUseTest, NoTablesFileUntilTheDatabaseExists) {
  struct Case {
    const char* name;
    const char* data_dir;  // the DATA line of the configuration; "" none
    const char* answer;    // to "OK TO CREATE ONE?"
  };
  const Case cases[] = {{"declined", "", "n"}, {"folder missing", "no/such/folder/", "y"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (*c.data_dir) {
      std::FILE* ini = std::fopen("HOURDESK.INI", "wb");
      ASSERT_NE(ini, nullptr);
      std::fprintf(ini, "DATA=%s\r\n", c.data_dir);
      std::fclose(ini);
    }
    EXPECT_EXIT(
        {
          script_first_use_lists();
          type(c.answer);
          start_up({});
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_FALSE(exists("HOURDESK.TBL"));
    EXPECT_FALSE(exists("HOURDESK.DAT"));
    std::remove("HOURDESK.INI");
  }
}

}  // namespace
