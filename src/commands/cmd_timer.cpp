// `hourdesk timer [start|stop]`: the running timer, starting and stopping it.
#include <array>
#include <ctime>
#include <utility>

#include "commands/command_support.h"
#include "commands/new_card.h"
#include "commands/timer_notice.h"
#include "dates/dates.h"
#include "db/timecards/tc.h"
#include "platform/data_lock.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "reports/card_fields.h"
#include "screen/screen.h"
#include "timecards/notes.h"
#include "timecards/person.h"
#include "timecards/tables.h"
#include "timecards/timer.h"

namespace {

constexpr const char* kName = "timer";
constexpr const char* kTimerFile = "TIMER.$$$";

// Every option here takes a value and a long name may be cut to an unambiguous prefix, so each
// added name can break shortenings that scripts use. Today --per means --person and --pro means
// --project, while --p, --t and --c are refused as ambiguous. The table serves all three actions;
// timer_command then refuses the options that do not fit the action.
constexpr std::array<OptionSpec, 9> kOptions = {{{"config", true},
                                                 {"format", true},
                                                 {"client", true},
                                                 {"project", true},
                                                 {"task", true},
                                                 {"time", true},
                                                 {"note", true},
                                                 {"person", true},
                                                 {"card", true}}};

// The options of `timer start` alone.
constexpr const char* kStartOptions[] = {"client", "project", "task", "time", "note", "person", "card"};

constexpr const char* kHelp =
    "Usage: hourdesk timer [--format text|json] [--config FILE]\n"
    "       hourdesk timer start --client C --project P --task T [--time TIME]\n"
    "                            [--note LINE]... [--person ID] [--config FILE]\n"
    "       hourdesk timer start --card ID [--config FILE]\n"
    "       hourdesk timer stop [--config FILE]\n"
    "Shows the running timer: its card's date, client, project and task, and the\n"
    "time it has run (h:mm). When none runs it prints nothing on standard output,\n"
    "says \"no timer\" on standard error and exits with status 1, so that\n"
    "PS1='$(hourdesk timer) $ ' stays clean. A timer running longer than the\n"
    "TIMERWARN setting (hours, default 10) also gives a warning on standard error.\n"
    "\n"
    "`timer start` starts the timer on a new card for today (the options as for\n"
    "`hourdesk add`; --time is the card's time before the timer, default 0) or on\n"
    "the existing card ID (its id from `hourdesk cards`), and prints the card as\n"
    "`hourdesk cards` lists it. It is refused while a timer runs, as the view\n"
    "window refuses it. `timer stop` stops it and adds its time to the card, as\n"
    "the view window's Timer command does. Both are refused while HOURDESK runs\n"
    "on the same files.\n"
    "\n"
    "  --format FMT   text (default) or json: the card's id, date, codes and texts,\n"
    "                 base_minutes (the card's time when the timer started),\n"
    "                 running_minutes, minutes (the two together) and started\n"
    "                 (ISO 8601 local time)\n"
    "  --config FILE  configuration file to read (default HOURDESK.INI)\n"
    "  --help         show this text\n";

const CommandSpec kSpec{kName, kOptions, kHelp};

int no_timer(CommandIo& io) { return command_failed(io, kName, "no timer"); }

// The start of the timer as ISO 8601 local time with its offset.
std::string started_text(std::int64_t start) {
  std::time_t t = static_cast<std::time_t>(start);
  std::tm local{};
  // A date with a four-digit year needs 24 characters and the terminating null, so 40 leaves room.
  // If the text did not fit, strftime would return 0 and the function gives an empty string.
  char text[40] = "";
  if (!localtime_r(&t, &local) || std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local) == 0) return "";
  std::string iso = text;
  // %z writes the offset without a colon, so one goes in before the last two characters.
  if (iso.size() > 2) iso.insert(iso.size() - 2, ":");  // +0100 -> +01:00
  return iso;
}

