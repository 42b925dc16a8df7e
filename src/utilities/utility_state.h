// The program-wide state of the utilities: the hooks to the screens above
// them and the batch size of the batch writers.
#pragma once

#include <cstddef>
#include <functional>

// Screens above the utilities that the menus reach.
struct UtilityHooks {
  std::function<void(int list)> list_window;    // maintenance of code list 0-3
  std::function<void()> assign_screen;          // projects and tasks per client
  std::function<void()> category_names_screen;  // names of the four lists
  std::function<int()> renumber_codes;          // alphabetical sort and renumbering
  // The start-up sequence again after the interactive pack (configuration,
  // tables and database read anew; the next title screen signs on again).
  // Empty: only the timecard database is opened again.
  std::function<void()> restart;
};

// Cards per commit of the batch writers (import, unarchive, archive, export).
inline constexpr long kTransferBatch = 4000;

// Bytes of note text an export or archive reads ahead and keeps; the notes
// past them are read ahead again later, or one by one as they are written.
inline constexpr std::size_t kNotesAheadBudget = std::size_t{16} << 20;

struct UtilityState {
  UtilityHooks hooks;                                  // set by the shell at start-up
  long transfer_batch = kTransferBatch;                // cards per commit of the batch writers (tests make it small)
  std::size_t notes_ahead_budget = kNotesAheadBudget;  // note bytes a transfer reads ahead (tests make it small)
};
extern UtilityState g_utilities;

// Forgets the hooks (tests call it in SetUp).
void reset_utilities();
