/*
 * Drives the shell through an in-memory terminal: keys are queued before a call, and the resulting
 * page is read back cell by cell together with the program's global state. Because that state is
 * shared by all layers, the fixtures reset it before a test body runs. Paths that end the process
 * run inside EXPECT_EXIT, in a child process, where the hooks report through stderr and the parent
 * checks the exit status and that text. Start-up tests add a temporary folder with real tables and
 * database files, and the last test swaps the engine's file layer to make a commit fail.
 */
#include "shell/shell.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dates/dates.h"
#include "db/failing_files_testing.h"
#include "db/timecards/tc.h"
#include "platform/clock.h"
#include "platform/flags.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "screen/memory_terminal_testing.h"
#include "screen/screen.h"
#include "shell/program_state_testing.h"
#include "timecards/tables.h"
#include "timecards/view_window_testing.h"

namespace {

class ShellTest : public ::testing::Test {
 protected:
  // The terminal is set before the reset because reset_program_state keeps it, and the resets then
  // act on this test's own page.
  void SetUp() override {
    term_.typed_ahead = 0;  // keys arrive while the program waits
    set_terminal(&term_);
    reset_program_state();
    clock_fix_local(2026, 12, 20, 21, 49, 38);
  }
  void TearDown() override {
    clock_release();
    // The terminal is a member of the fixture, so the global pointer to it must be dropped before
    // the fixture is destroyed.
    set_terminal(nullptr);
  }
  std::string cells(int row, int col, int len) { return row_text(row).substr(col, len); }
  MemoryTerminal term_;
};

// A later switch sets the -D and -N pair afresh: -D then -M ends with both modes 0, and so does -D
// then the unknown -x. A file name is no switch, so -D then ADMIN.INI keeps both at 1. Of two file
// names the last one wins.
TEST(CommandLineTest, SwitchesAndConfigurationName) {
  struct Case {
    std::vector<std::string> args;
    int diagnostic, number, trace, colour;
    std::string config;
  } cases[] = {
      {{}, 0, 0, 0, 1, "HOURDESK.INI"},
      {{"-D"}, 1, 1, 0, 1, "HOURDESK.INI"},
      {{"-D", "-N"}, 0, 1, 0, 1, "HOURDESK.INI"},
      {{"-N", "-D"}, 1, 1, 0, 1, "HOURDESK.INI"},
      {{"-D", "-M"}, 0, 0, 0, 0, "HOURDESK.INI"},
      {{"-D", "-S"}, 0, 0, 1, 1, "HOURDESK.INI"},
      {{"-s", "-n"}, 0, 1, 1, 1, "HOURDESK.INI"},
      {{"-D", "-x"}, 0, 0, 0, 1, "HOURDESK.INI"},
      {{"-"}, 0, 0, 0, 1, "HOURDESK.INI"},
      // A file name is never a switch, whatever its second letter, and
      // leaves the switches as they were.
      {{"/data/hd.ini"}, 0, 0, 0, 1, "/data/hd.ini"},
      {{"-D", "ADMIN.INI"}, 1, 1, 0, 1, "ADMIN.INI"},
      {{"a.ini", "-s", "b.ini"}, 0, 0, 1, 1, "b.ini"},
  };
  for (const Case& c : cases) {
    reset_shell();
    // The colour switch is kept in g_screen, which reset_shell does not touch; without this reset
    // the 0 left by the -M case would carry over into the next one.
    reset_screen();
    parse_command_line(c.args);
    std::string what = c.args.empty() ? "(none)" : c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
    EXPECT_EQ(g_flags.diagnostic_mode, c.diagnostic) << what;
    EXPECT_EQ(g_flags.number_mode, c.number) << what;
    EXPECT_EQ(g_flags.selection_trace, c.trace) << what;
    EXPECT_EQ(g_screen.colour_display, c.colour) << what;
    EXPECT_EQ(g_flags.config_file_name, c.config) << what;
  }
}

TEST(AllocStringTest, CopiesAtMostLengthBytes) {
  EXPECT_EQ(alloc_string(3, "abcdef"), "abc");
  EXPECT_EQ(alloc_string(10, "abc"), "abc");
  // Null text gives an empty string whatever the length, so callers need no check of their own.
  EXPECT_EQ(alloc_string(5, nullptr), "");
}

TEST_F(ShellTest, TitleScreenCellByCell) {
  term_.push('q');
  EXPECT_EQ(title_screen(), 'q');
  // No sign_on hook is set here, so everyone is accepted and the title screen sets the flag
  // itself.
  EXPECT_EQ(g_flags.signed_on, 1);

  // The banner fills columns 11 to 67: 20 shaded cells, 17 for the spaced name with a blank at
  // both ends, and 20 shaded cells make 57.
  const std::string shade20(20, '\xB1');
  EXPECT_EQ(cells(2, 11, 57), shade20 + " H O U R D E S K " + shade20);
  EXPECT_EQ(cells(3, 11, 57), "              The Personal Timecard Manager              ");
  EXPECT_EQ(cells(4, 11, 57), " \xD5" + std::string(52, '\xCD') + "\xB8  ");
  EXPECT_EQ(cells(5, 11, 57), " \xB3" + std::string(52, '\xB1') + "\xB3  ");
  EXPECT_EQ(cells(16, 11, 57), " \xB3" + std::string(52, '\xB1') + "\xB3  ");
  EXPECT_EQ(cells(17, 11, 57), " \xD4" + std::string(52, '\xCD') + "\xBE  ");
  EXPECT_EQ(cells(18, 11, 13), "  Version 2.6");
  EXPECT_EQ(cells(19, 11, 57), std::string(57, ' '));
  for (int col = 11; col < 68; ++col) {
    EXPECT_EQ(attr_at(2, col), 0x1E) << col;
    EXPECT_EQ(attr_at(3, col), 0x4F) << col;
    EXPECT_EQ(attr_at(4, col), 0x17) << col;
    EXPECT_EQ(attr_at(18, col), 0x17) << col;
    EXPECT_EQ(attr_at(19, col), 0x17) << col;
  }
  // Outside the frame the page is blank in attribute 7.
  for (int row : {1, 2, 10, 19, 20, 23}) {
    EXPECT_EQ(cells(row, 0, 11), std::string(11, ' ')) << row;
    EXPECT_EQ(attr_at(row, 10), 0x07) << row;
    EXPECT_EQ(attr_at(row, 68), 0x07) << row;
  }

  // The date line inside the frame and the clock on the otherwise blank row 0.
  EXPECT_EQ(cells(6, 21, 37), "  Today is  Sunday Dec 20, 2026      ");
  EXPECT_EQ(attr_at(6, 21), 0x39);
  EXPECT_EQ(attr_at(6, 57), 0x39);
  EXPECT_EQ(cells(0, 0, 71), std::string(71, ' '));
  // The fixed time 21:49:38 is shown on a 12-hour clock with a p, right-aligned in nine cells that
  // end at column 79.
  EXPECT_EQ(cells(0, 71, 9), " 9:49:38p");
  EXPECT_EQ(attr_at(0, 71), 0x4F);
  EXPECT_EQ(attr_at(0, 70), 0x07);

  // The menu box: frame corners at rows 8 and 14, columns 17 and 60.
  EXPECT_EQ(char_at(8, 17), 0xD5);
  EXPECT_EQ(char_at(8, 60), 0xB8);
  EXPECT_EQ(char_at(14, 17), 0xD4);
  EXPECT_EQ(char_at(14, 60), 0xBE);
  EXPECT_EQ(char_at(11, 17), 0xB3);
  EXPECT_EQ(cells(11, 18, 16), std::string(16, ' '));
  EXPECT_EQ(attr_at(8, 17), 0x0F);
  EXPECT_EQ(attr_at(11, 59), 0x0F);
  const char* entries[] = {"Timecards", "Reports", "Utilities", "Help", "Quit"};
  // Entries take rows 9 to 13, one row each, so i = 4 checks Quit just above the frame's bottom
  // edge. The first letter is bright (0x0F) and the rest normal (0x07).
  for (int i = 0; i < 5; ++i) {
    std::string entry = entries[i];
    EXPECT_EQ(cells(9 + i, 34, static_cast<int>(entry.size())), entry);
    EXPECT_EQ(attr_at(9 + i, 34), 0x0F) << entry;
    for (int k = 1; k < static_cast<int>(entry.size()); ++k) EXPECT_EQ(attr_at(9 + i, 34 + k), 0x07) << entry;
  }
  EXPECT_EQ(cells(16, 21, 37), std::string(37, '\xB1'));  // no person line with passwords off
}

// Setting the hook directly gives the title screen a person without loading any tables or turning
// passwords on.
TEST_F(ShellTest, PersonLineWhenPasswordsAreOn) {
  g_shell.person_on_title = [](std::string& category, std::string& name) {
    category = "Employees";
    name = "PAT QUINN";
    return true;
  };
  term_.push(kKeyEsc);
  EXPECT_EQ(title_screen(), kKeyEsc);
  EXPECT_EQ(cells(16, 21, 37), "  Current Employees is PAT QUINN     ");
  EXPECT_EQ(attr_at(16, 21), 0x39);
  EXPECT_EQ(attr_at(16, 57), 0x39);
  // The fixed part of the line takes 23 characters, so 14 of the 40 X's fit within the 37. The
  // shorter name above is padded with five blanks instead, which clears the shading behind it.
  EXPECT_EQ(format_person_line("Employees", std::string(40, 'X')), "  Current Employees is " + std::string(14, 'X'));
}

TEST_F(ShellTest, TypedAheadEnterSkipsTheTitleOnlyOnceSignedOn) {
  // Before the sign-on the Enter is dropped and the screen drawn.
  term_.typed_ahead = 1;
  term_.push_keys({kKeyEnter, 'x'});
  EXPECT_EQ(title_screen(), 'x');
  EXPECT_EQ(char_at(9, 34), 'T');

  // Signed on: a waiting Enter returns at once, nothing drawn.
  reset_screen();
  term_.typed_ahead = 1;
  term_.push(kKeyEnter);
  EXPECT_EQ(title_screen(), kKeyEnter);
  // The page was cleared just before the call, so a blank banner row proves that the title was not
  // drawn.
  EXPECT_EQ(row_text(2), std::string(80, ' '));

  // Any other waiting key is dropped.
  term_.typed_ahead = 1;
  term_.push_keys({'u', 'h'});
  EXPECT_EQ(title_screen(), 'h');
}

TEST_F(ShellTest, SignOnRunsOnlyOnTheFirstTitleScreen) {
  int runs = 0;
  g_shell.sign_on = [&runs] {
    ++runs;
    // A connected sign-on has to set the flag itself; the shell does so only when the hook is
    // empty.
    g_flags.signed_on = 1;
    return 1;
  };
  term_.push_keys({'x', 'y'});
  title_screen();
  title_screen();
  EXPECT_EQ(runs, 1);
}

// fatal_exit runs end_display while the page is still intact, so the hook can read the T of
// Timecards at row 9, column 34 and prove that the menu was drawn before the refusal.
TEST_F(ShellTest, RefusedSignOnEndsWithStatusOneAfterTheMenuIsDrawn) {
  EXPECT_EXIT(
      {
        g_shell.sign_on = [] { return 0; };
        g_shell.end_display = [] {
          std::fprintf(stderr, "menu:%c", char_at(9, 34));
          std::fflush(stderr);
        };
        title_screen();
      },
      ::testing::ExitedWithCode(1), "menu:T");
}

TEST_F(ShellTest, MainMenuKeysFoldedAndOthersRedraw) {
  // F3, an arrow and an unknown letter redraw; lower-case q leaves.
  term_.push_keys({kKeyF3, kKeyUp, 'x', 'q'});
  run_main_menu();
  EXPECT_TRUE(term_.keys.empty());
  term_.push(kKeyEsc);
  run_main_menu();
  EXPECT_TRUE(term_.keys.empty());
  // main_menu_key expects a key already folded to upper case, so it is given Q here, while the
  // loop above folds the q it reads.
  EXPECT_FALSE(main_menu_key('Q'));
  EXPECT_TRUE(main_menu_key(kKeyF10));
}

TEST_F(ShellTest, HelpKeysShowTheMainSection) {
  // The key after h (or F1) is read while the help window covers the menu.
  for (int help_key : {int{'h'}, int{kKeyF1}}) {
    SCOPED_TRACE(help_key);
    // The terminal is shared by both rounds of the loop, so pages recorded for h must go before F1
    // is tried, or the count of three would be wrong.
    term_.pages.clear();
    term_.push_keys({help_key, 'x', 'q'});
    run_main_menu();
    // Three key waits are expected: the menu takes the help key, the help window takes x, and the
    // redrawn menu takes q.
    ASSERT_EQ(term_.rows_at_keys(3).size(), 3u);
    EXPECT_NE(term_.rows_at_keys(3)[1].find("THE MAIN MENU"), std::string::npos) << term_.rows_at_keys(3)[1];
    EXPECT_NE(term_.rows_at_keys(3)[2].find("The Personal Timecard Manager"), std::string::npos);
  }
}

TEST_F(ShellTest, FatalExitRunsItsStepsOnceInOrder) {
  EXPECT_EXIT(
      {
        g_shell.save_timer = [] { std::fputs("timer,", stderr); };
        g_shell.save_last_person = [] { std::fputs("person,", stderr); };
        g_shell.close_database = [] { std::fputs("close,", stderr); };
        g_shell.end_display = [] {
          // The cursor is an offset of two bytes per cell: row 23 starts at 23 * 160 = 3680, and
          // the one space written there moves it to 3682. That space also replaces the X and its
          // 0x4F attribute.
          std::fprintf(stderr, "cursor %d shown %d char '%c' attr %d", get_cursor(), g_screen.cursor_shown,
                       char_at(23, 0), attr_at(23, 0));
        };
        put_text(screen_pos(23, 0), "X", 0x4F);
        hide_cursor();
        fatal_exit(0);
      },
      ::testing::ExitedWithCode(0), "timer,person,close,cursor 3682 shown 1 char ' ' attr 7");
}

// The inner call finds exiting already 1, skips the remaining steps and ends the process, so the
// outer call never resumes: the database hook does not run and the status is the inner 1, not 0.
TEST_F(ShellTest, FatalExitCalledAgainDuringTheExitOnlyEnds) {
  EXPECT_EXIT(
      {
        g_shell.save_timer = [] { fatal_exit(1); };
        g_shell.close_database = [] { std::fputs("closed twice", stderr); };
        g_shell.end_display = [] { std::fputs("display ended", stderr); };
        fatal_exit(0);
      },
      ::testing::ExitedWithCode(1), "^display ended$");
}

TEST_F(ShellTest, OutOfMemoryEndsWithItsMessageAndStatusOne) {
  EXPECT_EXIT(
      {
        g_shell.end_display = [] { std::fputs(row_text(1).c_str(), stderr); };
        out_of_memory();
      },
      ::testing::ExitedWithCode(1), "^INTERNAL ERROR: UNABLE TO ALLOCATE MEMORY FOR FIELD *$");
}

std::string page_text() {
  std::string all;
  for (int row = 0; row < 25; ++row) all += row_text(row) + "\n";
  return all;
}

class StartUpTest : public ShellTest {
 protected:
  // The files are made by the program's own save and open calls, then the memory state is reset,
  // so that start_up has to load everything from disk. The process id in the folder name keeps
  // test processes running at the same time apart.
  void SetUp() override {
    ShellTest::SetUp();
    old_dir_ = std::filesystem::current_path();
    dir_ = std::filesystem::temp_directory_path() / ("hd_shell_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    std::filesystem::current_path(dir_);
    // A tables file with one entry per list and an empty database, so that
    // start-up asks nothing.
    reset_engine();
    reset_tc_database();
    reset_tables();
    for (int list = 0; list < kListCount; ++list) ASSERT_GE(append_list_entry(list, "  1First"), 0);
    ASSERT_EQ(save_tables(), 1);
    g_tcdb.hooks.ask_yes_no = [] { return int{'Y'}; };
    ASSERT_TRUE(tc_open_database());
    ASSERT_EQ(tc_close_database(), DbStatus::Ok);
    reset_tc_database();
    reset_tables();
  }
  // The database is closed and the old working folder restored before the temporary one is
  // deleted. The base class comes last, as it takes the terminal away.
  void TearDown() override {
    if (g_shell.close_database) g_shell.close_database();
    reset_tc_database();
    reset_tables();
    std::filesystem::current_path(old_dir_);
    std::filesystem::remove_all(dir_);
    ShellTest::TearDown();
  }
  std::filesystem::path old_dir_, dir_;
};

// The DATA line is accepted, so the second line is the one reported. If fatal_exit were used here,
// the timer hook would change the status to 3.
TEST_F(StartUpTest, BadConfigurationLineEndsWithStatusZeroAndItsMessage) {
  std::ofstream("SITE.INI", std::ios::binary) << "DATA=C:\\HD\r\nnonsense here\r\n";
  EXPECT_EXIT(
      {
        g_shell.save_timer = [] { std::_Exit(3); };  // no shutdown: nothing is open yet
        g_shell.end_display = [] { std::fputs(page_text().c_str(), stderr); };
        start_up({"SITE.INI"});
      },
      ::testing::ExitedWithCode(0), "INVALID LINE ITEM IN .INI FILE:.*\n *Line='nonsense here'");
}

TEST_F(StartUpTest, SecondStartUpClosesTheOpenDatabaseFirst) {
  int closes = 0;
  g_shell.close_database = [&closes] { ++closes; };
  g_flags.signed_on = 1;
  g_flags.selection_trace = 1;
  start_up({});
  // start_up moves the hook out and empties the field before calling it, so it runs once. Opening
  // the database then sets a new hook, which TearDown uses.
  EXPECT_EQ(closes, 1);
  EXPECT_NE(g_tcdb.tc_table, nullptr);  // opened anew
  EXPECT_EQ(g_flags.signed_on, 0);
  EXPECT_EQ(g_flags.selection_trace, 1);  // no arguments: the switches stay
}

TEST_F(StartUpTest, MissingConfigurationFileIsNoError) {
  start_up({"NOSUCH.INI", "-S"});
  EXPECT_EQ(g_flags.config_file_name, "NOSUCH.INI");
  EXPECT_EQ(g_flags.selection_trace, 1);
  EXPECT_EQ(g_flags.signed_on, 0);
}

TEST_F(StartUpTest, DiagnosticSwitchShowsTheMemoryReportAndWaitsForAKey) {
  term_.push('x');
  start_up({"-D"});
  EXPECT_TRUE(term_.keys.empty());
  std::string page = page_text();
  EXPECT_NE(page.find("THERE IS APPROXIMATELY "), std::string::npos) << page;
  EXPECT_NE(page.find("K LEFT UNALLOCATED IN THE DATA SEGMENT"), std::string::npos) << page;
  // The report's own text has no percent sign, so finding one shows that df ran and its output
  // reached the page.
  EXPECT_NE(page.find('%'), std::string::npos) << "no disk use from df:\n" << page;
}

// Timecards from the main menu: the view window, then its files committed
// in place. No file is opened again (the start-up check does not run in the
// middle of the run); a commit that fails is shown with its code and a
// key wait, and the files are open again for the next view.
class MenuTimecardsTest : public ViewWindowFixture {
 protected:
  MenuTimecardsTest() : ViewWindowFixture("menu_view") {}
};

// False as soon as one handle is null, whether the table, the notes or an index.
bool every_timecard_file_open() {
  bool open = g_tcdb.tc_table != nullptr && g_tcdb.tc_notes != nullptr;
  for (const IndexSlot& slot : g_tcdb.index_slots) open = open && slot.handle != nullptr;
  return open;
}

TEST_F(MenuTimecardsTest, ReturnFromTheViewCommitsInPlace) {
  g_window.error_code = [] { return static_cast<int>(g_engine.db_error); };
  add_cards(7, 3);
  ASSERT_EQ(tc_commit_save(), DbStatus::Ok);
  FailingFiles files;  // sees only the files opened from here on
  g_engine.files = &files;

  keys({kKeyEsc});
  EXPECT_TRUE(main_menu_key('T'));
  EXPECT_TRUE(files.paths.empty());
  EXPECT_TRUE(every_timecard_file_open());
  EXPECT_EQ(g_stack.count, 3);

  // Something left buffered that cannot be written.
  char memo[kMemoFieldWidth];
  // This write succeeds because it is made before fail_writes is set; the data stays buffered, and
  // the failure comes when leaving the view commits it.
  ASSERT_EQ(dbt_write(g_tcdb.tc_notes, "left over", memo), DbStatus::Ok);
  files.fail_writes = true;
  keys({kKeyEsc, 'x'});
  EXPECT_TRUE(main_menu_key('T'));
  EXPECT_TRUE(term.keys.empty());  // the key wait took the x
  EXPECT_EQ(row_text(24).rfind("ERROR CLOSING TIMECARD FILES (", 0), 0u) << row_text(24);
  files.fail_writes = false;
  EXPECT_TRUE(every_timecard_file_open());
  Timecard card;
  EXPECT_TRUE(tc_read_into_slot(3, card));
  // The engine holds a plain pointer to the local files object, so it must be cleared before that
  // object goes out of scope and the fixture cleans up.
  g_engine.files = nullptr;
}

}  // namespace
