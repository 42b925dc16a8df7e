// Runs one setup screen in the terminal, the way the SETUP MENU reaches it
// through its hooks, for the real-terminal test: the usual start-up in the
// current folder, the screen, then the orderly exit.
// Usage: setup_screens assign|names|sort
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "db/engine.h"
#include "platform/curses_terminal.h"
#include "screen/screen.h"
#include "screen/window.h"
#include "shell/help.h"
#include "shell/setup_hooks.h"
#include "shell/shell.h"

namespace {

// The fields of the setup menu's hooks record that the setup screens fill.
struct SetupMenuHooks {
  std::function<void()> assign_screen;
  std::function<void()> category_names_screen;
  std::function<int()> renumber_codes;
};

}  // namespace

int main(int argc, char** argv) {
  const std::string which = argc > 1 ? argv[1] : "";
  if (which != "assign" && which != "names" && which != "sort") {
    std::fprintf(stderr, "usage: setup_screens assign|names|sort\n");
    return 2;
  }
  if (!check_terminal_streams("setup_screens")) return 1;
  std::string error;
  std::unique_ptr<CursesTerminal> terminal = CursesTerminal::open(&error);
  if (!terminal) {
    std::fprintf(stderr, "setup_screens: %s\n", error.c_str());
    return 1;
  }
  set_terminal(terminal.get());
  reset_screen();
  g_window.error_code = [] { return static_cast<int>(g_engine.db_error); };
  g_shell.end_display = [t = terminal.get()] { t->close(); };
  g_screen.help_hook = [](std::string_view section) { show_help(section); };
  detect_video();
  start_up({});
  SetupMenuHooks hooks;
  connect_setup_hooks(hooks);
  if (which == "assign") hooks.assign_screen();
  if (which == "names") hooks.category_names_screen();
  if (which == "sort") hooks.renumber_codes();
  fatal_exit(0);
}
