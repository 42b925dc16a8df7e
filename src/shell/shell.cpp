// Program entry, start-up, the orderly exit and the diagnostic memory report.
#include "shell/shell.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <string_view>

#include "commands/commands.h"
#include "commands/timer_notice.h"
#include "dates/dates.h"
#include "db/engine.h"
#include "db/timecards/tc.h"
#include "platform/config.h"
#include "platform/curses_terminal.h"
#include "platform/data_lock.h"
#include "platform/flags.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/signals.h"
#include "reports/report_screen.h"
#include "screen/console.h"
#include "screen/screen.h"
#include "screen/window.h"
#include "setup/assign_screen.h"
#include "setup/category_names.h"
#include "setup/list_window.h"
#include "setup/renumber.h"
#include "shell/help.h"
#include "timecards/entry_form.h"
#include "timecards/own_files.h"
#include "timecards/person.h"
#include "timecards/tables.h"
#include "timecards/timecard_hooks.h"
#include "timecards/timer.h"
#include "timecards/view_window.h"
#include "utilities/pack.h"
#include "utilities/utilities.h"

ShellState g_shell;

void reset_shell() {
  g_shell = ShellState{};
  release_data_lock();
  reset_flags();
}

namespace {

constexpr const char* kOutOfMemory = "INTERNAL ERROR: UNABLE TO ALLOCATE MEMORY FOR FIELD";

// ---- start-up steps ----------------------------------------------------
// One function per step, in the order they run; each ends the program
// itself (fatal_exit or its own message) when it fails.

void end_display_once();

// Reads the configuration file named by g_flags.config_file_name. A
// malformed line ends the program at once with status 0 after its message,
// a configuration that is not a regular file (a FIFO, a device) with
// status 1: nothing is open yet, so there is no shutdown to run.
void read_config_file() {
  std::string message;
  const ConfigStatus st = read_config(g_flags.config_file_name, &message);
  if (st != ConfigStatus::BadLine && st != ConfigStatus::NotRegular) return;
  console_write(message);
  end_display_once();
  std::fflush(stdout);
  std::exit(st == ConfigStatus::BadLine ? 0 : 1);
}

// Ends the start-up before any file is touched: the message on the plain
// console, the final page kept, status 1. No exit step runs (nothing is
// open, nothing must be written).
[[noreturn]] void refuse_start(const std::string& message) {
  console_write(message);
  end_display_once();
  std::fflush(stdout);
  std::exit(1);
}

// One program per data folder: the lock on HOURDESK.LCK in DATA is taken
// before the tables file or any timecard file is opened. A second program
// on the same folder ends here; so does a folder that cannot hold files.
void take_data_lock() {
  int holder = 0;
  if (acquire_data_lock(g_settings.data_dir, holder)) return;
  if (holder > 0) refuse_start("\nHOURDESK IS ALREADY RUNNING ON THESE FILES (PROCESS " + std::to_string(holder) + ")");
  std::string folder = folder_for_message(g_settings.data_dir);
  if (!path_exists(tc_data_path(kTcTableFile))) refuse_start("\nUNABLE TO CREATE TIMECARD DATABASE IN " + folder);
  refuse_start("\nUNABLE TO WRITE TIMECARD FILES IN " + folder);
}

// Loads the code lists from the tables file, creating it on first use.
// A file that cannot be read (or a first use declined) ends the program
// after its message; so does a later save that fails.
void load_code_tables() {
  g_tables.hooks.fatal = [](const std::string& message) {
    console_write(message);
    fatal_exit(1);
  };
  g_tables.hooks.reset_list_labels = reset_list_labels;
  if (load_tables() == TablesStatus::Ok) return;
  console_write(g_tables.last_error);
  fatal_exit(1);
}

// Opens, or offers to create, the timecard database; sets
// g_shell.close_database once the files are open. The timecard layer
// talks to the user through the console, the message line and the keys;
// a failure ends the program there.
void open_timecard_database() {
  connect_timecard_hooks();
  g_tcdb.hooks.fatal_exit = [](int code) { fatal_exit(code); };
  if (open_database_at_start_up()) g_shell.close_database = [] { (void)tc_close_database(); };
  // Lists made by the first-use dialog are written only now that the
  // database exists, so a first run that ends before this leaves no tables
  // file and the next start offers the setup again.
  if (!finish_first_use()) {
    console_write(g_tables.last_error);
    fatal_exit(1);
  }
}

// Reads a timer left running by the previous run; the exit writes it again.
// A FIFO or a device under the timer file's name ends the start.
void read_saved_timer() {
  std::string message;
  if (!read_timer_file(&message)) {
    console_write(message);
    fatal_exit(1);
  }
  g_shell.save_timer = write_timer_file;
}

// With -D, lists the contents of the tables file.
void list_code_tables() {
  if (g_flags.diagnostic_mode) list_tables();
}

// The engine's detail code starts the run at 0.
void clear_db_error() { g_engine.db_error = 0; }

// The sign-on of the first title screen, the person line of the title
// screen, the last person at the exit, and the list window that the Name
// command and the first-use setup open. Nobody is current until the
// sign-on.
void connect_people() {
  reset_person();
  g_shell.sign_on = sign_on;
  g_shell.after_sign_on = [] { return show_forgotten_timer_notice(true); };
  g_shell.person_on_title = [](std::string& category, std::string& name) {
    if (!g_tables.passwords_on) return false;
    category = category_name(kEmployeeList);
    name = g_person.name;
    return true;
  };
  g_shell.save_last_person = write_last_person;
  g_person.hooks.list_window = list_window;
  g_tables.hooks.maintain_list = [](int list) { list_window(list, kListMaintain); };
}

// The utility screens: reached from the view window's Util command; their
// setup menu reaches the list window (and the other setup screens) through
// hooks, and the interactive pack runs the start-up again.
void connect_utilities() {
  g_view.hooks.utilities_menu = utilities_menu;
  g_utilities.hooks.list_window = [](int list) { list_window(list, kListMaintain); };
  g_utilities.hooks.assign_screen = assign_screen;
  g_utilities.hooks.category_names_screen = category_names_screen;
  g_utilities.hooks.renumber_codes = renumber_codes;
  g_utilities.hooks.restart = [] { start_up({}); };
}

// The view window's Reports command opens the report screens, which sit
// above it; the report criteria start with their defaults.
void connect_report_hooks() {
  reset_report_screen();
  g_view.hooks.run_reports = [] { (void)run_reports(); };
}

void start_subsystems() {
  connect_people();
  connect_utilities();
  connect_report_hooks();
  read_config_file();
  take_data_lock();
  load_code_tables();
  open_timecard_database();
  // What a stopped operation left behind goes once its commit is settled.
  static_cast<void>(remove_stale_temporaries());
  read_saved_timer();
  show_forgotten_timer_notice();
  if (g_flags.diagnostic_mode) memory_report();
  list_code_tables();
  clear_db_error();
}

// The view window's order starts as the date index; the entry form's date
// field starts as today and the work record's date as today's stored date.
void preset_view_and_form() {
  g_stack.current_index = kIndexDate;
  reset_entry_form();
  g_stack.slots[0].date = stored_date(today_short_date());
}

// ---- the exit ----------------------------------------------------------

void run_hook(const std::function<void()>& hook) {
  if (hook) hook();
}

bool g_display_ended = false;

void end_display_once() {
  if (g_display_ended) return;
  g_display_ended = true;
  refresh_screen();
  run_hook(g_shell.end_display);
}

// ---- the memory report -------------------------------------------------

// Kilobytes the system can still hand out (MemAvailable), 0 when unknown.
unsigned long long available_kilobytes() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  unsigned long long value = 0;
  while (meminfo >> key >> value) {
    if (key == "MemAvailable:") return value;
    meminfo.ignore(256, '\n');
  }
  return 0;
}

