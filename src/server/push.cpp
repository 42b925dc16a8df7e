// `hourdesk push`: this installation's lists, people and cards into the
// server, replacing what it pushed before, in one transaction.
#include <cstring>
#include <set>
#include <vector>

#include "db/timecards/tc.h"
#include "server/pg.h"
#include "server/schema.h"
#include "server/server.h"
#include "timecards/notes.h"
#include "timecards/tables.h"

namespace {

// Does nothing while no hook is set. The pid names the server process behind this very connection,
// so a hook can act on that session while the push stands at the step.
void at_step(PushStep step, const PgConnection& db) {
  if (g_server.hooks.at_step) g_server.hooks.at_step(step, db.backend_pid());
}

// Stops at the first byte that is no digit, so a text that ends early in a NUL is not read past
// it.
bool digits(const char* text, int n) {
  for (int i = 0; i < n; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

// YYYY-MM-DD of a WORKDATE that names a real day, else "" (sent as NULL).
std::string server_date(const char* text) {
  if (!digits(text, 8)) return std::string();
  const int y = (text[0] - '0') * 1000 + (text[1] - '0') * 100 + (text[2] - '0') * 10 + (text[3] - '0');
  const int m = (text[4] - '0') * 10 + (text[5] - '0');
  const int d = (text[6] - '0') * 10 + (text[7] - '0');
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Checks the month before it indexes kDays, where February counts 29 days. Year 0 is refused
  // because PostgreSQL's calendar has none.
  if (y < 1 || m < 1 || m > 12 || d < 1 || d > kDays[m - 1]) return std::string();
  // The Gregorian leap rule: 20000229 passes since 2000 divides by 400, while 19000229 gives ""
  // and goes as NULL.
  if (m == 2 && d == 29 && !(y % 4 == 0 && (y % 100 != 0 || y % 400 == 0))) return std::string();
  return std::string(text, 4) + "-" + std::string(text + 4, 2) + "-" + std::string(text + 6, 2);
}

// The longest 64-bit value, -9223372036854775808, takes 20 characters and a NUL, so 24 bytes hold
// any long.
void append_number(std::string& out, long value) {
  char text[24];
  const int n = std::snprintf(text, sizeof text, "%ld", value);
  out.append(text, static_cast<std::size_t>(n));
}

// The COPY rows of the lists and of the people.
std::string list_rows(const std::string& uuid) {
  std::string rows;
  // Employees are left out here: they go to hourdesk_people, and the list column accepts only 0 to
  // 2.
  for (int list = kClientList; list <= kTaskList; ++list) {
    std::set<int> seen;
    for (int i = 0; i < list_count(list); ++i) {
      // The position plus one stands as the code unless code_text puts another in its place.
      int code = i + 1;
      const std::string text = code_text(list, i, &code);
      // The first entry with a code wins. The table's key is installation, list and code, so a
      // second one would fail the COPY and with it the whole push; seen starts afresh for each
      // list because the same code may occur in another.
      if (!seen.insert(code).second) continue;
      rows += uuid + "\t" + std::to_string(list) + "\t" + std::to_string(code) + "\t";
      copy_append_field(rows, server_text(text));
      rows += '\n';
    }
  }
  return rows;
}

std::string people_rows(const std::string& uuid) {
  std::string rows;
  std::set<int> seen;
  for (int i = 0; i < list_count(kEmployeeList); ++i) {
    int id = -1;
    const std::string name = code_text(kEmployeeList, i, &id);
    // The range is the one the id column's CHECK enforces; an entry whose id stays -1 is dropped
    // here as well. One refused row would undo the whole push.
    if (id < 1 || id > 999 || !seen.insert(id).second) continue;
    rows += uuid + "\t" + std::to_string(id) + "\t";
    copy_append_field(rows, server_text(name));
    rows += '\n';
  }
  return rows;
}

// Carries the connection and the caller's result through the helpers. Both fail methods return
// false, so a failing step can record its message and leave in one statement.
struct Push {
  PgConnection db;
  ServerResult* result;
  bool fail(const std::string& message) {
    result->message = message;
    return false;
  }
  bool fail_db() { return fail(db.error()); }
};

// Sends the cards' rows in pieces, each row led by lead (installation and
// generation).
bool copy_cards(Push& push, const PushSnapshot& snapshot, const std::string& lead) {
  PgConnection& db = push.db;
  // The column order is a contract: lead supplies installation and generation, and collect_push
  // writes the rest from recno on in this order.
  if (!db.copy_in_start("COPY hourdesk_timecards (installation, generation, recno, work_date, person, client, "
                        "project, task, minutes, exported, erased, note) FROM STDIN"))
    return push.fail_db();
  std::string chunk;
  // A piece is sent as soon as it reaches copy_chunk, so it overshoots by less than one row. The
  // extra 8192 bytes spare a reallocation for that last row; a longer one merely makes the string
  // grow.
  chunk.reserve(g_server.copy_chunk + 8192);
  bool sent_some = false;
  const std::string& rows = snapshot.card_rows;
  for (std::size_t at = 0; at < rows.size();) {
    // Escaped fields hold no line end: each '\n' ends one row.
    std::size_t end = rows.find('\n', at);
    end = end == std::string::npos ? rows.size() : end + 1;
    chunk += lead;
    chunk.append(rows, at, end - at);
    at = end;
    if (chunk.size() >= g_server.copy_chunk) {
      if (!db.copy_in_put(chunk)) return push.fail_db();
      chunk.clear();
      if (!sent_some) at_step(PushStep::DuringCopy, db);
      sent_some = true;
    }
  }
  if (!chunk.empty() && !db.copy_in_put(chunk)) return push.fail_db();
  // When all the rows fit in the last piece, the loop never reached the hook, so it is called
  // here, with the COPY still open.
  if (!sent_some) at_step(PushStep::DuringCopy, db);
  if (!db.copy_in_end()) return push.fail_db();
  // Set before the COMMIT, so the count stands for stored cards only when server_push returns
  // true.
  push.result->cards = snapshot.cards;
  return true;
}

bool copy_rows(Push& push, const char* sql, const std::string& rows) {
  if (!push.db.copy_in_start(sql) || !push.db.copy_in_put(rows) || !push.db.copy_in_end()) return push.fail_db();
  return true;
}

}  // namespace

// Turns the tables and every timecard record into COPY text, so that server_push needs no local
// file. On failure *out is left partly filled and must not be sent.
bool collect_push(const std::string& uuid, PushSnapshot* out, std::string* message) {
  *out = PushSnapshot{};
  out->uuid = uuid;
  for (int l = 0; l < kListCount; ++l) out->categories[static_cast<std::size_t>(l)] = server_text(category_name(l));
  out->list_rows = list_rows(uuid);
  out->people_rows = people_rows(uuid);
  const std::int32_t count = tc_record_count(g_tcdb.tc_table);
  std::string& rows = out->card_rows;
  // 48 bytes a row is only a first estimate. A negative count is taken as 0, since the cast would
  // make it a huge size.
  rows.reserve(static_cast<std::size_t>(count > 0 ? count : 0) * 48);
  std::vector<char> note(kMemoTextMax + 1);
  char text[kTcRecordText + 1];
  Timecard card;
  for (std::int32_t r = 1; r <= count; ++r) {
    int deleted = 0;
    // An unreadable record ends the push, whereas an unreadable note is only counted.
    if (dbf_read(g_tcdb.tc_table, r, text, &deleted) != DbStatus::Ok) {
      *message = "cannot read record " + std::to_string(r) + " of the timecard table (" +
                 std::to_string(g_engine.db_error) + ")";
      return false;
    }
    tc_parse_record(std::string_view(text, kTcRecordText), r, deleted != 0, card);
    append_number(rows, r);
    rows += '\t';
    // The date is taken from the raw record, whose first eight bytes are the WORKDATE.
    const std::string date = server_date(text);
    // In COPY's text format \N is NULL; an empty field would be an empty string, which a date
    // column refuses.
    rows += date.empty() ? "\\N" : date;
    for (long value :
         {long{card.employee}, long{card.client}, long{card.project}, long{card.task}, long{card.minutes}}) {
      rows += '\t';
      append_number(rows, value);
    }
    rows += card.export_flag ? "\tt" : "\tf";
    // The second tab already opens the note field, so what follows must be the note or \N and
    // nothing else.
    rows += deleted ? "\tt\t" : "\tf\t";
    bool has_note = false;
    if (memo_has_note(card.memo)) {
      std::string field = card.memo;
      // The lookup gets the memo field at its full width, padded with blanks if the parsed value
      // is shorter.
      field.resize(kMemoFieldWidth, ' ');
      // A note also counts as unreadable when the notes file is not open.
      if (g_tcdb.tc_notes && dbt_read(g_tcdb.tc_notes, field.c_str(), note.data()) == DbStatus::Ok) {
        copy_append_field(rows, server_note(note.data()));
        has_note = true;
      } else {
        ++out->unreadable_notes;
      }
    }
    if (!has_note) rows += "\\N";
    rows += '\n';
  }
  out->cards = count;
  return true;
}

bool server_push(const std::string& conninfo, const std::string& name, const PushSnapshot& snapshot,
                 ServerResult* result) {
  const std::string& uuid = snapshot.uuid;
  Push push{PgConnection{}, result};
  PgConnection& db = push.db;
  const bool connected = db.connect(conninfo);
  // Taken before the result is tested, so that a failed connection can also be reported with the
  // server's name.
  result->server = db.server_name();
  if (!connected) return push.fail_db();
  at_step(PushStep::Connected, db);
  // One transaction: the server keeps the previous push whole until the
  // COMMIT, whatever stops this one (an error, a cut connection, a kill).
  if (!db.exec("BEGIN")) return push.fail_db();
  std::string message;
  // Must follow BEGIN: the advisory lock it takes lasts until the transaction ends, and so covers
  // the deletes and copies below.
  if (!ensure_schema(db, &message)) return push.fail(message);
  // The installation's row, with the generation its new cards are written
  // under: none of their keys then meets a row this push deletes.
  std::vector<PgRow> rows;
  // A first push inserts the row with generation 0, the column's default; each later one adds 1,
  // so the third push writes its cards under 2.
  if (!db.exec("INSERT INTO hourdesk_installations (id, name, pushed_at, card_count, client_category, "
               "project_category, task_category, employee_category) VALUES ($1, $2, now(), $3, $4, $5, $6, $7) "
               "ON CONFLICT (id) DO UPDATE SET name = EXCLUDED.name, pushed_at = EXCLUDED.pushed_at, "
               "card_count = EXCLUDED.card_count, client_category = EXCLUDED.client_category, "
               "project_category = EXCLUDED.project_category, task_category = EXCLUDED.task_category, "
               "employee_category = EXCLUDED.employee_category, "
               "generation = hourdesk_installations.generation + 1 RETURNING generation",
               {uuid, name, std::to_string(snapshot.cards), snapshot.categories[kClientList],
                snapshot.categories[kProjectList], snapshot.categories[kTaskList], snapshot.categories[kEmployeeList]},
               &rows))
    return push.fail_db();
  if (rows.size() != 1 || !rows[0][0]) return push.fail("the server gave no generation for the installation");
  const std::string generation = *rows[0][0];
  // The installation's own row stays: deleting it would start the generation again at 0.
  for (const char* sql :
       {"DELETE FROM hourdesk_timecards WHERE installation = $1", "DELETE FROM hourdesk_lists WHERE installation = $1",
        "DELETE FROM hourdesk_people WHERE installation = $1"})
    if (!db.exec(sql, {uuid})) return push.fail_db();
  at_step(PushStep::BeforeCopy, db);
  // Lists and people refer to the installation's row, which therefore had to be written first. The
  // first failing copy ends the chain with its message already set.
  if (!copy_rows(push, "COPY hourdesk_lists (installation, list, code, text) FROM STDIN", snapshot.list_rows) ||
      !copy_rows(push, "COPY hourdesk_people (installation, id, name) FROM STDIN", snapshot.people_rows) ||
      !copy_cards(push, snapshot, uuid + "\t" + generation + "\t"))
    return false;
  at_step(PushStep::BeforeCommit, db);
  // No return above has committed anything, and PostgreSQL rolls back an open transaction when its
  // session ends.
  if (!db.exec("COMMIT")) return push.fail_db();
  if (snapshot.unreadable_notes > 0)
    result->warnings.push_back(std::to_string(snapshot.unreadable_notes) +
                               " note(s) could not be read and went as no note");
  return true;
}
