// The commands for scripts: `hourdesk COMMAND [options]` runs one job
// against the files of the configured data folder with no screen and
// writes to standard output. A command is a first argument that is one of
// the command words; everything else starts the full-screen program (a
// configuration file with such a name is given as ./name).
//
// Exit status: 0 done, 1 failed (or, for check, problems found; for timer,
// no timer), 2 a bad argument (one line naming it) or, for check, a file
// that cannot be opened.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What a command writes: standard output and standard error.
struct CommandIo {
  std::string out;
  std::string err;
};

struct CommandState {
  // Asks for a password without echo on the controlling terminal with the
  // prompt; nullopt when there is no terminal to ask on. Empty: the
  // terminal is asked directly (tests put in a script).
  std::function<std::optional<std::string>(const std::string& prompt)> ask_password;
};
extern CommandState g_commands;

// Empties the command state (tests).
void reset_commands();

// True when word names a command.
bool is_command_word(std::string_view word);

// Runs the command args[0] with the arguments after it; what it prints
// goes to io. The exit status.
int run_command(const std::vector<std::string>& args, CommandIo& io);

// run_command with io written to standard output and error as the job
// goes (large outputs are written when the command ends).
int command_main(const std::vector<std::string>& args);

// The text of `hourdesk --help`.
std::string program_usage();
