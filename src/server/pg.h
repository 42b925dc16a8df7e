// A thin layer over libpq, the PostgreSQL client library: one connection,
// commands with parameters, COPY in and out. Nothing above this file
// includes libpq, and the program does not link it: it is loaded at the
// first connection (libpq_loader.h). Every call gives a status; on failure the reason (the
// server's or libpq's first line) is in error(). Card data only ever
// travels as parameters or COPY rows, never pasted into SQL text.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct pg_conn;
struct pg_result;

// One row of a query's result, as text; a NULL is nullopt.
using PgRow = std::vector<std::optional<std::string>>;

class PgConnection {
 public:
  PgConnection() = default;
  ~PgConnection();
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  // Connects with a libpq connection string or URI (empty: the PG*
  // variables alone). libpq applies the PG* variables and ~/.pgpass.
  // False with error() set when no connection could be made.
  bool connect(const std::string& conninfo);

  // The server as "database on host:port" (the socket folder for a Unix
  // socket), for messages; never the password. Known after connect(),
  // whether it succeeded or not.
  const std::string& server_name() const { return server_name_; }

  // Runs one command with its parameters ($1, $2 ...; nullopt is NULL).
  // rows receives the result rows when given. False with error() set.
  bool exec(std::string_view sql, const std::vector<std::optional<std::string>>& params = {},
            std::vector<PgRow>* rows = nullptr);

  // COPY ... FROM STDIN: start, then put() text-format data in pieces of
  // any size, then end(). A failed put or end leaves error() set; the
  // server then rolls the COPY back with its transaction.
  bool copy_in_start(std::string_view sql);
  bool copy_in_put(std::string_view data);
  bool copy_in_end();

  // COPY ... TO STDOUT: each row's bytes (text format, ending in "\n")
  // go to on_row. False with error() set.
  bool copy_out(std::string_view sql, const std::function<bool(std::string_view)>& on_row);

  // The server process serving this connection (for tests that cut it).
  int backend_pid() const;

  const std::string& error() const { return error_; }

 private:
  bool fail_from_connection();
  bool check(pg_result* result, int wanted, std::vector<PgRow>* rows);

  pg_conn* conn_ = nullptr;
  std::string error_;
  std::string server_name_;
};

// Whether libpq, loaded at its first use, is there. False with *error the
// line to show ("cannot load the PostgreSQL client library ...").
// connect() checks it too.
bool pg_client_available(std::string* error);

// Whether a libpq connection string or URI names a password (the
// password key, or a URI's user:password@ part). Unparsable: false, the
// connect reports it.
bool conninfo_has_password(const std::string& conninfo);

// COPY text format: appends a field with its escapes (backslash, tab,
// newline, carriage return), and splits a row into its fields (escapes
// undone; "\N" is nullopt).
void copy_append_field(std::string& out, std::string_view text);
std::vector<std::optional<std::string>> copy_split_row(std::string_view row);
