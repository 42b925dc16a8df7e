// Code sorting and renumbering: the three activity lists (clients,
// projects, tasks) sorted by their text, their codes renumbered 1, 2, 3 ...
// in the new order, and the new codes carried into every timecard, the
// client, project and task indexes and every client's subsets. The people
// list is not touched.
//
// Order of work, so that a failure or a crash never leaves the cards and
// the lists disagreeing: every record is read first; the changed records
// are rewritten (an erased card stays erased) and committed as one save
// together with the indexes whose codes changed, rebuilt from them; then
// the tables file is saved with the new lists. A failure before the tables
// file is saved puts the records and indexes back as they were, leaving
// the lists as they are in the file.
#pragma once

#include <array>
#include <string>
#include <vector>

inline constexpr int kMaxCode = 999;  // codes are 3 digits

// The new order and codes of the three activity lists.
struct RenumberPlan {
  // order[list][p]: the index, before sorting, of the entry that goes to
  // position p (list 0 clients, 1 projects, 2 tasks).
  std::array<std::vector<int>, 3> order;
  // new_code[list][c]: the new code of the entry whose code was c; -1 when
  // no entry carries c (such a code keeps its value).
  std::array<std::array<int, kMaxCode + 1>, 3> new_code;
  bool clients_in_sequence = true;  // the client codes were 1..n, each once
};

// Sorts the lists' entries by their text (bytes compared unsigned, so
// upper case comes before lower case) and works out the new codes. Changes
// nothing.
RenumberPlan plan_renumbering();

// The new code of a card's code in list (0-2); a code no entry carries
// keeps its value.
int renumbered_code(const RenumberPlan& plan, int list, int code);

// Rewrites the client, project and task fields of a 35-byte record text
// by the plan; true when any of them changed.
bool renumber_record(const RenumberPlan& plan, std::string& text);

// Puts the plan into the lists: the entries (and their marks and the
// clients' subsets) in the new order, every code renumbered, every subset
// node given its entry's new code and the subsets rebuilt in list order.
void apply_renumbering(const RenumberPlan& plan);

// The utility: asks first (Esc: 0, nothing changed). Client codes that are
// not 1..n end the program through the fatal-exit hook (status 1) before
// anything is written. Otherwise the result of saving the tables file, or
// 0 when the cards could not be read or rewritten (they stay as they were).
int renumber_codes();
