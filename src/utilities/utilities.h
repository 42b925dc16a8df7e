// The UTILITY SCREEN: the GENERAL UTILITIES MENU and its INFO, DISK
// OPERATIONS and SETUP menus, each a shadowed box of lines with a hot
// letter at the start of each choice. The menus do nothing themselves:
// each choice calls the listing, disk operation or setup screen that does
// the work. Two gates: the disk operations refuse to run while the timer
// runs, and with password security on only the administrator reaches the
// setup menu.
//
// The setup screens sit above this layer: the menu reaches them through
// g_utilities.hooks, which the shell sets. A choice whose hook is empty
// rings the bell.
#pragma once

#include <cstdint>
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

struct UtilityState {
  UtilityHooks hooks;                    // set by the shell at start-up
  long transfer_batch = kTransferBatch;  // cards per commit of the batch writers (tests make it small)
};
extern UtilityState g_utilities;

// Forgets the hooks (tests call it in SetUp).
void reset_utilities();

// Menu numbers of draw_utility_menu.
enum UtilityMenuId : int { kMenuGeneral = 0, kMenuInfo = 1, kMenuDisk = 2, kMenuSetup = 3 };

// The GENERAL UTILITIES MENU: returns on Q or Esc.
void utilities_menu();
void info_menu();
void disk_menu();
void setup_menu();

// Paints menu n; menu 0 first blanks the whole screen.
void draw_utility_menu(int n);

// A frame of rows x cols blank interior cells at pos in frame_attr with a
// drop shadow in shadow_attr: a column of 0xDB two to the right of the
// frame and a row of 0xDF under it, shifted two columns right.
void draw_shadow_box(int pos, int rows, int cols, std::uint8_t frame_attr, std::uint8_t shadow_attr);

// "\n\nPress any key to continue..." on the console, then one key: 0 when
// it was Esc, else 1.
int press_any_key();

// The console's "Press 'ESC' to stop now, any other key to <what>... "
// question after the waiting keys are dropped: false on Esc.
bool ask_to_go_on(const char* what);
