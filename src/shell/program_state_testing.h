// Test support: every subsystem's program-wide state put back as at
// program start, in one call. Only the top layer sees every subsystem, so
// this lives here; fixtures in lower folders reset their own and the lower
// layers' state through that layer's helper (reset_scratch_state and
// reset_card_screens of the timecard screens).
#pragma once

#include "commands/commands.h"
#include "dates/dates.h"
#include "db/engine.h"
#include "db/timecards/tc.h"
#include "platform/flags.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "reports/report_screen.h"
#include "screen/field.h"
#include "screen/menu.h"
#include "screen/screen.h"
#include "screen/window.h"
#include "server/server.h"
#include "setup/assign_screen.h"
#include "shell/shell.h"
#include "timecards/entry_form.h"
#include "timecards/notes.h"
#include "timecards/person.h"
#include "timecards/tables.h"
#include "timecards/timecard_hooks.h"
#include "timecards/timer.h"
#include "timecards/view_window.h"
#include "utilities/utility_state.h"

// Resets the named state of every layer, bottom first, with the timecard
// database's hooks connected as the program connects them. The terminal
// set_terminal gave stays, and so does a fixed clock.
inline void reset_program_state() {
  reset_flags();
  reset_settings();
  reset_paths();
  reset_today();
  reset_screen();
  reset_field_state();
  reset_window();
  reset_menu();
  reset_engine();
  reset_tc_database();
  connect_timecard_hooks();
  reset_timecard_stack();
  reset_tables();
  reset_person();
  reset_notes();
  reset_timer();
  reset_view();
  reset_entry_form();
  reset_report_screen();
  reset_utilities();
  reset_assign();
  reset_server();
  reset_commands();
  reset_shell();
}
