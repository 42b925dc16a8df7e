// `hourdesk timer [stop]`: the running timer, and stopping it.
#include <array>

#include "commands/command_support.h"
#include "commands/timer_notice.h"
#include "db/timecards/tc.h"
#include "platform/data_lock.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "screen/screen.h"
#include "timecards/entry_form.h"
#include "timecards/timer.h"

namespace {

constexpr const char* kName = "timer";
constexpr const char* kTimerFile = "TIMER.$$$";

constexpr std::array<OptionSpec, 1> kOptions = {{{"config", true}}};

constexpr const char* kHelp =
    "Usage: hourdesk timer [--config FILE]\n"
    "       hourdesk timer stop [--config FILE]\n"
    "Shows the running timer: its card's date, client, project and task, and the\n"
    "time it has run (h:mm). Prints \"no timer\" and exits with status 1 when none\n"
    "runs. A timer running longer than the TIMERWARN setting (hours, default 10)\n"
    "also gives a warning on standard error.\n"
    "\n"
    "`timer stop` stops it and adds its time to the card, as the view window's\n"
    "Timer command does. It is refused while HOURDESK runs on the same files.\n"
    "\n"
    "  --config FILE  configuration file to read (default HOURDESK.INI)\n"
    "  --help         show this text\n";

const CommandSpec kSpec{kName, kOptions, kHelp};

// The database as the screens open it, with every question declined and
// every message kept for the failure line.
struct QuietDatabase {
  HeadlessTerminal terminal;
  std::string said;
  bool open = false;

  bool open_files() {
    set_terminal(&terminal);
    TcHooks& hooks = g_tcdb.hooks;
    hooks.print = [this](std::string_view text) { said += text; };
    hooks.show_error = [this](std::string_view text) { said += text; };
    hooks.ask_yes_no = [] { return 'N'; };
    hooks.wait_key = [] { return 27; };
    hooks.clear_screen = [] {};
    hooks.bell = [] {};
    hooks.fatal_exit = [](int) {};
    hooks.quiet_pack = nullptr;
    open = tc_open_database();
    return open;
  }
  std::string what_was_said() const {
    std::string text;
    for (char c : said) text += (c == '\n' || c == '\r') ? ' ' : c;
    std::size_t start = text.find_first_not_of(' ');
    return start == std::string::npos ? std::string() : text.substr(start);
  }
  ~QuietDatabase() {
    if (open) (void)tc_close_database();
    set_terminal(nullptr);
  }
};

int show_timer(CommandIo& io) {
  // Without a timer file nothing else needs reading (a shell prompt asks
  // often).
  if (!path_exists(tc_data_path(kTimerFile))) {
    io.out += "no timer\n";
    return 1;
  }
  // Only the table's header, the timed record and the lists are read.
  ReadOnlyFiles read_only;
  g_engine.files = &read_only;
  DbfHandle* table = nullptr;
  std::string table_dos = tc_data_path(kTcTableFile);
  if (!path_exists(table_dos) || dbf_open(find_existing(table_dos), &table) != DbStatus::Ok) {
    g_engine.files = nullptr;
    return command_failed(io, kName, "cannot open the timecard table " + table_dos);
  }
  g_tcdb.tc_table = table;
  std::string refused;
  const bool timer_read = read_timer_file(&refused);
  int status = 1;
  if (!timer_read) {
    status = command_failed(io, kName, printable_line(refused.substr(1)));
  } else if (!timer_running()) {
    io.out += "no timer\n";
  } else if (!load_tables_for_command(io, kName)) {
    status = 1;
  } else {
    Timecard card;
    if (!tc_read_into_slot(g_timer.record, card)) {
      status = command_failed(io, kName, "cannot read the timed card (record " + std::to_string(g_timer.record) + ")");
    } else {
      io.out += timer_card_line(card) + "  " + hours_minutes(timer_run_minutes()) + "\n";
      std::string notice = forgotten_timer_notice(card, g_settings.timer_warn_hours);
      if (!notice.empty()) io.err += "hourdesk timer: warning: " + notice + "\n";
      status = 0;
    }
  }
  (void)dbf_close(table);
  g_tcdb.tc_table = nullptr;
  g_engine.files = nullptr;
  return status;
}

int stop_timer_command(CommandIo& io) {
  int status = 0;
  if (!lock_for_writing(io, kName, &status)) return status;
  struct Unlock {
    ~Unlock() { release_data_lock(); }
  } unlock;
  if (!load_tables_for_command(io, kName)) return 1;
  std::string table_dos = tc_data_path(kTcTableFile);
  if (!path_exists(table_dos)) return command_failed(io, kName, "no timecard database at " + table_dos);
  QuietDatabase db;
  if (!db.open_files()) return command_failed(io, kName, "cannot open the timecard files: " + db.what_was_said());
  std::string refused;
  if (!read_timer_file(&refused)) return command_failed(io, kName, printable_line(refused.substr(1)));
  if (!timer_running()) {
    io.out += "no timer\n";
    return 1;
  }
  Timecard& card = g_stack.slots[0];
  if (!tc_read_into_slot(g_timer.record, card))
    return command_failed(io, kName, "cannot read the timed card (record " + std::to_string(g_timer.record) + ")");
  std::int64_t run = timer_run_minutes();
  std::string line = timer_card_line(card);
  // The stop saves the card through the entry form, as the view window does.
  reset_entry_form();
  if (!stop_timer(0)) {
    std::string why = message_line_text();
    return command_failed(io, kName, "the card could not be saved" + (why.empty() ? std::string() : ": " + why));
  }
  io.out += "stopped: " + line + "  " + hours_minutes(run) + " added, the card holds " +
            hours_minutes(tc_record_minutes(card)) + "\n";
  std::string note = message_line_text();
  if (!note.empty()) io.err += "hourdesk timer: " + note + "\n";
  db.open = false;
  if (tc_close_database() != DbStatus::Ok)
    return command_failed(io, kName, "error closing the timecard files (" + std::to_string(g_engine.db_error) + ")");
  return 0;
}

}  // namespace

int timer_command(const std::vector<std::string>& args, CommandIo& io) {
  ParsedOptions options;
  int status = 0;
  if (!start_command(kSpec, args, &options, io, &status)) return status;
  if (options.operands.size() > 1 || (options.operands.size() == 1 && options.operands[0] != "stop"))
    return usage_error(io, kName, "unknown argument '" + options.operands.back() + "'");
  if (options.operands.empty()) return show_timer(io);
  return stop_timer_command(io);
}
