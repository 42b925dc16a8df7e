// `hourdesk push` and `hourdesk pull DIR`: the office server.
#include <array>

#include "commands/command_support.h"
#include "db/timecards/tc.h"
#include "platform/data_lock.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "server/pg.h"
#include "server/server.h"
#include "timecards/tables.h"

namespace {

// Moves timecard data between this installation and the office's PostgreSQL server, one command
// for each direction. A push goes in two phases: it first gathers everything local into a snapshot
// under the readers' lock, then gives up the lock and sends the snapshot. A pull reads no local
// cards or lists; it hands the server setting and the target folder to server_pull. Both commands
// check the client library and the setting before any transfer, and both report through a
// ServerResult, whose warnings go to standard error and whose counts make the closing line.
constexpr std::array<OptionSpec, 1> kOptions = {{{"config", true}}};

constexpr const char* kPushHelp =
    "Usage: hourdesk push [--config FILE]\n"
    "Sends this installation's code lists, category names, people (never their\n"
    "passwords) and every timecard, live and erased, with its note, to the office's\n"
    "PostgreSQL server in one transaction. The server then holds exactly this\n"
    "installation's current cards in place of what it pushed before; a push that\n"
    "fails or is stopped leaves the previous one whole. Nothing local changes but\n"
    "HOURDESK.UID, the installation's identity, made in DATA at the first push.\n"
    "\n"
    "The SERVER setting is a libpq connection string or URI (host=... dbname=...,\n"
    "or postgresql://host/db); the PG* variables and ~/.pgpass apply. The\n"
    "INSTALLATION setting names this installation (default: the host name).\n"
    "\n"
    "  --config FILE  configuration file to read (default HOURDESK.INI)\n"
    "  --help         show this text\n";

constexpr const char* kPullHelp =
    "Usage: hourdesk pull DIR [--config FILE]\n"
    "Builds in DIR a read-only HOURDESK data folder of every installation's cards\n"
    "on the office's server: one table with its four indexes and notes, the code\n"
    "lists merged by text and numbered alphabetically, the people merged by ID and\n"
    "name (an ID with two names is reported, and the second name gets a free ID).\n"
    "Reports run over it with `hourdesk report --config DIR/HOURDESK.INI` or the\n"
    "full-screen program started with that file. DIR must be new, empty or a\n"
    "folder an earlier pull made; it is replaced whole only once the new one is\n"
    "complete.\n"
    "\n"
    "  --config FILE  configuration file to read (default HOURDESK.INI)\n"
    "  --help         show this text\n";

const CommandSpec kPushSpec{"push", kOptions, kPushHelp};
const CommandSpec kPullSpec{"pull", kOptions, kPullHelp};

// The client library must load (it is loaded only for these commands), and
// a connection string must not carry the password: it would sit in the
// clear in the configuration file.
bool server_setting_usable(CommandIo& io, const char* name) {
  std::string why;
  // The library is tried first, so when it cannot load that is the message shown, even if the
  // setting holds a password as well.
  if (!pg_client_available(&why)) {
    command_failed(io, name, printable_line(why));
    return false;
  }
  if (!conninfo_has_password(g_settings.server)) return true;
  command_failed(io, name, "the SERVER setting holds a password; keep it in ~/.pgpass (or PGPASSFILE) instead");
  return false;
}

int server_failed(CommandIo& io, const char* name, const ServerResult& result) {
  // The server is named only when the result carries one: server "db1" with message "timeout"
  // gives "server db1: timeout", and an empty server gives just "timeout".
  const std::string server = result.server.empty() ? std::string() : "server " + result.server + ": ";
  return command_failed(io, name, printable_line(server + result.message));
}

// Reads what a push sends under the readers' lock, as the reading commands
// read: the tables file, the table and its notes, the identity (made at
// the first push). False with the line written to io.err.
bool read_for_push(CommandIo& io, const char* name, PushSnapshot* snapshot) {
  if (!data_found(io, name)) return false;
  // The lock is taken before the tables file is read, so that the lists and the cards belong to
  // the same state. It is still held on return, and push_command ends it after a success.
  start_reading();
  if (!load_tables_for_command(io, name)) return false;
  // collect_push is not handed this object, so it has to stay in scope until the snapshot is
  // filled.
  ReadOnlyTable store;
  if (!store.open(io, name)) return false;
  std::string uuid, message;
  // The identity comes first because collect_push needs it; if it cannot be had, the || skips the
  // collecting, and message holds the reason for whichever step failed.
  if (!installation_id(&uuid, &message) || !collect_push(uuid, snapshot, &message)) {
    command_failed(io, name, printable_line(message));
    return false;
  }
  return true;
}

}  // namespace

