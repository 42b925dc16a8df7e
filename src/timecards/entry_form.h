// The timecard entry form: where timecards are written. The view window
// opens it over its card rows for Add (new cards for the current person,
// several in a row) and for Change (the highlighted card); the timer saves
// through it when it stops.
//
// Six fields, in Tab order: DATE (enter_date), CUST, PROJ, TASK (popups of
// the code lists; PROJ and TASK narrowed to the client's subsets), TIME
// (enter_time) and NOTE (the note editor in the help box). Their texts and
// codes persist between forms.
//
// Saving builds the 35-character record text
//   WORKDATE (8, stored date) EMPNUM (3) CUSTCODE (3) PROJCODE (3)
//   TASKCODE (3) WORKTIME (4) IOFLAG (1) NOTES (10)
// and writes it, keeps the four index keys in step and flushes the
// timecard files, so a saved card survives the process dying right after.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

struct Timecard;

// Field numbers.
enum : int { kFieldDate = 0, kFieldCust = 1, kFieldProj = 2, kFieldTask = 3, kFieldTime = 4, kFieldNote = 5 };
inline constexpr int kFormFields = 6;

struct TimecardField {
  const char* name;  // short name: "DATE", "CUST", ...
  std::string text;  // the value as shown, padded with blanks to the width
  int code = -1;     // code fields: the chosen code; -1 none
  int row = 0;       // screen row of the field
  int col = 0;       // screen column of the field
  char kind = 'K';   // 'K' keyboard entry routine, 'L' code list, 'E' editor
  int width = 0;     // characters (0 for NOTE)
  int list = -1;     // code fields: the code list (0 clients, 1 projects, 2 tasks)
};

struct EntryFormState {
  std::array<TimecardField, kFormFields> fields;  // the six fields; texts and codes persist
  std::string memo;                               // memo reference the save writes: the note of the card being entered
  int current = 1;                                // field being edited
  int saved = 0;                                  // cards saved by the running form
};
extern EntryFormState g_form;

// The fields as at program start: DATE today's date, the others empty.
void reset_entry_form();

// CUST, PROJ, TASK and TIME blank (padded to their widths), code -1.
void reset_list_labels();

// Sets a field's text (padded or cut to its width) and code.
void set_form_field(int field, std::string_view text, int code = -1);

// Fills DATE, CUST, PROJ, TASK and TIME from a card (for Change and the
// timer). minutes replaces the card's minutes when it is 0 or more.
void load_card_into_form(const Timecard& card, int minutes = -1);

// Copies DATE, the three codes and the minutes of the form into a card.
void copy_form_to_card(Timecard& card);

// Runs the form: change 0 adds cards for the current person, 1 changes the
// stack's highlighted card. Returns the number of cards saved.
int timecard_form(int change);

// The record text of the form (35 characters). In change mode card is the
// card being changed (its employee and export flag are kept).
std::string build_record(int change, const Timecard* card);

// Saves the form through the store (tc_add_card, tc_change_card): change
// 0 appends a card for the current person, 1 rewrites card. Refuses with a
// message when a field has no value. A failure at any step (the record, a
// key, the commit) shows "ADD FAILED" or "UPDATE FAILED" and leaves every
// file as the last commit left it; in change mode a save gives card the
// new values. 1 saved / 0 refused or failed.
int save_timecard(int change, Timecard* card);