// Runs "df -h -- folder" directly (no shell between), with its output
// and errors written to the console.
void show_disk_use(const std::string& folder) {
  int out[2];
  if (pipe(out) != 0) return;
  pid_t pid = fork();
  if (pid < 0) {
    close(out[0]);
    close(out[1]);
    return;
  }
  if (pid == 0) {
    int null_in = open("/dev/null", O_RDONLY);
    if (null_in >= 0) dup2(null_in, STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(out[1], STDERR_FILENO);
    close(out[0]);
    close(out[1]);
    execlp("df", "df", "-h", "--", folder.c_str(), static_cast<char*>(nullptr));
    const char msg[] = "df: cannot be run\n";
    ssize_t ignored = write(STDOUT_FILENO, msg, sizeof msg - 1);
    (void)ignored;
    _exit(127);
  }
  close(out[1]);
  char buf[512];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) console_write(std::string_view(buf, static_cast<std::size_t>(n)));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
}

// The host folder of the DATA setting ("." for the current one).
std::string data_folder() {
  if (g_settings.data_dir.empty()) return ".";
  return find_existing(g_settings.data_dir);
}

void print_usage() { std::fputs(program_usage().c_str(), stdout); }

}  // namespace

void start_up(const std::vector<std::string>& args) {
  // After a pack the start-up runs again: whatever is still open is closed
  // first, so the database is opened anew and nothing is opened twice.
  if (g_shell.close_database) {
    auto close = std::move(g_shell.close_database);
    g_shell.close_database = nullptr;
    close();
  }
  g_flags.signed_on = 0;
  parse_command_line(args);
  refresh_today();
  start_subsystems();
  preset_view_and_form();
  reset_list_labels();  // the entry form's code and time fields blank
}

