// Pieces shared by the commands (not for the screens).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_options.h"
#include "commands/commands.h"
#include "dates/periods.h"
#include "db/engine.h"
#include "platform/terminal.h"
#include "platform/text_fields.h"
#include "platform/text_format.h"

struct Timecard;

// One command's name, options and help text.
struct CommandSpec {
  const char* name;
  std::span<const OptionSpec> options;
  const char* help;  // the text of `hourdesk NAME --help`
};

// Parses the command's options, reads the configuration file (--config,
// else HOURDESK.INI) and refreshes the today strings. On a bad argument or
// a bad configuration line it writes the one line to io.err and gives the
// status in *status (2 or 1); on --help it writes the help and *status is 0.
// True when the command should go on.
bool start_command(const CommandSpec& spec, const std::vector<std::string>& args, ParsedOptions* options, CommandIo& io,
                   int* status);

// Writes "hourdesk NAME: message" and the pointer to --help; status 2.
int usage_error(CommandIo& io, const char* name, const std::string& message);

// Writes "hourdesk NAME: message"; status 1 (or the status given).
int command_failed(CommandIo& io, const char* name, const std::string& message, int status = 1);

// True when the data folder holds a timecard table. Else writes "no
// HOURDESK data in FOLDER (set HOURDESK_INI or --config)" to io.err: a
// command run in the wrong folder says so instead of finding nothing.
bool data_found(CommandIo& io, const char* name);

// Takes the data folder's lock for a command that writes. False with the
// refusal written to io.err and *status 1 in a read-only folder that
// `hourdesk pull` made, when another program holds it
// ("HOURDESK IS ALREADY RUNNING ON THESE FILES (PROCESS n)") or the lock
// cannot be had.
bool lock_for_writing(CommandIo& io, const char* name, int* status);

// A reading command (cards, report, check, timer) calls this before it
// reads any file of the data folder: it waits for a commit in progress and
// keeps commits out until the command ends, so that it reads whole saves
// only. Without the lock file (none, and no right to make one) it reads
// as before.
void start_reading();

// Loads the tables file into g_tables without offering to create it.
// False with io.err written when it is missing or cannot be read.
bool load_tables_for_command(CommandIo& io, const char* name);

// A command date: ISO 8601 (2026-12-20, 20261220) or as the entry form
// takes it (MM/DD/YY, T, Y, MON...). The stored date YYYYMMDD, or nullopt.
std::optional<std::string> parse_command_date(std::string_view text);

// The dates of --from, --to and --period (a period word or ISO form:
// dates/periods.h), stored YYYYMMDD; a bound not given stays empty. A
// period given to --from counts from its first day, to --to up to its
// last. False with the usage error written (*status 2) for a bad date, a
// date outside the years that can be stored, or --period beside
// --from/--to.
bool command_dates(const ParsedOptions& options, const char* name, DateRange* range, CommandIo& io, int* status);

// The bytes of a file (host path), nullopt when it cannot be read or is not
// a regular file (a FIFO, a device or a symlink is never read).
std::optional<std::string> read_whole_file(const std::string& host_path);

// A file layer under the engine that opens files for reading only and
// refuses every write: the reading commands cannot change a byte of the
// data files. Only files inside writable_dir (when set; a host folder
// ending in '/') may be created and written: a report's work indexes.
struct ReadOnlyFiles final : FileLayer {
  std::string writable_dir;
  std::set<int> writable_fds;
  int open_rw(const char* path) override;
  int create(const char* path) override;
  long read_at(int fd, std::int64_t offset, void* buf, std::size_t n) override;
  long write_at(int fd, std::int64_t offset, const void* buf, std::size_t n) override;
  std::int64_t size(int fd) override;
  int close(int fd) override;
};

// The timecard table and its notes opened for a reading command through
// a ReadOnlyFiles layer; both are closed and the engine's own layer is back
// when it goes.
class ReadOnlyTable {
 public:
  ReadOnlyTable();
  ~ReadOnlyTable();
  ReadOnlyTable(const ReadOnlyTable&) = delete;
  ReadOnlyTable& operator=(const ReadOnlyTable&) = delete;
  // Opens HOURDESK.DAT as g_tcdb.tc_table (false with the line written to
  // io.err), and the notes as g_tcdb.tc_notes when they open.
  bool open(CommandIo& io, const char* name);

 private:
  ReadOnlyFiles files_;
};

// A terminal with no display and no keys: every key read is Esc, so any
// question a lower layer asks is declined. The screens' page still fills
// and row 24 (the message line) can be read back.
class HeadlessTerminal final : public Terminal {
 public:
  void show(const TextPage&, const CursorView&) override {}
  bool wait_input(int) override { return true; }
  int read_key() override { return 27; }
  void flush_keys() override {}
  void bell() override {}
  bool has_colours() override { return false; }
};

// The timecard hooks of a command, which has no screen: every message is
// appended to said (which must outlive the hooks), every question answered
// by ask, a key wait answered Esc, and the program's end left to the
// command.
void quiet_tc_hooks(std::string& said, std::function<int()> ask);

// The timecard database opened as the screens open it, for a command that
// writes: every question declined, every message kept for the failure
// line, the files closed when it goes (unless close() was called).
class QuietDatabase {
 public:
  QuietDatabase() = default;
  QuietDatabase(const QuietDatabase&) = delete;
  QuietDatabase& operator=(const QuietDatabase&) = delete;
  ~QuietDatabase();
  // Opens the files (tc_open_database); false when they cannot be.
  bool open_files();
  // Closes them; the engine's status.
  DbStatus close();
  // What the timecard layer said, on one line.
  std::string what_was_said() const;

 private:
  HeadlessTerminal terminal_;
  std::string said_;
  bool open_ = false;
};

// The text of the message line (row 24) trimmed, "" when blank.
std::string message_line_text();

// The code of a client, project or task (list) that a command names: its
// code, or its text whole or by a prefix that begins only that entry, in
// any letter case. 0 with *error ("no client 'Xy'", "client 'Ac' is
// ambiguous (Acme, Acorn)") otherwise.
int resolve_list_entry(int list, std::string_view given, std::string* error);

// Whether the administrator's password is given: true at once with
// passwords off; else asked through g_commands.ask_password (or the
// terminal). False with the refusal written (status 1): no terminal, or a
// wrong password. what names the option that needs it.
bool administrator_allowed(CommandIo& io, const char* name, const char* what, int* status);

// The commands.
int timer_command(const std::vector<std::string>& args, CommandIo& io);
int add_command(const std::vector<std::string>& args, CommandIo& io);
int cards_command(const std::vector<std::string>& args, CommandIo& io);
int check_command(const std::vector<std::string>& args, CommandIo& io);
int codes_command(const std::vector<std::string>& args, CommandIo& io);
int report_command(const std::vector<std::string>& args, CommandIo& io);
int push_command(const std::vector<std::string>& args, CommandIo& io);
int pull_command(const std::vector<std::string>& args, CommandIo& io);
int rates_command(const std::vector<std::string>& args, CommandIo& io);
