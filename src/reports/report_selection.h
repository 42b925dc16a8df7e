// The report's activity selection: the selection marks of the four code
// lists (g_tables.lists[i].marks, 1 selected, ended by -1), the rule that a
// user without administrator rights reports on their own cards only, and
// the questions the record selection asks of a selection. Shows nothing.
#pragma once

#include <string>

#include "db/timecards/tc.h"
#include "reports/report_criteria.h"

// Marks every item of every list selected, then applies the people
// restriction.
void select_all_lists();

// Without administrator rights only the current person is marked in the
// people list (a current person who is not in the list marks nobody).
void apply_people_restriction();

// Sets every mark of one list to on (1) or off (0) and rewrites the end
// marker after the last item.
void mark_whole_list(int list, bool on);

// The selection the marks describe now.
ReportSelection report_selection_from_marks();

// Every item of every list selected, without looking at the marks (a
// command-line report that names no items).
ReportSelection full_selection();

// Sets all[] and everything from the flags (after a caller changed flags).
void recompute_selection(ReportSelection& selection);

// True when every item of every list is marked.
bool all_selected();

// The first list (0-3) with no item selected, or -1 when each list has one.
int first_list_without_selection(const ReportSelection& selection);

// Whether a card's client, project and task are covered. A code that names
// no item of a partly selected list is not covered.
bool card_passes_selection(const ReportSelection& selection, const Timecard& card);

// "ALL" when the whole people list is selected, else the selected people's
// three-character code fields in list order joined by "," ("  1, 12,103").
std::string selected_employees(const ReportSelection& selection);
