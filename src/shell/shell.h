// Program shell: the program entry, the start-up sequence, the title screen
// that is also the main menu, and the one orderly exit (fatal_exit) that
// Quit, the shutdown signals and every fatal error go through.
// The switches live in g_flags (platform/flags.h) so that every layer may
// read them; the shell owns only the hooks of the exit and the sign-on.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

struct ShellState {
  // The start-up sign-on of the first title screen: 1 accepted, 0 refused.
  // Empty: everyone is accepted and signed_on is set.
  std::function<int()> sign_on;
  // With passwords on: the people category name and the current person's
  // name for the title screen's person line; returns false with passwords off.
  std::function<bool(std::string& category, std::string& name)> person_on_title;
  // After a successful first sign-on: shows what the signed-on person is to
  // see first; true when it drew over the screen (the title is drawn anew).
  std::function<bool()> after_sign_on;
  // Exit steps, each set by the start-up step that makes it necessary
  // (the timer read, the tables loaded, the database opened); empty: skipped.
  std::function<void()> save_timer;        // writes the timer state file
  std::function<void()> save_last_person;  // writes the last person's file
  std::function<void()> close_database;    // closes the timecard files; empty while closed
  // Leaves the display with the final page visible; set by program_main.
  std::function<void()> end_display;
  int exiting = 0;  // 1 once fatal_exit has run its steps (a second call only exits)
};
extern ShellState g_shell;

// Puts the shell state (and the program flags) back to their start values
// and gives up the data folder's lock.
void reset_shell();

// Runs the program with the process arguments; returns only for --help,
// --version and a display that is not a terminal.
int program_main(int argc, char** argv);

// The start-up sequence; args are the arguments after the program name.
// After a pack it runs again with no arguments: the switches then stay.
void start_up(const std::vector<std::string>& args);

// Reads the arguments: one beginning with '-' is a switch (-D, -N, -S, -M);
// any other names the configuration file. Of -D and -N only the last
// switch counts; -S and -M stay once given.
void parse_command_line(const std::vector<std::string>& args);

// Draws the title screen and main menu (signing on the first time) and
// returns the key pressed. Enter typed ahead after the sign-on returns 13
// without drawing anything.
int title_screen();

// Acts on one main-menu key (already folded to upper case); false means
// leave the program.
bool main_menu_key(int key);

// The main loop: title screen and dispatch until Quit or Esc.
void run_main_menu();

// Saves the timer and the last person, closes the timecard files, leaves
// the cursor after a space at row 23 and ends the process with code.
[[noreturn]] void fatal_exit(int code);

// A copy of text cut to length bytes (text may be null: an empty string).
// Running out of memory ends the program with its message.
std::string alloc_string(std::size_t length, const char* text);

// Prints the out-of-memory message and ends the program (status 1).
[[noreturn]] void out_of_memory();

// With -D: the available memory, the disk use of the data folder, then a
// key wait.
void memory_report();

// "  Current %s is %s" cut and padded to 37 characters.
std::string format_person_line(const std::string& category, const std::string& name);
