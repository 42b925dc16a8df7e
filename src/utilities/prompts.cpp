#include "utilities/prompts.h"

#include "platform/keycodes.h"
#include "screen/console.h"
#include "screen/screen.h"

// Both key waits show the cursor after their prompt: the menus before
// them hide it.
int press_any_key() {
  console_write("\n\nPress any key to continue...");
  show_cursor();
  return read_key() == kKeyEsc ? 0 : 1;
}

bool ask_to_go_on(const char* what) {
  console_printf("Press 'ESC' to stop now, any other key to %s... ", what);
  show_cursor();
  flush_keyboard();
  return read_key() != kKeyEsc;
}