void fatal_exit(int code) {
  if (!g_shell.exiting) {
    g_shell.exiting = 1;
    run_hook(g_shell.save_timer);
    run_hook(g_shell.save_last_person);
    run_hook(g_shell.close_database);
    put_text_cursor(screen_pos(23, 0), " ", kAttrNormal);
    show_cursor();
  }
  end_display_once();
  std::fflush(stdout);
  std::exit(code);
}

std::string alloc_string(std::size_t length, const char* text) {
  try {
    std::string copy;
    if (text) copy.assign(text, strnlen(text, length));
    return copy;
  } catch (const std::bad_alloc&) {
    out_of_memory();
  }
}

void out_of_memory() {
  char line[80];
  std::snprintf(line, sizeof line, "\n%s\n", kOutOfMemory);
  console_write(line);
  fatal_exit(1);
}

void memory_report() {
  char line[128];
  std::snprintf(line, sizeof line, "\nTHERE IS APPROXIMATELY %lluK LEFT UNALLOCATED IN THE DATA SEGMENT\n",
                available_kilobytes());
  console_write(line);
  show_disk_use(data_folder());
  read_key();
}

std::string format_person_line(const std::string& category, const std::string& name) {
  std::string line = "  Current " + category + " is " + name;
  line.resize(37, ' ');
  return line;
}

int program_main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  // A first argument that is a command word runs that command with no
  // screen; a configuration file of such a name is given as ./name.
  if (!args.empty() && is_command_word(args[0])) return command_main(args);
  if (!args.empty() && !args[0].empty() && args[0][0] != '-' && !path_exists(args[0])) {
    std::string slip = mistyped_command(args[0]);
    if (!slip.empty()) {
      std::fprintf(stderr, "%s\n", slip.c_str());
      return 2;
    }
  }
  // HOURDESK_INI names the configuration file when the command line does
  // not (a CONFIG-FILE argument, read later, still wins).
  if (std::string named = config_from_environment(); !named.empty()) g_flags.config_file_name = named;
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h" || arg == "--version") {
      if (arg != "--version")
        print_usage();
      else
        std::printf("HOURDESK version %s\n", HD_VERSION);
      // Text lost on a full disk or a closed pipe is a failure.
      if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "hourdesk: cannot write to standard output\n");
        return 1;
      }
      return 0;
    }
  }
  try {
    if (!check_terminal_streams("hourdesk")) return 1;
    std::string error;
    std::unique_ptr<CursesTerminal> terminal = CursesTerminal::open(&error);
    if (!terminal) {
      std::fprintf(stderr, "hourdesk: %s\n", error.c_str());
      return 1;
    }
    set_terminal(terminal.get());
    // The page starts blank in the normal attribute, so console lines
    // written before the first screen is cleared (a bad configuration
    // line, a broken tables file) are readable and stay on the final page.
    reset_screen();
    // Engine failures show their detail code on the message line.
    g_window.error_code = [] { return static_cast<int>(g_engine.db_error); };
    // The final page stays on the normal screen when curses is left.
    g_shell.end_display = [t = terminal.get()] { t->close(); };
    install_shutdown_signals();
    // A hang-up or termination is acted on from the key wait, never in the
    // middle of a write: the same orderly end as Quit.
    g_screen.shutdown_hook = [] { fatal_exit(0); };
    g_screen.help_hook = [](std::string_view section) { show_help(section); };
    detect_video();
    start_up(args);
    run_main_menu();
    fatal_exit(0);
  } catch (const std::bad_alloc&) {
    out_of_memory();
  }
}
