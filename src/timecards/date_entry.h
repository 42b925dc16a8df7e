// The entry fields for dates and times, used by the timecard form, the
// view window's jump prompt, the report criteria and the transfer prompts.
// Both edit at the cursor in attribute 0x4F and end on Enter, F1-F5, PgDn,
// PgUp, Down, Up, Tab, Shift-Tab, F10 (and Esc, from the field editor).
// Tab, Enter, Shift-Tab, F1, F2, Up, PgUp, Down and PgDn check the text
// first: an invalid value shows its message on the message line and the
// user edits again. Esc, F3, F4, F5 and F10 leave at once with the text as
// it is.
#pragma once

#include <string>

// The key set both fields end on.
extern const int kDateTimeExitKeys[];

// The exit keys that leave a date or time field only with a valid value
// (the others leave it as typed, unchecked).
bool checks_value(int key);

// Edits a date (9 cells). On a checked exit buf holds "MM/DD/YY " (keywords
// T, Y, W, SUN..SAT and -SUN..-SAT expanded; a missing year is the current
// year), also written back at the field. With allow_empty an empty field is
// accepted and buf is left empty.
int enter_date(std::string& buf, bool allow_empty);

// Edits a time (6 cells, no blanks). On a checked exit buf holds the time
// text followed by one blank ("  1:30 "); the caller cuts it to its field.
// An empty (or all-blank) field is no time: buf is left empty.
int enter_time(std::string& buf);
