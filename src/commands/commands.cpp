// The commands for scripts: dispatch, help texts and the pieces they share.
#include "commands/commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "commands/command_support.h"
#include "dates/dates.h"
#include "dates/periods.h"
#include "db/dbf.h"
#include "db/dbt.h"
#include "db/timecards/tc.h"
#include "platform/config.h"
#include "platform/cp437.h"
#include "platform/data_lock.h"
#include "platform/flags.h"
#include "platform/paths.h"
#include "platform/regular_file.h"
#include "platform/settings.h"
#include "reports/card_fields.h"
#include "screen/screen.h"
#include "screen/strings.h"
#include "timecards/tables.h"

// Runs the script commands from one table, kCommands, and holds the steps they share. command_main
// passes a CommandIo to run_command, which calls the table's function; out may go to stdout in
// pieces during the job, while err is written to stderr at the end. The helpers put their refusal
// in io.err or in an error string and report failure by their result, so a command can simply
// return its status. Order matters because they work on globals: start_command reads the
// configuration before the data folder is used, and start_reading comes before
// load_tables_for_command, whose wait depends on g_commands.reading.
CommandState g_commands;

// Drops a scripted ask_password along with the reading flag. It does not call end_reading, so it
// belongs between commands and not inside one.
void reset_commands() { g_commands = CommandState{}; }

namespace {

// One row of the dispatch table. The name is matched in exact letter case, and run gets the
// arguments without the command word itself.
struct CommandEntry {
  const char* name;
  int (*run)(const std::vector<std::string>& args, CommandIo& io);
  const char* summary;
};

// A row added here is at once known to dispatch, the help text and the spelling hint. The order
// shows too: the help lists the rows as they stand, and the hint prefers the earlier of two
// equally close names.
const CommandEntry kCommands[] = {
    {"add", add_command, "add a timecard"},
    {"cards", cards_command, "list timecards as csv or json"},
    {"check", check_command, "check every data file; --repair rebuilds the indexes"},
    {"codes", codes_command, "the entries of a code list (client, project, task, employee)"},
    {"pull", pull_command, "build a read-only folder of every installation's cards from the server"},
    {"push", push_command, "send this installation's cards to the office's server"},
    {"rates", rates_command, "the billing rates of HOURDESK.RAT; --check validates the file"},
    {"report", report_command, "the report of the report screen as text, csv or json"},
    {"timer", timer_command, "show the running timer; `timer start` and `timer stop`"},
};

}  // namespace

bool is_command_word(std::string_view word) {
  for (const CommandEntry& c : kCommands)
    if (word == c.name) return true;
  return false;
}

std::string program_usage() {
  std::string text =
      "Usage: hourdesk [CONFIG-FILE] [-D] [-N] [-S] [-M]\n"
      "       hourdesk COMMAND [OPTIONS]\n"
      "A full-screen timekeeping program for the terminal.\n"
      "\n"
      "  CONFIG-FILE  configuration file to read (default HOURDESK.INI); a file\n"
      "               named like a command is given as ./NAME\n"
      "  -D           diagnostic output and a memory report at start-up (implies -N)\n"
      "  -N           show each loaded timecard's index position as its time\n"
      "  -S           trace the record selection of reports\n"
      "  -M           monochrome display\n"
      "  -h, --help   show this text and exit\n"
      "  --version    show the version and exit\n"
      "\n"
      "Commands (each runs one job with no screen; `hourdesk COMMAND --help`):\n";
  for (const CommandEntry& c : kCommands) {
    // A line is cut at 127 characters, newline included, so a summary has to stay well below that
    // or the next row would run on from it.
    char line[128];
    std::snprintf(line, sizeof line, "  %-7s %s\n", c.name, c.summary);
    text += line;
  }
  return text;
}

