/*
 * Wraps one libpq connection for statements and COPY transfers in both directions, with helpers
 * for the text form of COPY rows. connect() comes first, since it loads the library and opens the
 * connection the other calls use. Results pass through check(), which tests the status, copies out
 * rows and frees the result; a failure returns false and leaves a one-line reason in error_.
 * Sending data takes copy_in_start(), then copy_in_put() as often as needed, then copy_in_end().
 */
#include "server/pg.h"

#include <cstring>

#include "server/libpq_loader.h"

namespace {

// The loaded library. Only called once libpq() has answered with a table:
// every path here first connects (or parses, for conninfo_has_password),
// and both check the load.
const LibPq& pq() { return *libpq(); }

// The reason of a libpq or server message as one line: its first line,
// without libpq's "connection to server ... failed: " lead-in (the caller
// names the server itself) and the severity, followed by the hint lines
// libpq indents under it in brackets.
std::string first_line(const char* message) {
  std::string text = message ? message : "";
  std::size_t start = text.find_first_not_of("\r\n\t ");
  if (start == std::string::npos) return "unknown error";
  text.erase(0, start);
  std::string hints;
  std::size_t end = text.find_first_of("\r\n");
  if (end != std::string::npos) {
    // at stays on the line break before the line being read. "no route\n\tIs it running?" becomes
    // "no route (Is it running?)"; the first line not starting with a tab ends the hints.
    std::size_t at = end;
    while (at < text.size()) {
      std::size_t line_end = text.find('\n', at + 1);
      std::string line = text.substr(at + 1, line_end == std::string::npos ? std::string::npos : line_end - at - 1);
      if (line.empty() || line[0] != '\t') break;
      line.erase(0, line.find_first_not_of("\t "));
      if (!line.empty()) hints += (hints.empty() ? "" : " ") + line;
      at = line_end == std::string::npos ? text.size() : line_end;
    }
    // Cut only now, because the hints were read from the part that goes away.
    text.resize(end);
  }
  const std::string lead = "connection to server ";
  if (text.compare(0, lead.size(), lead) == 0) {
    std::size_t colon = text.find(" failed: ");
    // 9 is the length of " failed: ". The severity can follow this lead-in, so it is stripped
    // afterwards.
    if (colon != std::string::npos) text.erase(0, colon + 9);
  }
  for (const char* level : {"FATAL:  ", "ERROR:  "})
    if (text.compare(0, std::strlen(level), level) == 0) text.erase(0, std::strlen(level));
  if (!hints.empty()) text += " (" + hints + ")";
  return text;
}

// Gives for example "'d' on h:5432"; an empty port leaves out the colon.
std::string name_of(pg_conn* conn) {
  auto text = [](const char* s) { return std::string(s ? s : ""); };
  std::string db = text(pq().PQdb(conn)), host = text(pq().PQhost(conn)), port = text(pq().PQport(conn));
  std::string name = "'" + db + "' on " + (host.empty() ? std::string("the local socket") : host);
  if (!port.empty()) name += ":" + port;
  return name;
}

}  // namespace

PgConnection::~PgConnection() {
  if (conn_) pq().PQfinish(conn_);
}

// Always returns false, so a caller can return its result directly.
bool PgConnection::fail_from_connection() {
  error_ = first_line(conn_ ? pq().PQerrorMessage(conn_) : "out of memory");
  return false;
}

bool PgConnection::connect(const std::string& conninfo) {
  if (!libpq(&error_)) {
    server_name_ = "(unknown)";
    return false;
  }
  // Connecting again closes the earlier connection first, or it would leak.
  if (conn_) pq().PQfinish(conn_);
  conn_ = pq().PQconnectdb(conninfo.c_str());
  // PQconnectdb returns null only when memory runs out; a refused connection still gives an
  // object, which holds the reason.
  if (!conn_) {
    server_name_ = "(unknown)";
    error_ = "out of memory";
    return false;
  }
  // Named before the status test, so that a failed connection can be reported with its server.
  server_name_ = name_of(conn_);
  if (pq().PQstatus(conn_) != CONNECTION_OK) return fail_from_connection();
  // Messages of the server's own notices (NOTICE on CREATE ... IF NOT
  // EXISTS) must not reach the command's output.
  pq().PQsetNoticeProcessor(
      conn_, [](void*, const char*) {}, nullptr);
  return true;
}

