// Test support shared by the people and view fixtures: a scratch folder
// serving as the DATA and SYSTEM folders, the program-wide state of the
// layers below the timecard screens reset around a memory terminal, cards
// written through the timecard layer, files read back. Header-only; no
// test framework inside (the benchmarks use it too).
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "db/engine.h"
#include "db/timecards/tc.h"
#include "db/timecards/tc_testing.h"
#include "platform/clock.h"
#include "platform/flags.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/temp_dir_testing.h"
#include "screen/field.h"
#include "screen/memory_terminal_testing.h"
#include "screen/menu.h"
#include "screen/screen.h"
#include "screen/window.h"
#include "timecards/person.h"
#include "timecards/tables.h"
#include "timecards/timecard_hooks.h"

// Makes /tmp/hd_<tag>_XXXXXX; its path, or "" when it cannot be made.
inline std::string make_scratch_dir(const std::string& tag) { return make_temp_dir("hd_" + tag + "_"); }

// Every program-wide state of the screen, engine, timecard database,
// tables, settings and people reset; term as the terminal, dir as the DATA
// and SYSTEM folders, the clock fixed at Sunday 12/20/26 09:30.
inline void reset_scratch_state(MemoryTerminal& term, const std::string& dir) {
  reset_screen();
  set_terminal(&term);
  reset_field_state();
  reset_window();
  reset_menu();
  reset_engine();
  reset_tc_database();
  connect_timecard_hooks();
  reset_timecard_stack();
  reset_tables();
  reset_flags();
  reset_settings();
  reset_paths();
  reset_person();
  g_settings.data_dir = dir + "/";
  g_settings.system_dir = dir + "/";
  clock_fix_local(2026, 12, 20, 9, 30, 0);
}

// Closes the database if open, lets go of the terminal and the clock and
// removes the scratch folder.
inline void release_scratch_state(const std::string& dir) {
  if (g_tcdb.tc_table) (void)tc_close_database();
  set_terminal(nullptr);
  clock_release();
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

// The code of a list entry: the number right-aligned in 3 characters.
inline std::string list_code(int number) {
  char code[16];
  std::snprintf(code, sizeof code, "%3d", number);
  return code;
}