namespace {

// Edit distance of two words (insertions, deletions, substitutions and
// swaps of neighbours each count one), letter case ignored.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  // Folds the ASCII letters A to Z only; other bytes are compared as they are.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  // d[i][j] is the distance between the first i characters of a and the first j of b. The extra
  // row and column stand for the empty prefix, so the answer ends up in the last cell.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i)
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t cost = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // Two crossed neighbours cost one step from the cell two back on both sides. For "tiemr"
      // against "timer", d[4][4] becomes d[2][2] + 1 = 1, where two substitutions would have given
      // 2.
      if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) && lower(a[i - 2]) == lower(b[j - 1]))
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

}  // namespace

std::string mistyped_command(std::string_view word) {
  // The length limit also bounds the distance table, which has one row more than the word has
  // characters.
  if (word.empty() || word.size() > 32) return std::string();
  const char* best = nullptr;
  std::size_t best_distance = 0;
  for (const CommandEntry& c : kCommands) {
    std::size_t distance = edit_distance(word, c.name);
    // The strict comparison keeps the first of equals: "pulh" is one step from both "pull" and
    // "push", and "pull" wins because it stands earlier in the table.
    if (!best || distance < best_distance) {
      best = c.name;
      best_distance = distance;
    }
  }
  // One slip in a short word, two in a longer one.
  std::size_t allowed = word.size() <= 4 ? 1 : 2;
  // A distance of 0 passes as well: "REPORT" is not a command word, since that test minds letter
  // case, but it gets the hint 'report'.
  if (!best || best_distance > allowed) return std::string();
  return "hourdesk: unknown command '" + printable_line(word) + "' (did you mean '" + best + "'?)";
}

int run_command(const std::vector<std::string>& args, CommandIo& io) {
  if (args.empty()) return 2;
  std::vector<std::string> rest(args.begin() + 1, args.end());
  for (const CommandEntry& c : kCommands) {
    if (args[0] != c.name) continue;
    const int status = c.run(rest, io);
    end_reading();  // a reading command kept commits out until here
    // start_reading does nothing while this flag is set, so a second command run in the same
    // process would read without the lock if it stayed true.
    g_commands.reading = false;
    return status;
  }
  io.err += "hourdesk: unknown command '" + args[0] + "'\n";
  return 2;
}

bool flush_command_output(CommandIo& io, bool all) {
  // With the default chunk, 65,535 bytes are held back and 65,536 are written, unless all is set.
  // The early return still reports an earlier failure, so a command can stop its work on false.
  if (!io.stream || io.out.empty() || (!all && io.out.size() < io.chunk)) return !io.stream_failed;
  if (!io.stream_failed) {
    // Cleared first so that a failure that sets no errno leaves stream_errno at 0, and
    // command_main then leaves out the system's reason.
    errno = 0;
    if (std::fwrite(io.out.data(), 1, io.out.size(), io.stream) != io.out.size()) {
      io.stream_failed = true;
      io.stream_errno = errno;
    }
  }
  // Emptied after a failure too; otherwise a long listing would pile up in memory once its reader
  // has gone.
  io.out.clear();
  return !io.stream_failed;
}

int command_main(const std::vector<std::string>& args) {
  CommandIo io;
  io.stream = stdout;
  int status = run_command(args, io);
  // A script must not take output lost on a full disk or a closed pipe for
  // a job done: a write that fails makes the command fail.
  (void)flush_command_output(io, true);
  // fwrite may only have filled the stdio buffer, so a full disk can first show up in this flush.
  if (!io.stream_failed) {
    errno = 0;
    if (std::fflush(stdout) != 0) {
      io.stream_failed = true;
      io.stream_errno = errno;
    }
  }
  if (io.stream_failed) {
    io.err += std::string("hourdesk ") + args[0] + ": cannot write to standard output" +
              (io.stream_errno ? std::string(": ") + std::strerror(io.stream_errno) : std::string()) + "\n";
    // Only a success is turned into a failure; a 1 or 2 from the command itself is kept.
    if (status == 0) status = 1;
  }
  if (!io.err.empty()) std::fwrite(io.err.data(), 1, io.err.size(), stderr);
  return status;
}

