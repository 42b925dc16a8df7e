// A new timecard from the command line, for `hourdesk add` and `hourdesk
// timer start`: the options that name its date, codes, time, note and
// person, checked as the entry form checks them, and its writing through
// the store (tc_add_card), which takes the note in the same commit.
#pragma once

#include <string>
#include <vector>

#include "commands/command_support.h"
#include "db/timecards/tc.h"

// The options of a card: --date (add only), --client, --project, --task,
// --time, --note (repeated, one line each) and --person.
struct NewCard {
  Timecard card;                        // date, employee (0: the last person), codes, minutes
  std::vector<std::string> note_lines;  // CP437, trimmed, at most 8 of at most 54 characters
  bool has_time = false;                // --time was given
};

// Reads the options that need no files: the date (need_date: --date is
// required; else today), the time (need_time: required; else 0 when not
// given), the note lines and the person's ID. False with the usage error
// written (*status 2).
bool parse_new_card(const ParsedOptions& options, const char* name, bool need_date, bool need_time, NewCard* out,
                    CommandIo& io, int* status);

// With the tables loaded: the codes of --client, --project and --task
// (codes or texts; all three required), allowed by the client's subsets,
// and the person (the last one when none was given; another one needs
// the administrator's password when passwords are on). False with the
// refusal written and *status set (2 for a code or person that names no
// entry, 1 for a refusal).
bool resolve_new_card(const ParsedOptions& options, const char* name, NewCard* card, CommandIo& io, int* status);

// Writes the note and the card in one commit, with the database open.
// The card's record number goes into card->card.recno. False with the
// failure written (*status 1).
bool write_new_card(const char* name, NewCard* card, CommandIo& io, int* status);

// The card as `hourdesk cards` lists it: its csv row, with the line end.
std::string card_line(const Timecard& card, const std::vector<std::string>& note_lines);