// Builds the JSON from the card, the code lists and g_timer, so the timer file must have been read
// and the lists loaded first, as show_timer does. Texts go through append_json_string for quoting;
// numbers are written bare.
std::string timer_json(const Timecard& card) {
  std::string out = "{\"schema\": 1, \"id\": " + std::to_string(card.recno) + ", \"date\": \"" + iso_date(card.date) +
                    "\", \"employee_id\": " + std::to_string(card.employee) + ", \"employee\": ";
  append_json_string(out, code_name(kEmployeeList, card.employee));
  // codes and values run in parallel: entry i of one belongs to entry i of the other, and the loop
  // count of 3 must match both. For i = 0 the loop writes "client_code" with the number, then
  // "client" with its name from the list.
  const std::pair<const char*, int> codes[] = {{"client", kClientList}, {"project", kProjectList}, {"task", kTaskList}};
  const int values[] = {card.client, card.project, card.task};
  for (std::size_t i = 0; i < 3; ++i) {
    out += std::string(", \"") + codes[i].first + "_code\": " + std::to_string(values[i]) + ", \"" + codes[i].first +
           "\": ";
    append_json_string(out, code_name(codes[i].second, values[i]));
  }
  // Taken once, so that minutes is exactly base_minutes plus running_minutes even if the clock
  // passes to the next minute meanwhile. With a base of 90 and a run of 25 the output holds 90, 25
  // and 115.
  std::int64_t run = timer_run_minutes();
  out += ", \"base_minutes\": " + std::to_string(g_timer.base_minutes) +
         ", \"running_minutes\": " + std::to_string(run) +
         ", \"minutes\": " + std::to_string(g_timer.base_minutes + run) + ", \"started\": ";
  append_json_string(out, started_text(g_timer.start));
  out += "}\n";
  return out;
}

// Shows the timer without taking the data lock. The checks go from cheap to costly: the timer
// file's existence, then its contents, and the lists only once a timer is known to run. From the
// opened table onward the outcomes set status instead of returning, so that all of them reach the
// cleanup at the end.
int show_timer(CommandIo& io, bool json) {
  if (!data_found(io, kName)) return 1;
  // Without a timer file nothing else needs reading (a shell prompt asks
  // often).
  if (!path_exists(tc_data_path(kTimerFile))) return no_timer(io);
  start_reading();
  // Only the table's header, the timed record and the lists are read.
  ReadOnlyFiles read_only;
  // g_engine keeps a pointer to this local object, so it has to be set back to null on every way
  // out, the early return below included.
  g_engine.files = &read_only;
  DbfHandle* table = nullptr;
  std::string table_dos = tc_data_path(kTcTableFile);
  if (dbf_open(find_existing(table_dos), &table) != DbStatus::Ok) {
    g_engine.files = nullptr;
    return command_failed(io, kName, "cannot open the timecard table " + table_dos);
  }
  g_tcdb.tc_table = table;
  std::string refused;
  const bool timer_read = read_timer_file(&refused);
  int status = 1;
  if (!timer_read) {
    // The first character of the refusal is dropped before printing, so the text must not be empty
    // here: substr(1) throws on an empty string.
    status = command_failed(io, kName, printable_line(refused.substr(1)));
  } else if (!timer_running()) {
    status = no_timer(io);
  } else if (!load_tables_for_command(io, kName)) {
    status = 1;
  } else {
    Timecard card;
    if (!tc_read_into_slot(g_timer.record, card)) {
      status = command_failed(io, kName, "cannot read the timed card (record " + std::to_string(g_timer.record) + ")");
    } else {
      // The conditional covers the whole right-hand side: either the JSON, which brings its own
      // newline, or the text line with the run time and newline added.
      io.out += json ? timer_json(card) : timer_card_line(card) + "  " + hours_minutes(timer_run_minutes()) + "\n";
      // The warning goes to standard error and leaves the status at 0, so a prompt or script
      // reading standard output sees only the timer.
      std::string notice = forgotten_timer_notice(card, g_settings.timer_warn_hours);
      if (!notice.empty()) io.err += "hourdesk timer: warning: " + control_glyphs(notice, false) + "\n";
      status = 0;
    }
  }
  (void)dbf_close(table);
  // Both globals would otherwise point at a closed table and at a local about to go out of scope.
  g_tcdb.tc_table = nullptr;
  g_engine.files = nullptr;
  return status;
}