// ---- shared pieces ------------------------------------------------------

namespace {

// Asks on the controlling terminal with echo off.
std::optional<std::string> ask_on_terminal(const std::string& prompt) {
  // The terminal is opened by name, so the question works even when standard input or output is
  // redirected.
  int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  termios saved{};
  if (::tcgetattr(fd, &saved) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  termios quiet = saved;
  // ECHONL goes too, because in line mode it would echo the newline even with ECHO off. The line
  // break after the answer is written by hand below.
  quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL));
  // Line mode lets the terminal handle the erase key, so corrections never reach typed.
  quiet.c_lflag |= ICANON;
  (void)!::write(fd, prompt.data(), prompt.size());
  ::tcsetattr(fd, TCSAFLUSH, &quiet);
  std::string typed;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n' && c != '\r') typed += c;
  ::tcsetattr(fd, TCSAFLUSH, &saved);
  (void)!::write(fd, "\n", 1);
  ::close(fd);
  // An empty line gives an empty string and not nullopt: it counts as an answer and is compared
  // like one.
  return typed;
}

}  // namespace

// Reads g_tables, so the tables must have been loaded before this is called.
bool administrator_allowed(CommandIo& io, const char* name, const char* what, int* status) {
  if (!g_tables.passwords_on) return true;
  auto ask = g_commands.ask_password ? g_commands.ask_password : ask_on_terminal;
  int unused = 0;
  std::string admin = utf8_text(code_text(kEmployeeList, g_tables.admin_index, &unused));
  std::optional<std::string> typed = ask("Password of " + admin + " (administrator): ");
  if (!typed) {
    *status = command_failed(
        io, name, std::string(what) + " needs the administrator's password; there is no terminal to ask it on");
    return false;
  }
  // Blanks around the answer are dropped, and the comparison below ignores letter case.
  std::string given = *typed;
  trim(given);
  int index = g_tables.admin_index;
  // The range is checked before the index is used on the passwords; an administrator index outside
  // the employee list is refused in the same way as a wrong password.
  if (index < 0 || index >= list_count(kEmployeeList) ||
      !same_ignoring_case(given, g_tables.passwords[static_cast<std::size_t>(index)])) {
    *status = command_failed(io, name, "wrong password");
    return false;
  }
  return true;
}

int usage_error(CommandIo& io, const char* name, const std::string& message) {
  // For cards and the message "bad date 'x' for --from" the line reads "hourdesk cards: bad date
  // 'x' for --from (see hourdesk cards --help)".
  io.err += std::string("hourdesk ") + name + ": " + message + " (see hourdesk " + name + " --help)\n";
  return 2;
}

int command_failed(CommandIo& io, const char* name, const std::string& message, int status) {
  io.err += std::string("hourdesk ") + name + ": " + message + "\n";
  return status;
}