int push_command(const std::vector<std::string>& args, CommandIo& io) {
  const char* name = kPushSpec.name;
  ParsedOptions options;
  int status = 0;
  if (!start_command(kPushSpec, args, &options, io, &status)) return status;
  if (!options.operands.empty()) return usage_error(io, name, "unknown argument '" + options.operands[0] + "'");
  // Refused before the server setting is looked at or the lock taken: the cards in such a folder
  // came from the server and belong to other installations.
  if (tc_folder_is_read_only())
    return command_failed(io, name,
                          "this folder is a read-only copy of the office's cards (hourdesk pull); push "
                          "from the installation that keeps the cards");
  // The helper has already written its line to io.err, so only the status is left to return.
  if (!server_setting_usable(io, name)) return 1;
  PushSnapshot snapshot;
  if (!read_for_push(io, name, &snapshot)) return 1;
  // Everything is read: the program's saves need not wait for the server.
  end_reading();
  // Cleared together with the lock, so the shared command state does not go on saying that a read
  // is under way.
  g_commands.reading = false;
  const std::string installation = installation_name();
  ServerResult result;
  // Works from the snapshot alone; reading the tables or cards from here on would happen without
  // the lock.
  if (!server_push(g_settings.server, installation, snapshot, &result)) return server_failed(io, name, result);
  // Warnings accompany a push that succeeded, so the status stays 0 and standard output carries
  // only the summary line.
  for (const std::string& warning : result.warnings)
    io.err += "hourdesk push: warning: " + printable_line(warning) + "\n";
  io.out += "pushed " + std::to_string(result.cards) + " cards of " + printable_line(installation) + " to " +
            printable_line(result.server) + "\n";
  return 0;
}

int pull_command(const std::vector<std::string>& args, CommandIo& io) {
  const char* name = kPullSpec.name;
  ParsedOptions options;
  int status = 0;
  if (!start_command(kPullSpec, args, &options, io, &status)) return status;
  // Exactly one operand is needed: none is reported as a missing folder, and with several the
  // second is named as the unknown one.
  if (options.operands.empty()) return usage_error(io, name, "the folder to build is missing");
  if (options.operands.size() > 1) return usage_error(io, name, "unknown argument '" + options.operands[1] + "'");
  if (!server_setting_usable(io, name)) return 1;
  ServerResult result;
  // The folder goes to server_pull exactly as typed; printable_line is applied only to the copy
  // shown in the closing message.
  if (!server_pull(g_settings.server, options.operands[0], &result)) return server_failed(io, name, result);
  for (const std::string& warning : result.warnings) io.err += "hourdesk pull: " + printable_line(warning) + "\n";
  // Only the installations are put in the singular: 120 cards from one give "pulled 120 cards of 1
  // installation from ...", and a count of 0 takes the plural.
  io.out += "pulled " + std::to_string(result.cards) + " cards of " + std::to_string(result.installations) +
            (result.installations == 1 ? " installation from " : " installations from ") +
            printable_line(result.server) + " into " + printable_line(options.operands[0]) + "\n";
  return 0;
}