int stop_timer_command(CommandIo& io) {
  int status = 0;
  if (!data_found(io, kName)) return 1;
  if (!lock_for_writing(io, kName, &status)) return status;
  // Declared only after the lock was obtained, so a failed lock is not released. It comes before
  // db, and since locals are destroyed in reverse order, db is gone before the lock is given up on
  // every return.
  struct Unlock {
    ~Unlock() { release_data_lock(); }
  } unlock;
  if (!load_tables_for_command(io, kName)) return 1;
  QuietDatabase db;
  if (!db.open_files()) return command_failed(io, kName, "cannot open the timecard files: " + db.what_was_said());
  std::string refused;
  if (!read_timer_file(&refused)) return command_failed(io, kName, printable_line(refused.substr(1)));
  if (!timer_running()) return no_timer(io);
  // A reference to the shared slot, not a copy: the total printed after the stop is read back
  // through it.
  Timecard& card = g_stack.slots[0];
  if (!tc_read_into_slot(g_timer.record, card))
    return command_failed(io, kName, "cannot read the timed card (record " + std::to_string(g_timer.record) + ")");
  // The run time and the card's line are taken before the stop, while the timer is still running;
  // the total in the message is taken after it.
  std::int64_t run = timer_run_minutes();
  std::string line = timer_card_line(card);
  // The stop goes through the store, as the view window's does.
  bool capped = false;
  if (DbStatus st = stop_timer_on(card, &capped); st != DbStatus::Ok)
    return command_failed(io, kName,
                          "the card could not be saved: UPDATE FAILED (" + std::to_string(g_engine.db_error) + ")");
  io.out += "stopped: " + line + "  " + hours_minutes(run) + " added, the card holds " +
            hours_minutes(tc_record_minutes(card)) + "\n";
  if (capped) io.err += "hourdesk timer: TIMER TOTAL CAPPED AT 9999 MINUTES (166:39), THE MOST A TIMECARD HOLDS\n";
  // Closed explicitly so that a failure can turn into a failing exit status, which a destructor
  // could not return.
  if (db.close() != DbStatus::Ok)
    return command_failed(io, kName, "error closing the timecard files (" + std::to_string(g_engine.db_error) + ")");
  return 0;
}