bool start_command(const CommandSpec& spec, const std::vector<std::string>& args, ParsedOptions* options, CommandIo& io,
                   int* status) {
  std::string error;
  if (!parse_options(args, spec.options, options, &error)) {
    *status = usage_error(io, spec.name, error);
    return false;
  }
  // Answered before the configuration is touched, so help still works when that file is missing or
  // bad. The result is false with status 0: callers have to return *status and not take false for
  // a failure.
  if (options->help) {
    io.out += spec.help;
    *status = 0;
    return false;
  }
  std::string message;
  // --config, else HOURDESK_INI, else HOURDESK.INI of the current folder
  // (which may be missing: the defaults stay). A file named but missing is
  // an error, so that a typo never reads the wrong folder.
  std::string config = g_flags.config_file_name, named_by;
  if (options->has("config")) {
    config = options->value("config");
  } else if (std::string env = config_from_environment(); !env.empty()) {
    config = env;
    named_by = std::string(" (named by ") + kConfigVariable + ")";
  }
  // Only a file named by the option or the environment must exist; the default name reaches
  // read_config unchecked.
  if ((options->has("config") || !named_by.empty()) && !path_exists(config)) {
    *status = command_failed(io, spec.name, "configuration file '" + config + "'" + named_by + " not found");
    return false;
  }
  g_flags.config_file_name = config;  // the configuration is one of the files a report may not overwrite
  const ConfigStatus config_status = read_config(config, &message);
  // Only these two results stop the command. The message may span several lines, so its newlines
  // are removed to keep the error on one line.
  if (config_status == ConfigStatus::BadLine || config_status == ConfigStatus::NotRegular) {
    while (!message.empty() && message.front() == '\n') message.erase(0, 1);
    for (char& c : message)
      if (c == '\n') c = ' ';
    *status = command_failed(io, spec.name, printable_line(message));
    return false;
  }
  // Dates such as T and the period words are worked out from today's date, so this has to come
  // before command_dates or parse_command_date.
  refresh_today();
  return true;
}

bool data_found(CommandIo& io, const char* name) {
  if (path_exists(tc_data_path(kTcTableFile))) return true;
  // The status returned here is dropped; false is the only signal, and the caller chooses its own
  // exit status.
  command_failed(
      io, name,
      "no HOURDESK data in " + folder_for_message(g_settings.data_dir) + " (set " + kConfigVariable + " or --config)");
  return false;
}

bool lock_for_writing(CommandIo& io, const char* name, int* status) {
  // Tested before the lock is tried, so a pulled folder gets its own message and no lock is taken
  // there.
  if (tc_folder_is_read_only()) {
    *status = command_failed(io, name, "this folder is a read-only copy of the office's cards (hourdesk pull)");
    return false;
  }
  // Stays 0 unless acquire_data_lock names the process that holds the lock, which is how the two
  // refusals below are told apart.
  int holder = 0;
  if (acquire_data_lock(g_settings.data_dir, holder)) return true;
  if (holder > 0) {
    io.err += "HOURDESK IS ALREADY RUNNING ON THESE FILES (PROCESS " + std::to_string(holder) + ")\n";
    *status = 1;
  } else {
    std::string folder = g_settings.data_dir.empty() ? "the current folder" : g_settings.data_dir;
    *status = command_failed(io, name, "cannot lock the timecard files in " + folder);
  }
  return false;
}

void start_reading() {
  // Repeated calls within a command take the lock once. If it cannot be had, the flag stays false
  // and wait_for_commit falls back to waiting.
  if (!g_commands.reading) g_commands.reading = begin_reading(g_settings.data_dir);
}

// A save writes HOURDESK.JNL first and removes it at its commit point.
// Under the readers' lock no commit runs, so a journal there was left by a
// save cut short (which the program's next start undoes): refused at once.
// Without the lock (a folder the reader may not write, holding no lock
// file) the command waits for the journal to go, and refuses when it stays.
static bool wait_for_commit(CommandIo& io, const char* name) {
  std::string journal = tc_data_path(kTcJournalFile);
  // With the lock, 0 makes the first pass refuse. Without it the loop sleeps 1 ms up to 2000
  // times, so about two seconds; the sleeps are counted, not the clock.
  const int limit_ms = g_commands.reading ? 0 : 2000;
  for (int waited_ms = 0; path_exists(journal); ++waited_ms) {
    if (waited_ms >= limit_ms) {
      command_failed(io, name, "a save in " + journal + " is unfinished; start hourdesk once to undo it");
      return false;
    }
    usleep(1000);
  }
  return true;
}

