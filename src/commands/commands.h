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

#include <cstddef>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What a command writes: standard output and standard error.
// With a stream set, a command that writes much (cards, a report, ...)
// hands out to it piece by piece through flush_command_output, so that its
// memory stays the same whatever the size of the files; without one (the
// tests) out collects everything.
struct CommandIo {
  std::string out;
  std::string err;
  std::FILE* stream = nullptr;    // where out goes as it fills; null: out keeps it all
  std::size_t chunk = 64 * 1024;  // bytes out collects before they go to the stream
  bool stream_failed = false;     // a write to stream failed; what followed was dropped
  int stream_errno = 0;           // errno of that failure
};

// Writes out to the stream and empties it once it holds io.chunk bytes
// (everything, when all is set). No stream: nothing happens. After a failed
// write, out is only emptied. False once a write has failed.
bool flush_command_output(CommandIo& io, bool all = false);

struct CommandState {
  // Asks for a password without echo on the controlling terminal with the
  // prompt; nullopt when there is no terminal to ask on. Empty: the
  // terminal is asked directly (tests put in a script).
  std::function<std::optional<std::string>(const std::string& prompt)> ask_password;
  bool reading = false;  // the running command holds the readers' lock (HDREAD.LCK) until it ends
};
extern CommandState g_commands;

// Empties the command state (tests).
void reset_commands();

// True when word names a command.
bool is_command_word(std::string_view word);

// For a first argument that is no command word: the line "hourdesk:
// unknown command 'repot' (did you mean 'report'?)" when the word is a
// slip away from a command word, else "". The caller has made sure that
// no file of that name exists (a configuration file may have any name).
std::string mistyped_command(std::string_view word);

// Runs the command args[0] with the arguments after it; what it prints
// goes to io. The exit status.
int run_command(const std::vector<std::string>& args, CommandIo& io);

// run_command with io written to standard output and error as the job
// goes (output in pieces of 64 KiB as the command makes it).
int command_main(const std::vector<std::string>& args);

// The text of `hourdesk --help`.
std::string program_usage();
