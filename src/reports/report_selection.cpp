// The report's activity selection over the code lists' selection marks.
#include "reports/report_selection.h"

#include <algorithm>
#include <cstddef>

#include "timecards/person.h"

namespace {

// Carries the report's selection between two forms: the marks in the global g_tables, and a
// ReportSelection that holds its own flags, so later changes to the marks do not reach it.
// recompute_selection derives all[] and everything from the flags. The card test and the employee
// text look at those results first, so they must be up to date before either is called.
CodeList& code_list(int list) { return g_tables.lists[static_cast<std::size_t>(list)]; }

}  // namespace

void mark_whole_list(int list, bool on) {
  CodeList& l = code_list(list);
  const int count = list_count(list);
  for (int i = 0; i < count; ++i) l.marks[static_cast<std::size_t>(i)] = on ? 1 : 0;
  // A list that fills all kListSlots slots gets no end marker, so the loops here go by list_count.
  if (count < kListSlots) l.marks[static_cast<std::size_t>(count)] = -1;
}

void apply_people_restriction() {
  if (may_see_all_cards()) return;
  // Clearing comes before the lookup, so an index below 0 leaves nobody marked.
  mark_whole_list(kEmployeeList, false);
  const int index = person_index_of_id(g_person.id);
  if (index >= 0) code_list(kEmployeeList).marks[static_cast<std::size_t>(index)] = 1;
}

void select_all_lists() {
  for (int list = 0; list < kListCount; ++list) mark_whole_list(list, true);
  // Must follow the loop, which has just marked everyone in the people list.
  apply_people_restriction();
}

ReportSelection report_selection_from_marks() {
  ReportSelection s;
  for (int list = 0; list < kListCount; ++list) {
    const std::size_t l = static_cast<std::size_t>(list);
    const int count = list_count(list);
    s.flags[l].assign(static_cast<std::size_t>(count), 0);
    for (int i = 0; i < count; ++i)
      s.flags[l][static_cast<std::size_t>(i)] = code_list(list).marks[static_cast<std::size_t>(i)] != 0 ? 1 : 0;
  }
  recompute_selection(s);
  return s;
}

ReportSelection full_selection() {
  ReportSelection s;
  for (int list = 0; list < kListCount; ++list)
    s.flags[static_cast<std::size_t>(list)].assign(static_cast<std::size_t>(list_count(list)), 1);
  recompute_selection(s);
  return s;
}

void recompute_selection(ReportSelection& selection) {
  selection.everything = true;
  for (std::size_t l = 0; l < selection.flags.size(); ++l) {
    // An empty list stays true here and does not spoil everything, though
    // first_list_without_selection reports that same list.
    bool all = true;
    for (std::uint8_t f : selection.flags[l]) all = all && f != 0;
    selection.all[l] = all;
    selection.everything = selection.everything && all;
  }
}

bool all_selected() { return report_selection_from_marks().everything; }

int first_list_without_selection(const ReportSelection& selection) {
  for (int list = 0; list < kListCount; ++list) {
    bool any = false;
    for (std::uint8_t f : selection.flags[static_cast<std::size_t>(list)]) any = any || f != 0;
    if (!any) return list;
  }
  return -1;
}

bool card_passes_selection(const ReportSelection& selection, const Timecard& card) {
  if (selection.everything) return true;
  // The order must match list numbers 0 to 2, because one index picks both the code and its flags.
  const int codes[3] = {card.client, card.project, card.task};
  for (int list = 0; list < 3; ++list) {
    const std::size_t l = static_cast<std::size_t>(list);
    // A wholly selected list accepts any code, even 0 or one past its end.
    if (selection.all[l]) continue;
    // Codes count from 1: code 3 tests flags[2], while code 0 gives -1 and is rejected below.
    const int position = codes[list] - 1;
    const auto& flags = selection.flags[l];
    if (position < 0 || position >= static_cast<int>(flags.size())) return false;
    if (!flags[static_cast<std::size_t>(position)]) return false;
  }
  return true;
}

std::string selected_employees(const ReportSelection& selection) {
  if (selection.all[kEmployeeList]) return "ALL";
  std::string text;
  const auto& flags = selection.flags[kEmployeeList];
  // The list may have changed length since the flags were taken; the smaller count keeps both
  // indexes in range.
  const int count = std::min(list_count(kEmployeeList), static_cast<int>(flags.size()));
  for (int i = 0; i < count; ++i) {
    if (!flags[static_cast<std::size_t>(i)]) continue;
    if (!text.empty()) text += ',';
    text += code_list(kEmployeeList).entries[static_cast<std::size_t>(i)].substr(0, 3);
  }
  return text;
}