// Takes over result and frees it on every path, so callers must not touch it afterwards. On
// failure rows is left as it was.
bool PgConnection::check(pg_result* result, int wanted, std::vector<PgRow>* rows) {
  if (!result) return fail_from_connection();
  ExecStatusType status = pq().PQresultStatus(result);
  // A statement that returns rows also counts as success where a plain command was wanted, so
  // exec() serves both kinds.
  if (status != static_cast<ExecStatusType>(wanted) && !(wanted == PGRES_COMMAND_OK && status == PGRES_TUPLES_OK)) {
    const char* message = pq().PQresultErrorMessage(result);
    // The message belongs to the result, so it is copied before PQclear.
    error_ = first_line(message && *message ? message : pq().PQerrorMessage(conn_));
    pq().PQclear(result);
    return false;
  }
  if (rows) {
    rows->clear();
    const int n = pq().PQntuples(result), fields = pq().PQnfields(result);
    rows->reserve(static_cast<std::size_t>(n));
    for (int r = 0; r < n; ++r) {
      PgRow row;
      for (int f = 0; f < fields; ++f) {
        // PQgetvalue gives an empty string for NULL too, so only this test tells the two apart.
        if (pq().PQgetisnull(result, r, f))
          row.emplace_back(std::nullopt);
        else
          row.emplace_back(
              std::string(pq().PQgetvalue(result, r, f), static_cast<std::size_t>(pq().PQgetlength(result, r, f))));
      }
      rows->push_back(std::move(row));
    }
  }
  pq().PQclear(result);
  return true;
}

bool PgConnection::exec(std::string_view sql, const std::vector<std::optional<std::string>>& params,
                        std::vector<PgRow>* rows) {
  if (!conn_) return error_ = "not connected", false;
  std::vector<const char*> values;
  values.reserve(params.size());
  // These pointers refer into params, which must stay unchanged until the call returns; a null
  // pointer sends SQL NULL.
  for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
  // A string_view need not end in a zero byte, which libpq requires.
  std::string text(sql);
  // Without types, lengths and formats the server infers the types and takes the values as text;
  // the final 0 asks for text results.
  pg_result* result = pq().PQexecParams(conn_, text.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                                        nullptr, nullptr, 0);
  return check(result, PGRES_COMMAND_OK, rows);
}

bool PgConnection::copy_in_start(std::string_view sql) {
  if (!conn_) return error_ = "not connected", false;
  std::string text(sql);
  // On success the connection is in COPY mode and takes no ordinary statement until copy_in_end().
  return check(pq().PQexec(conn_, text.c_str()), PGRES_COPY_IN, nullptr);
}

bool PgConnection::copy_in_put(std::string_view data) {
  if (data.empty()) return true;
  if (pq().PQputCopyData(conn_, data.data(), static_cast<int>(data.size())) != 1) return fail_from_connection();
  return true;
}

bool PgConnection::copy_in_end() {
  // A null message ends the COPY normally; a text here would make the server reject it.
  if (pq().PQputCopyEnd(conn_, nullptr) != 1) return fail_from_connection();
  bool ok = true;
  // Results must be read until null before the connection accepts another command, so those after
  // a failure are still fetched and freed.
  while (pg_result* result = pq().PQgetResult(conn_)) {
    if (ok)
      ok = check(result, PGRES_COMMAND_OK, nullptr);
    else
      pq().PQclear(result);
  }
  // A lost connection can also end the results, so their end alone does not prove success.
  if (ok && pq().PQstatus(conn_) != CONNECTION_OK) return fail_from_connection();
  return ok;
}

