/*
 * Forwards the store's hooks to the screen layer through lambdas that capture nothing. They
 * overwrite fields of g_tcdb, so resetting that state calls for connecting again.
 */
#include "timecards/timecard_hooks.h"

#include <string_view>

#include "db/timecards/tc.h"
#include "screen/console.h"
#include "screen/screen.h"
#include "screen/window.h"

void connect_timecard_hooks() {
  TcHooks& hooks = g_tcdb.hooks;
  hooks.print = [](std::string_view text) { console_write(text); };
  hooks.ask_yes_no = [] { return ask_yes_no(); };
  hooks.show_error = [](std::string_view text) { show_error(text); };
  hooks.wait_key = [] { return read_key(); };
  hooks.clear_screen = [] { clear_screen(); };
  hooks.bell = [] { ring_bell(); };
}
