// Test support of the timecard store: cards written the way the entry form
// writes them. Header-only; no test framework inside (the benchmarks and
// the screen fixtures use it too).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "db/dbt.h"
#include "db/file_bytes_testing.h"
#include "db/timecards/tc.h"

// Appends a card to the open database: its note to the notes file when
// note is given (memo then names it), the record, its four index keys.
// Its record number, 0 when a write fails.
inline std::int32_t add_card(int employee, const std::string& date, int client, int project = 1, int task = 1,
                             int minutes = 60, const std::string& memo = "", const std::string& note = "") {
  Timecard card;
  card.date = date;
  card.employee = employee;
  card.client = client;
  card.project = project;
  card.task = task;
  card.minutes = minutes;
  card.memo = memo;
  card.recno = tc_record_count(g_tcdb.tc_table) + 1;
  if (!note.empty()) {
    char field[kMemoFieldWidth];
    if (dbt_write(g_tcdb.tc_notes, note.c_str(), field) != DbStatus::Ok) return 0;
    card.memo.assign(field, kMemoFieldWidth);
  }
  if (dbf_append(g_tcdb.tc_table, card.recno, tc_record_text(card).c_str()) != DbStatus::Ok) return 0;
  if (tc_add_keys(card, TcReport::Quiet) != DbStatus::Ok) return 0;
  return card.recno;
}
