#include "server/schema.h"

#include <vector>

#include "server/pg.h"

namespace {

// Serialises pushes: the schema's creation or upgrade and the replacement
// of one installation's rows run one at a time.
constexpr const char* kLockSql = "SELECT pg_advisory_xact_lock(4848020522)";

// The steps, one per version: step k takes a database at version k - 1
// to version k. Never change a step that has shipped; add one.
const std::vector<std::vector<const char*>> kSteps = {
    // 1: the tables.
    {"CREATE TABLE hourdesk_schema (version integer NOT NULL)", "INSERT INTO hourdesk_schema (version) VALUES (0)",
     "CREATE TABLE hourdesk_installations ("
     " id uuid PRIMARY KEY,"
     " name text NOT NULL,"
     " pushed_at timestamptz NOT NULL,"
     " card_count integer NOT NULL,"
     " client_category text NOT NULL,"
     " project_category text NOT NULL,"
     " task_category text NOT NULL,"
     " employee_category text NOT NULL)",
     "CREATE TABLE hourdesk_lists ("
     " installation uuid NOT NULL REFERENCES hourdesk_installations ON DELETE CASCADE,"
     " list smallint NOT NULL CHECK (list BETWEEN 0 AND 2),"
     " code smallint NOT NULL,"
     " text text NOT NULL,"
     " PRIMARY KEY (installation, list, code))",
     "CREATE TABLE hourdesk_people ("
     " installation uuid NOT NULL REFERENCES hourdesk_installations ON DELETE CASCADE,"
     " id smallint NOT NULL CHECK (id BETWEEN 1 AND 999),"
     " name text NOT NULL,"
     " PRIMARY KEY (installation, id))",
     // No foreign key here: the push replaces an installation's cards as a
     // whole under the schema lock, and a per-row check would double the
     // time of a push.
     "CREATE TABLE hourdesk_timecards ("
     " installation uuid NOT NULL,"
     " recno integer NOT NULL,"
     " work_date date,"
     " person smallint NOT NULL,"
     " client smallint NOT NULL,"
     " project smallint NOT NULL,"
     " task smallint NOT NULL,"
     " minutes integer NOT NULL,"
     " exported boolean NOT NULL,"
     " erased boolean NOT NULL,"
     " note text,"
     " PRIMARY KEY (installation, recno))"},
    // 2: the view for SQL tools and spreadsheets, and reports by date.
    {"CREATE INDEX hourdesk_timecards_date ON hourdesk_timecards (work_date)",
     "CREATE VIEW hourdesk_cards AS"
     " SELECT i.name AS installation, t.installation AS installation_id, t.recno, t.work_date,"
     "  t.person AS person_id, p.name AS person,"
     "  t.client AS client_code, c.text AS client,"
     "  t.project AS project_code, j.text AS project,"
     "  t.task AS task_code, k.text AS task,"
     "  t.minutes, round(t.minutes / 60.0, 2) AS hours, t.exported, t.erased, t.note"
     " FROM hourdesk_timecards t"
     " JOIN hourdesk_installations i ON i.id = t.installation"
     " LEFT JOIN hourdesk_people p ON p.installation = t.installation AND p.id = t.person"
     " LEFT JOIN hourdesk_lists c ON c.installation = t.installation AND c.list = 0 AND c.code = t.client"
     " LEFT JOIN hourdesk_lists j ON j.installation = t.installation AND j.list = 1 AND j.code = t.project"
     " LEFT JOIN hourdesk_lists k ON k.installation = t.installation AND k.list = 2 AND k.code = t.task"},
    // 3: each push writes its cards under a new generation of its
    // installation, so that none of its keys meets a row the same push
    // deleted (a unique index checks every such row: three times the work).
    {"ALTER TABLE hourdesk_installations ADD COLUMN generation bigint NOT NULL DEFAULT 0",
     "ALTER TABLE hourdesk_timecards ADD COLUMN generation bigint NOT NULL DEFAULT 0",
     "ALTER TABLE hourdesk_timecards DROP CONSTRAINT hourdesk_timecards_pkey",
     "ALTER TABLE hourdesk_timecards ADD PRIMARY KEY (installation, generation, recno)"},
};

bool fail(PgConnection& db, std::string* message) {
  *message = db.error();
  return false;
}

bool run_steps(PgConnection& db, int from, int to, std::string* message) {
  for (int v = from + 1; v <= to; ++v) {
    for (const char* sql : kSteps[static_cast<std::size_t>(v - 1)])
      if (!db.exec(sql)) return fail(db, message);
    if (!db.exec("UPDATE hourdesk_schema SET version = $1", {std::to_string(v)})) return fail(db, message);
  }
  return true;
}

}  // namespace

int schema_version(PgConnection& db, std::string* message) {
  std::vector<PgRow> rows;
  if (!db.exec("SELECT to_regclass('hourdesk_schema') IS NOT NULL", {}, &rows) || rows.empty()) {
    *message = db.error();
    return -1;
  }
  if (rows[0][0].value_or("f") != "t") return 0;
  if (!db.exec("SELECT max(version) FROM hourdesk_schema", {}, &rows) || rows.empty()) {
    *message = db.error();
    return -1;
  }
  if (!rows[0][0]) {
    *message = "the server's hourdesk_schema table has no version row";
    return -1;
  }
  return std::stoi(*rows[0][0]);
}

bool ensure_schema(PgConnection& db, std::string* message) {
  if (!db.exec(kLockSql)) return fail(db, message);
  const int version = schema_version(db, message);
  if (version < 0) return false;
  if (version > kSchemaVersion) {
    *message = "the server's schema is version " + std::to_string(version) + "; this hourdesk knows up to version " +
               std::to_string(kSchemaVersion) + ": upgrade hourdesk";
    return false;
  }
  return run_steps(db, version, kSchemaVersion, message);
}

bool create_schema_at(PgConnection& db, int version, std::string* message) {
  return run_steps(db, 0, version, message);
}
