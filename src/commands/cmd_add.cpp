// `hourdesk add`: one timecard from the shell, through the store.
#include <array>

#include "commands/command_support.h"
#include "commands/new_card.h"
#include "platform/data_lock.h"

namespace {

// Turns the shell arguments into one stored card, in steps that each end the command with an exit
// status when they fail. Options are parsed first; then come the check for data, the write lock,
// the loading of the tables, the resolving of the card against them, and the write. The same
// NewCard is passed from step to step and filled in on the way, so the order of the calls matters.
// The card is printed only once the database has closed without an error.
constexpr const char* kName = "add";

constexpr std::array<OptionSpec, 8> kOptions = {{{"config", true},
                                                 {"date", true},
                                                 {"client", true},
                                                 {"project", true},
                                                 {"task", true},
                                                 {"time", true},
                                                 {"note", true},
                                                 {"person", true}}};

constexpr const char* kHelp =
    "Usage: hourdesk add --date DATE --client C --project P --task T --time TIME\n"
    "                    [--note LINE]... [--person ID] [--config FILE]\n"
    "Adds one timecard, checked as the entry form checks it, in one commit, and\n"
    "prints it as `hourdesk cards` lists it (csv, its id first). It is refused\n"
    "while HOURDESK runs on the same files.\n"
    "\n"
    "  --date DATE    the work date (2026-12-20, 20261220, 12/20/26, T, Y, MON ...)\n"
    "  --client C     the client: its code, or its text or the start of it (any\n"
    "                 letter case) when that names only one client\n"
    "  --project P    the project, likewise; a client with a subset of projects\n"
    "                 allows only those\n"
    "  --task T       the task, likewise\n"
    "  --time TIME    the time worked as the entry form takes it: 1:30, 1.5 (hours),\n"
    "                 90 or 90m (minutes), 8h; at most 166:39\n"
    "  --note LINE    a line of the note (up to 8 lines of 54 characters)\n"
    "  --person ID    whose card (default the person who used HOURDESK last); with\n"
    "                 passwords on, someone else needs the administrator's password\n"
    "  --config FILE  configuration file to read (default HOURDESK.INI)\n"
    "  --help         show this text\n";

const CommandSpec kSpec{kName, kOptions, kHelp};

}  // namespace

int add_command(const std::vector<std::string>& args, CommandIo& io) {
  ParsedOptions options;
  int status = 0;
  if (!start_command(kSpec, args, &options, io, &status)) return status;
  if (!options.operands.empty())
    return usage_error(io, kName, "unknown argument '" + printable_line(options.operands[0]) + "'");
  NewCard card;
  // Runs ahead of the lock and the tables, so a card refused here leaves both alone.
  if (!parse_new_card(options, kName, true, true, &card, io, &status)) return status;
  if (!data_found(io, kName)) return 1;
  // Taken before the tables are loaded, so the card is resolved and written under one hold of the
  // lock.
  if (!lock_for_writing(io, kName, &status)) return status;
  // Declared once the lock is held, so a failed attempt releases nothing, and ahead of db, because
  // locals are destroyed in reverse order: db goes first and the lock last, on the early returns
  // too.
  struct Unlock {
    ~Unlock() { release_data_lock(); }
  } unlock;
  if (!load_tables_for_command(io, kName)) return 1;
  if (!resolve_new_card(options, kName, &card, io, &status)) return status;
  QuietDatabase db;
  if (!db.open_files()) return command_failed(io, kName, "cannot open the timecard files: " + db.what_was_said());
  if (!write_new_card(kName, &card, io, &status)) return status;
  // Closing can still fail after a successful write; the command then reports the error and leaves
  // out the card line.
  if (db.close() != DbStatus::Ok)
    return command_failed(io, kName, "error closing the timecard files (" + std::to_string(g_engine.db_error) + ")");
  io.out += card_line(card.card, card.note_lines);
  return 0;
}
