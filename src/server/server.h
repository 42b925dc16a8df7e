// The office server: `hourdesk push` mirrors this installation's tables
// file and timecards into a PostgreSQL database (schema.h), `hourdesk pull`
// builds a read-only data folder of every installation's cards from it.
// Sits below the commands and above the store, the tables and the
// renumbering rule it reuses. The connection comes from the SERVER setting
// (a libpq connection string or URI; the PG* variables and ~/.pgpass
// apply); no password is ever stored or sent by this program's own files.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The moments of a push that tests stop or cut it at.
enum class PushStep {
  Connected,     // connected, nothing sent
  BeforeCopy,    // schema ready and the installation's old rows deleted, in the transaction
  DuringCopy,    // part of the cards sent
  BeforeCommit,  // everything sent, COMMIT not yet
};

struct ServerHooks {
  std::function<void(PushStep, int backend_pid)> at_step;  // tests only; empty in the program
};

// The subsystem's program-wide state.
struct ServerState {
  ServerHooks hooks;
  std::size_t copy_chunk = 1 << 20;  // bytes of card rows sent per COPY piece
};
extern ServerState g_server;
void reset_server();

// What a push or pull did, for its summary line.
struct ServerResult {
  std::string server;                 // the server, for messages (server_name())
  std::string message;                // failure: the reason
  std::int64_t cards = 0;             // cards sent or written
  int installations = 0;              // pull: installations read
  std::vector<std::string> warnings;  // lines to show (unreadable notes, people clashes)
};

// The identity in DATA's HOURDESK.UID; made (a random version-4 UUID,
// written exclusively) when the file does not exist yet. False with
// *message set when it cannot be read, made or holds no UUID.
bool installation_id(std::string* uuid, std::string* message);

// This installation's name: the INSTALLATION setting, else the host name.
std::string installation_name();

// What a push sends, read from the files before any connection is made:
// the reading is done (and the files free for the next save) however long
// the server then takes.
struct PushSnapshot {
  std::string uuid;                       // the installation's identity
  std::int32_t cards = 0;                 // records of the table, erased ones included
  std::array<std::string, 4> categories;  // the category names, UTF-8
  std::string list_rows;                  // COPY rows of hourdesk_lists
  std::string people_rows;                // COPY rows of hourdesk_people
  std::string card_rows;                  // COPY rows of the cards from recno on (installation
                                          // and generation are put in front when sent)
  int unreadable_notes = 0;               // notes that could not be read: sent as none
};

// Reads g_tables and every record of the open g_tcdb.tc_table (with the
// notes of g_tcdb.tc_notes, when open) into *out. False with *message set
// when a record cannot be read.
bool collect_push(const std::string& uuid, PushSnapshot* out, std::string* message);

// Sends the snapshot as installation name in one transaction: the
// installation's previous rows are replaced. Changes no local file. False
// with result->message set; the server then holds what it held before.
bool server_push(const std::string& conninfo, const std::string& name, const PushSnapshot& snapshot,
                 ServerResult* result);

// Builds the read-only data folder dir (host path) from the server:
// HOURDESK.DAT, its notes and four indexes, HOURDESK.TBL, HOURDESK.INI
// (DATA and SYSTEM naming dir) and the read-only marker. dir must not
// exist, be empty, or be a folder an earlier pull made (replaced whole).
// The folder is built beside dir and moved into place only when complete:
// on failure dir is as it was. Uses g_tables and the engine's handles.
bool server_pull(const std::string& conninfo, const std::string& dir, ServerResult* result);

// Texts between the files (CP437) and the server (UTF-8). A stored text
// loses its trailing blanks and NULs. A note goes as its lines, as the
// note lines show them, joined by "\n"; back home "\n" is the form feed
// that separates stored note lines. Characters CP437 lacks come back as '?'.
std::string server_text(std::string_view cp437);
std::string server_note(std::string_view cp437);
std::string local_text(std::string_view utf8);
std::string local_note(std::string_view utf8);