bool load_tables_for_command(CommandIo& io, const char* name) {
  // Comes before the tables are read, so that they are not taken from a save that is half written.
  if (!wait_for_commit(io, name)) return false;
  std::string dos = tables_file_name();
  std::string text;
  const RegularRead got = read_regular_file(find_existing(dos), &text, Links::Refuse);
  if (got != RegularRead::Ok) {
    command_failed(
        io, name,
        (got == RegularRead::NotRegular ? "the tables file is not a regular file: " : "cannot read the tables file ") +
            dos);
    return false;
  }
  bool older = false;
  std::string message;
  if (decode_tables(text, g_settings.password_key, &g_tables, &older, &message) != TablesStatus::Ok) {
    while (!message.empty() && message.front() == '\n') message.erase(0, 1);
    command_failed(io, name, printable_line(message));
    return false;
  }
  // The prompts are built from the tables just decoded, so this must follow a successful load.
  make_category_prompts();
  return true;
}

namespace {

std::string today_stored() { return stored_date(today_short_date()); }

// The range of a date or period typed for a command: a period word or ISO
// form first, then a date as the entry form takes it (one day).
std::optional<DateRange> command_range(std::string_view text, std::string* error) {
  std::optional<DateRange> range = period_range(text, today_stored(), error);
  // The text "not a period" is a signal from period_range that the input may still be a plain
  // date. Another error, such as a period out of range, ends here. command_dates compares with the
  // same words, so they must change together.
  if (range || *error != "not a period") return range;
  std::optional<std::string> display = check_date_entry(text);
  std::string stored = display ? stored_date(*display) : std::string();
  if (stored.empty()) return std::nullopt;
  // A single day is a range with equal ends: 12/20/26 becomes 20261220 to 20261220.
  return DateRange{stored, stored};
}

}  // namespace

std::optional<std::string> parse_command_date(std::string_view text) {
  std::string error;
  std::optional<DateRange> range = command_range(text, &error);
  // Equal ends are the test for one day, so a period that covers exactly one day is accepted and a
  // longer one is refused.
  if (!range || range->from != range->to) return std::nullopt;
  return range->from;
}

bool command_dates(const ParsedOptions& options, const char* name, DateRange* range, CommandIo& io, int* status) {
  *range = DateRange{};
  bool bounds = options.values.count("from") || options.values.count("to");
  if (options.values.count("period") && bounds) {
    *status = usage_error(io, name, "--period and --from/--to exclude each other");
    return false;
  }
  for (const char* option : {"period", "from", "to"}) {
    if (!options.values.count(option)) continue;
    std::string text = options.value(option), error;
    std::optional<DateRange> given = command_range(text, &error);
    if (!given) {
      // An error other than "not a period" means that the form was understood but the date lies
      // outside the range that can be stored.
      std::string why = error == "not a period" || error.empty() ? "bad date" : "date outside 1980-01-01 to 2079-12-31";
      *status = usage_error(io, name, why + " '" + text + "' for --" + option);
      return false;
    }
    // A period as a bound counts from its first day or to its last.
    if (std::string(option) != "to") range->from = given->from;
    // "period" passes both tests and sets both ends. For a period of 20261201 to 20261231, --from
    // alone takes 20261201 and leaves the end empty, while --to alone takes 20261231 and leaves
    // the start empty.
    if (std::string(option) != "from") range->to = given->to;
  }
  return true;
}

std::optional<std::string> read_whole_file(const std::string& host_path) {
  std::string bytes;
  if (read_regular_file(host_path, &bytes, Links::Refuse) != RegularRead::Ok) return std::nullopt;
  return bytes;
}

