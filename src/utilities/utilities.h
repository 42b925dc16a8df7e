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

#include "utilities/utility_state.h"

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
