// libpq, the PostgreSQL client library, loaded at its first use instead of
// at the program's start: only `hourdesk push` and `pull` need it, and
// linking it would make every start pay for it and the two dozen libraries
// it brings along. libpq-fe.h gives the types and the functions' signatures;
// the calls go through one table filled by dlopen and dlsym. Only pg.cpp
// includes this file.
#pragma once

#include <libpq-fe.h>

#include <string>

// The functions pg.cpp calls, one table member each, named as libpq names
// them.
#define HD_LIBPQ_FUNCTIONS(X) \
  X(PQbackendPID)             \
  X(PQclear)                  \
  X(PQconnectdb)              \
  X(PQconninfoFree)           \
  X(PQconninfoParse)          \
  X(PQdb)                     \
  X(PQerrorMessage)           \
  X(PQexec)                   \
  X(PQexecParams)             \
  X(PQfinish)                 \
  X(PQfreemem)                \
  X(PQgetCopyData)            \
  X(PQgetResult)              \
  X(PQgetisnull)              \
  X(PQgetlength)              \
  X(PQgetvalue)               \
  X(PQhost)                   \
  X(PQnfields)                \
  X(PQntuples)                \
  X(PQport)                   \
  X(PQputCopyData)            \
  X(PQputCopyEnd)             \
  X(PQresultErrorMessage)     \
  X(PQresultStatus)           \
  X(PQsetNoticeProcessor)     \
  X(PQstatus)

struct LibPq {
#define HD_LIBPQ_MEMBER(name) decltype(&::name) name = nullptr;
  HD_LIBPQ_FUNCTIONS(HD_LIBPQ_MEMBER)
#undef HD_LIBPQ_MEMBER
};

// The table, loaded at the first call (later calls give the same answer,
// from any thread). Null when the library or one of its functions cannot
// be found; *error, when given, then holds the line to show.
const LibPq* libpq(std::string* error = nullptr);
