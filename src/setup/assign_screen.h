// The ASSIGN SCREEN: for each client, the projects and tasks that may be
// booked for it (the client subsets of the tables, which narrow the entry
// form's PROJ and TASK popups). Three lists side by side: the clients on
// the left choose whose subsets the projects and tasks lists show and
// edit. Every change of a mark is written into the current client's
// subset at once; F2 saves the tables file, Esc reloads it.
//
// A subset is absent (everything may be booked), a list of code fields,
// or, only while the screen runs, empty (nothing marked): the tables keep
// empty and absent alike as an empty vector, so the emptied ones are
// remembered here and the screen is not left while one is.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "timecards/tables.h"

inline constexpr int kAssignRows = 16;      // visible rows of each list
inline constexpr int kAssignRowWidth = 19;  // characters of a row text

struct AssignState {
  std::int16_t client_highlight = 0;  // highlighted client, kept from one visit to the next
  int current_client = 0;             // the client whose subsets are shown; -1 without clients
  int current_list = kClientList;     // list the driver runs on (0 clients, 1 projects, 2 tasks)
  // [client][0 projects, 1 tasks]: the subset was emptied on this visit.
  std::array<std::array<bool, 2>, kListSlots> emptied{};
  std::vector<std::string> rows;  // row texts shared by the three lists
};
extern AssignState g_assign;

// Start values: highlight on the first client, no rows.
void reset_assign();

// Runs the screen until F2 (tables saved) or Esc (tables reloaded).
void assign_screen();

// Builds the rows of list: for the projects (1) or tasks (2) list the
// marks are first computed from the current client's subset (absent: all
// marked); the client list's ► marks the current client only.
void build_assign_rows(int list);

// Replaces the current client's project (1) or task (2) subset by the code
// fields of the marked items, in list order; nothing marked empties it.
void store_client_subset(int list);

// 1 when neither subset of the current client is empty; otherwise shows
// the message and gives 0.
int check_client_subsets();

// After codes changed: every client's existing subsets rewritten in the
// order of the current lists with the code fields of the current entries
// (a code no entry carries is dropped); absent subsets stay absent. The
// selection marks are left as they are.
void rebuild_client_subsets();
