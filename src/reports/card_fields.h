// The fields of a timecard as the commands write them, in one table for
// every writer: `cards` csv and json, the card rows of `report --notes`.
// The keys are fixed English names, never the category names a user can
// rename, so a rename in Setup breaks no script; the manual page's OUTPUT
// FORMATS lists them with their types. Format version 1 (json "schema").
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "db/timecards/tc.h"
#include "timecards/tables.h"

// The json "schema" number of every document the commands write.
inline constexpr int kOutputSchema = 1;

enum class CardFieldKind {
  Integer,  // a whole number
  Decimal,  // a number with two decimals (hours)
  Text,     // UTF-8 text; an ISO 8601 date for "date"
  Flag,     // csv 1 or 0, json true or false
};

// The texts of a card's client, project and task ("Acme", ...), as UTF-8.
std::string code_name(int list, int code);

// The texts of codes, looked up once per code (UTF-8).
struct CodeNames {
  static constexpr int kDirect = 1000;           // codes 0-999 are kept by position
  std::vector<std::string> direct[kListCount];   // kDirect texts per list once one is asked
  std::vector<std::uint8_t> known[kListCount];   // 1 where direct holds the text
  std::map<int, std::string> cache[kListCount];  // other codes
  const std::string& of(int list, int code);
};

// One card with what its fields need.
struct CardFieldSource {
  const Timecard& card;
  const std::string& note;  // the note's lines joined by "\n", UTF-8
  CodeNames& names;
};

struct CardField {
  const char* key;
  CardFieldKind kind;
  void (*put)(const CardFieldSource& source, std::string& out);  // appends the value's plain text
};

// id (the record number), date, employee_id, employee, client_code,
// client, project_code, project, task_code, task, minutes, hours,
// exported, erased, note.
std::span<const CardField> card_fields();

// The label of each list as the user named it (UTF-8), keyed by the fixed
// word of its level: {"employee": "Consultant", "client": ...}, as json
// members after a comma: `"labels": {...}` including "date".
void append_json_labels(std::string& out);

// The fixed word of a report level code: date, employee, client, project,
// task.
const char* level_word(int level_code);

// The csv heading of the card fields, and one card's csv fields; the
// caller appends further fields (",billed_minutes,...") and the CR LF.
void append_card_csv_heading(std::string& out);
void append_card_csv(std::string& out, const CardFieldSource& source);
// The json members of a card, `"id": 3, "date": "2026-12-03", ...`; the
// caller writes the braces around them and any further members.
void append_card_json_members(std::string& out, const CardFieldSource& source);
// Appends a field's value as json, text as a json string.
void append_json_value(std::string& out, CardFieldKind kind, const std::string& text);
// Minutes as hours with two decimals ("1.50").
std::string hours_text(std::int64_t minutes);