// `timer start`: a new card for today, or an existing one, timed.
int start_timer_command(const ParsedOptions& options, CommandIo& io) {
  int status = 0;
  const bool existing = options.values.count("card") != 0;
  NewCard fresh;
  std::int32_t recno = 0;
  if (existing) {
    // With an existing card any other option of timer start is an error rather than being ignored;
    // --config is not in the list and stays allowed.
    for (const char* option : kStartOptions)
      if (std::string(option) != "card" && options.values.count(option))
        return usage_error(io, kName, std::string("--card and --") + option + " exclude each other");
    std::string id = options.value("card");
    // The order matters: at most nine digits and nothing else means stol cannot throw, and the
    // largest id, 999999999, fits the 32-bit recno. The last test turns away 0 and 000.
    if (id.empty() || id.size() > 9 || !all_digits(id) || std::stol(id) < 1)
      return usage_error(io, kName, "bad card id '" + printable_line(id) + "'");
    recno = static_cast<std::int32_t>(std::stol(id));
  } else if (!parse_new_card(options, kName, false, false, &fresh, io, &status)) {
    return status;
  }
  if (!data_found(io, kName)) return 1;
  if (!lock_for_writing(io, kName, &status)) return status;
  struct Unlock {
    ~Unlock() { release_data_lock(); }
  } unlock;
  if (!load_tables_for_command(io, kName)) return 1;
  // The second half of handling a new card's options: parse_new_card ran before the lock, this
  // step waits until the tables are loaded.
  if (!existing && !resolve_new_card(options, kName, &fresh, io, &status)) return status;
  QuietDatabase db;
  if (!db.open_files()) return command_failed(io, kName, "cannot open the timecard files: " + db.what_was_said());
  std::string refused;
  if (!read_timer_file(&refused)) return command_failed(io, kName, printable_line(refused.substr(1)));
  if (timer_running()) {
    Timecard timed;
    // The card's line only enriches the message. If the timed record cannot be read, the start is
    // still refused, just without naming the card.
    std::string on = tc_read_into_slot(g_timer.record, timed) ? " on " + timer_card_line(timed) : std::string();
    return command_failed(io, kName, "a timer is running" + on + " (hourdesk timer stop stops it)");
  }
  Timecard card;
  std::vector<std::string> note_lines;
  if (existing) {
    // The id is held against the record count first, so a number past the end of the table is
    // never read.
    if (recno > tc_record_count(g_tcdb.tc_table) || !tc_read_into_slot(recno, card))
      return command_failed(io, kName, "no timecard with the id " + std::to_string(recno));
    if (card.erased) return command_failed(io, kName, "timecard " + std::to_string(recno) + " is erased");
    // Has to come before the comparison with g_person.id below. Administrator rights are asked for
    // only when the card belongs to someone else.
    read_last_person();
    if (card.employee != g_person.id && !administrator_allowed(io, kName, "a timer on another person's card", &status))
      return status;
    if (memo_has_note(card.memo) && read_note_ref(card.memo, false)) {
      int line = 0;
      std::string text;
      while (next_note_line(line, text)) note_lines.push_back(text);
    }
  } else {
    // The card is written before the timer starts, and copied from fresh only afterwards, because
    // the failure message below gives its record number as the id. If the timer file then fails,
    // the new card stays, and the message says so.
    if (!write_new_card(kName, &fresh, io, &status)) return status;
    card = fresh.card;
    note_lines = fresh.note_lines;
  }
  // The timer file goes the way the view window's Timer writes it.
  if (!start_timer_on(card) || !path_exists(tc_data_path(kTimerFile)))
    return command_failed(io, kName,
                          existing ? std::string("the timer file could not be written")
                                   : "the card was added (id " + std::to_string(card.recno) +
                                         ") but the timer file could not be written");
  if (db.close() != DbStatus::Ok)
    return command_failed(io, kName, "error closing the timecard files (" + std::to_string(g_engine.db_error) + ")");
  // Printed only after the files closed without error, so a card on standard output means the
  // whole start succeeded.
  io.out += card_line(card, note_lines);
  return 0;
}

}  // namespace

int timer_command(const std::vector<std::string>& args, CommandIo& io) {
  ParsedOptions options;
  int status = 0;
  if (!start_command(kSpec, args, &options, io, &status)) return status;
  // No operand means showing the timer. An empty argument ("") is kept as an operand by the parser
  // and has the same effect.
  const std::string action = options.operands.empty() ? std::string() : options.operands[0];
  if (options.operands.size() > 1 || (!action.empty() && action != "stop" && action != "start"))
    return usage_error(io, kName, "unknown argument '" + printable_line(options.operands.back()) + "'");
  // Showing and stopping refuse the options of timer start, so that a forgotten "start" gives an
  // error instead of options silently dropped.
  if (action != "start")
    for (const char* option : kStartOptions)
      if (options.values.count(option))
        return usage_error(io, kName, std::string("--") + option + " is for timer start");
  std::string format = options.value("format", "text");
  if (format != "text" && format != "json") return usage_error(io, kName, "unknown format '" + format + "'");
  if (action.empty()) return show_timer(io, format == "json");
  // Tests whether the option was given, not its value, so even `timer stop --format text` is
  // refused. An unknown format has already been reported above, whatever the action.
  if (options.values.count("format")) return usage_error(io, kName, "--format is for showing the timer");
  if (action == "start") return start_timer_command(options, io);
  return stop_timer_command(io);
}