namespace {
// Compares text only, and dir must end in '/'. With "/tmp/w/", the path "/tmp/w/a" is inside, but
// "/tmp/wx/a" and "/tmp/w/s/a" are not; refusing a further slash also keeps out paths that climb
// with "..".
bool inside(const std::string& dir, const char* path) {
  return !dir.empty() && std::strncmp(path, dir.c_str(), dir.size()) == 0 && !std::strstr(path + dir.size(), "/");
}

// Opens one of the program's files without following a symlink and only
// when it is a regular file: a FIFO or a device under the name is refused
// (-1) before it could block a read.
int open_regular(const char* path, int mode) {
  // O_NONBLOCK keeps the open itself from hanging on a FIFO. The type is then checked on the open
  // descriptor, so it is the file really opened that is judged, and F_SETFL with the plain mode
  // takes the flag off again.
  const int fd = ::open(path, mode | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fcntl(fd, F_SETFL, mode) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// The engine holds a bare pointer to this object's member, so the object must outlive the tables
// opened through it. Only one should exist at a time, since the destructor sets the pointer to
// null.
ReadOnlyTable::ReadOnlyTable() { g_engine.files = &files_; }

// The files are closed while files_ is still installed, so the descriptors go back through the
// layer that opened them. The null pointers keep later code from using closed tables.
ReadOnlyTable::~ReadOnlyTable() {
  if (g_tcdb.tc_table) (void)dbf_close(g_tcdb.tc_table);
  if (g_tcdb.tc_notes) (void)dbt_close(g_tcdb.tc_notes);
  g_tcdb.tc_table = nullptr;
  g_tcdb.tc_notes = nullptr;
  g_engine.files = nullptr;
}

bool ReadOnlyTable::open(CommandIo& io, const char* name) {
  const std::string table_dos = tc_data_path(kTcTableFile);
  if (!path_exists(table_dos) || dbf_open(find_existing(table_dos), &g_tcdb.tc_table) != DbStatus::Ok) {
    // The destructor closes whatever is not null, so a failed open must not leave a pointer
    // behind.
    g_tcdb.tc_table = nullptr;
    command_failed(io, name, "cannot open the timecard table " + table_dos);
    return false;
  }
  const std::string notes_dos = tc_data_path(kTcNotesFile);
  // Notes are optional: when they are missing or do not open, the command goes on, and its code
  // has to cope with a null tc_notes.
  if (path_exists(notes_dos) && dbt_open(find_existing(notes_dos), &g_tcdb.tc_notes) != DbStatus::Ok)
    g_tcdb.tc_notes = nullptr;
  return true;
}

// Outside writable_dir the file is opened for reading although the engine asked for both; the
// refusal comes later, from write_at.
int ReadOnlyFiles::open_rw(const char* path) {
  if (!inside(writable_dir, path)) return open_regular(path, O_RDONLY);
  int fd = open_regular(path, O_RDWR);
  if (fd >= 0) writable_fds.insert(fd);
  return fd;
}
// An existing file of that name is emptied. The new one is readable and writable by its owner
// only, and its descriptor is recorded so that write_at accepts it.
int ReadOnlyFiles::create(const char* path) {
  if (!inside(writable_dir, path)) return -1;
  int fd = ::open(path, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) writable_fds.insert(fd);
  return fd;
}
// Reads at the given offset without moving the file position. The count can be less than n near
// the end of the file, and -1 means failure.
long ReadOnlyFiles::read_at(int fd, std::int64_t offset, void* buf, std::size_t n) {
  return static_cast<long>(::pread(fd, buf, n, static_cast<off_t>(offset)));
}
long ReadOnlyFiles::write_at(int fd, std::int64_t offset, const void* buf, std::size_t n) {
  // No path is known at this point, so the right to write is looked up by descriptor.
  if (!writable_fds.count(fd)) return -1;
  return static_cast<long>(::pwrite(fd, buf, n, static_cast<off_t>(offset)));
}
std::int64_t ReadOnlyFiles::size(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}
int ReadOnlyFiles::close(int fd) {
  // The system reuses descriptor numbers. If this one stayed in the set, a data file opened later
  // under the same number would count as writable.
  writable_fds.erase(fd);
  return ::close(fd);
}

std::string message_line_text() {
  std::string row = row_text(24);
  std::size_t end = row.find_last_not_of(' ');
  std::size_t begin = row.find_first_not_of(' ');
  // On a blank row both positions are npos, so this must come before substr. For "  SAVED  " they
  // are 2 and 6, which gives five characters.
  if (end == std::string::npos) return std::string();
  return utf8_text(row.substr(begin, end - begin + 1));
}

namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return prefix.size() <= text.size() && same_ignoring_case(text.substr(0, prefix.size()), prefix);
}

}  // namespace

// Tries a code, then the whole text, then a unique prefix. Codes start at 1, which leaves 0 free
// to mean failure.
int resolve_list_entry(int list, std::string_view given, std::string* error) {
  static const char* const kWords[kListCount] = {"client", "project", "task", "employee"};
  std::string typed(given);
  trim(typed);
  int count = list_count(list);
  // Three digits at most keeps stoi within range, and "007" means code 7. Such input is never
  // tried as a text, so an entry named "123" is reached by its code; four or more digits are
  // matched as text.
  if (!typed.empty() && typed.size() <= 3 && all_digits(typed)) {
    int code = std::stoi(typed);
    if (code >= 1 && code <= count) return code;
    *error = std::string("no ") + kWords[list] + " with the code " + typed;
    return 0;
  }
  // The whole text first (a text may be the prefix of another), then the
  // one entry it begins.
  std::vector<int> begun;
  for (int code = 1; code <= count && !typed.empty(); ++code) {
    std::string text = code_name(list, code);
    // A whole match wins even when earlier entries were already noted as beginning with the same
    // letters.
    if (same_ignoring_case(text, typed)) return code;
    if (starts_with_ignoring_case(text, typed)) begun.push_back(code);
  }
  if (begun.size() == 1) return begun.front();
  if (begun.empty()) {
    *error = std::string("no ") + kWords[list] + " '" + printable_line(typed) + "'";
    return 0;
  }
  *error = std::string(kWords[list]) + " '" + printable_line(typed) + "' is ambiguous (";
  // Names the first five candidates at most; with six or more the list ends in ", ...)".
  for (std::size_t i = 0; i < begun.size() && i < 5; ++i) *error += (i ? ", " : "") + code_name(list, begun[i]);
  *error += begun.size() > 5 ? ", ...)" : ")";
  return 0;
}

void quiet_tc_hooks(std::string& said, std::function<int()> ask) {
  TcHooks& hooks = g_tcdb.hooks;
  // The hooks hold a reference to said and append to it, so messages run together just as the
  // timecard layer sent them.
  hooks.print = [&said](std::string_view text) { said += text; };
  hooks.show_error = [&said](std::string_view text) { said += text; };
  hooks.ask_yes_no = std::move(ask);
  hooks.wait_key = [] { return 27; };
  hooks.clear_screen = [] {};
  hooks.bell = [] {};
  // This hook returns, so control goes back to the timecard layer instead of leaving the process.
  hooks.fatal_exit = [](int) {};
}

bool QuietDatabase::open_files() {
  // Terminal and hooks are put in place before the open, because opening may already print a
  // message or ask a question.
  set_terminal(&terminal_);
  quiet_tc_hooks(said_, [] { return 'N'; });
  open_ = tc_open_database();
  return open_;
}

DbStatus QuietDatabase::close() {
  if (!open_) return DbStatus::Ok;
  // Cleared before the close, so the destructor does not close a second time even if this one
  // fails. Another call just returns Ok.
  open_ = false;
  return tc_close_database();
}

std::string QuietDatabase::what_was_said() const {
  std::string text;
  // Line breaks become blanks and leading blanks are dropped, so the text fits behind "hourdesk
  // NAME: " on a single line.
  for (char c : said_) text += (c == '\n' || c == '\r') ? ' ' : c;
  std::size_t start = text.find_first_not_of(' ');
  return start == std::string::npos ? std::string() : printable_line(text.substr(start));
}

QuietDatabase::~QuietDatabase() {
  // Closing comes before the terminal is taken away, so a question asked while closing still gets
  // Esc from terminal_.
  if (open_) (void)tc_close_database();
  set_terminal(nullptr);
}
