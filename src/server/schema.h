// The server's schema: what `hourdesk push` keeps in a PostgreSQL database
// and `hourdesk pull` reads back. It belongs to the server, versioned by
// the one row of hourdesk_schema; a push creates it in an empty database,
// upgrades an older version step by step, and refuses a newer one.
//
//   hourdesk_schema         version integer: the one row
//   hourdesk_installations  id uuid (HOURDESK.UID), name (INSTALLATION),
//                           pushed_at, card_count, the four category names,
//                           generation (counts the pushes)
//   hourdesk_lists          installation, list (0 client, 1 project,
//                           2 task), code, text
//   hourdesk_people         installation, id (1-999), name; no passwords
//   hourdesk_timecards      installation, generation (the push that wrote
//                           it), recno (record number at home),
//                           work_date DATE (NULL when the record's date is
//                           not a date), person, client, project, task,
//                           minutes, exported, erased, note (lines joined
//                           by "\n"; NULL: no note)
//   hourdesk_cards          view: the cards with the installation's name
//                           and the texts of their person and codes
// Texts are UTF-8 (the files' CP437 converted). Every table but the first
// is keyed by installation first, so that one installation's rows are one
// range (and one partition, past a single server).
#pragma once

#include <string>

class PgConnection;

// The version this program writes and reads.
inline constexpr int kSchemaVersion = 3;

// Inside the caller's transaction: takes the schema's advisory lock (so
// that pushes run one at a time), then creates the schema when the
// database has none, or runs the steps from its version to this one.
// False with *message set: a newer version ("the server's schema is
// version N; this hourdesk knows up to M: upgrade hourdesk"), or the
// server's error.
bool ensure_schema(PgConnection& db, std::string* message);

// Creates the schema at an older version (tests of the upgrade).
bool create_schema_at(PgConnection& db, int version, std::string* message);

// The version the database holds: 0 when it has no schema, -1 on error.
int schema_version(PgConnection& db, std::string* message);