bool PgConnection::copy_out(std::string_view sql, const std::function<bool(std::string_view)>& on_row) {
  if (!conn_) return error_ = "not connected", false;
  std::string text(sql);
  if (!check(pq().PQexec(conn_, text.c_str()), PGRES_COPY_OUT, nullptr)) return false;
  bool ok = true;
  for (;;) {
    char* buffer = nullptr;
    int n = pq().PQgetCopyData(conn_, &buffer, 0);
    // -1 means the rows are finished and -2 an error; the results read below tell which.
    if (n < 0) break;
    // After a refused row the rest is still fetched, only not passed on, to bring the connection
    // out of COPY mode. The view is valid only during the call, as the buffer is freed right
    // after.
    if (ok && !on_row(std::string_view(buffer, static_cast<std::size_t>(n)))) {
      ok = false;
      error_ = "bad row from the server";
    }
    pq().PQfreemem(buffer);
  }
  bool finished = true;
  while (pg_result* result = pq().PQgetResult(conn_)) {
    if (finished)
      finished = check(result, PGRES_COMMAND_OK, nullptr);
    else
      pq().PQclear(result);
  }
  if (finished && pq().PQstatus(conn_) != CONNECTION_OK) finished = fail_from_connection();
  // When both a row and the server fail, error_ holds the server's reason, which was set last.
  return ok && finished;
}

int PgConnection::backend_pid() const { return conn_ ? pq().PQbackendPID(conn_) : 0; }

bool pg_client_available(std::string* error) { return libpq(error) != nullptr; }

bool conninfo_has_password(const std::string& conninfo) {
  if (!libpq()) return false;
  char* error = nullptr;
  PQconninfoOption* options = pq().PQconninfoParse(conninfo.c_str(), &error);
  if (error) pq().PQfreemem(error);
  // Null means the string could not be parsed, which counts as having no password.
  if (!options) return false;
  bool found = false;
  // The array ends with an entry whose keyword is null. A password given but empty does not count.
  for (PQconninfoOption* o = options; o->keyword; ++o)
    if (std::strcmp(o->keyword, "password") == 0 && o->val && *o->val) found = true;
  pq().PQconninfoFree(options);
  return found;
}

// Escapes one field; separators and the NULL mark are left to the caller. The text \N becomes \\N,
// so it cannot be read back as NULL.
void copy_append_field(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
}

// The row a, tab, \N, tab, b\\c gives "a", no value and "b\c". Splitting on raw tabs is sound
// because a tab inside a field arrives as \t.
std::vector<std::optional<std::string>> copy_split_row(std::string_view row) {
  if (!row.empty() && row.back() == '\n') row.remove_suffix(1);
  std::vector<std::optional<std::string>> fields;
  std::string field;
  bool null = false;
  auto finish = [&] {
    if (null)
      fields.emplace_back(std::nullopt);
    else
      fields.emplace_back(std::move(field));
    // A moved-from string has unspecified contents, so it is emptied before the next field.
    field.clear();
    null = false;
  };
  for (std::size_t i = 0; i < row.size(); ++i) {
    char c = row[i];
    if (c == '\t') {
      // A backslash as the very last character has nothing to escape and is kept as it is.
      finish();
    } else if (c == '\\' && i + 1 < row.size()) {
      char e = row[++i];
      switch (e) {
        case 'N': null = true; break;
        case 't': field += '\t'; break;
        case 'n': field += '\n'; break;
        case 'r': field += '\r'; break;
        case 'b': field += '\b'; break;
        case 'f': field += '\f'; break;
        case 'v': field += '\v'; break;
        default: field += e;
      }
    } else {
      field += c;
    }
  }
  // No tab follows the last field, so it is closed here; an empty row thus gives one empty field,
  // not none.
  finish();
  return fields;
}
