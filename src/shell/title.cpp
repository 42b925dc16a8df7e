// The title screen, which is also the main menu, and the main loop.
#include <array>
#include <cstdio>
#include <string>

#include "db/timecards/tc.h"
#include "platform/flags.h"
#include "reports/report_screen.h"
#include "screen/screen.h"
#include "screen/window.h"
#include "shell/help.h"
#include "shell/shell.h"
#include "timecards/person.h"
#include "timecards/view_window.h"
#include "utilities/utilities.h"

namespace {

constexpr int kFrameCol = 11;
constexpr int kBoxPos = screen_pos(8, 17);
constexpr int kBoxRows = 5;
constexpr int kBoxCols = 42;
constexpr int kMenuRow = 9;
constexpr int kMenuCol = 34;

constexpr std::array<const char*, 5> kMenuEntries = {"Timecards", "Reports", "Utilities", "Help", "Quit"};

// CP437: double and single frame lines and the medium shade.
const std::string kDouble(52, '\xCD');
const std::string kShade(52, '\xB1');

void draw_title_frame() {
  const std::string blank(57, ' ');
  put_text(screen_pos(2, kFrameCol), blank, kAttrTemplate);
  put_text(screen_pos(3, kFrameCol), blank, kAttrTemplate);
  put_text(screen_pos(4, kFrameCol), " \xD5" + kDouble + "\xB8  ", kAttrTemplate);
  for (int row = 5; row <= 16; ++row) put_text(screen_pos(row, kFrameCol), " \xB3" + kShade + "\xB3  ", kAttrTemplate);
  put_text(screen_pos(17, kFrameCol), " \xD4" + kDouble + "\xBE  ", kAttrTemplate);
  char version[64];
  std::snprintf(version, sizeof version, "%-57.57s", "  Version 2.6 for Linux terminals");
  put_text(screen_pos(18, kFrameCol), version, kAttrTemplate);
  put_text(screen_pos(19, kFrameCol), blank, kAttrTemplate);

  const std::string bar(20, '\xB1');
  put_text(screen_pos(2, kFrameCol), bar + " H O U R D E S K " + bar, kAttrBanner);
  put_text(screen_pos(3, kFrameCol), "              The Personal Timecard Manager              ", kAttrMessage);
}

void draw_menu_entries() {
  for (std::size_t i = 0; i < kMenuEntries.size(); ++i) {
    std::string_view entry = kMenuEntries[i];
    int pos = screen_pos(kMenuRow + static_cast<int>(i), kMenuCol);
    pos = put_text(pos, entry.substr(0, 1), kAttrBright);
    put_text(pos, entry.substr(1), kAttrNormal);
  }
}

// The first title screen signs on; without a sign-on step everyone is
// accepted.
int run_sign_on() {
  if (g_shell.sign_on) return g_shell.sign_on();
  g_flags.signed_on = 1;
  return 1;
}

// Main-menu actions that open other screens. Each is empty until its
// screen is built; the main menu is then simply drawn again.
// The view window, then one commit of whatever it left buffered (every
// save there already committed itself): everything written there is on disk
// when the main menu shows, and the files stay open with their caches. A
// failed commit puts the files back and opens them again; when that too
// fails, the files are opened as at start-up, which ends the program if
// they cannot be.
void open_timecards() {
  view_window(1);
  if (tc_commit_save() != DbStatus::Ok) {
    show_error("ERROR CLOSING TIMECARD FILES");
    wait_key();
  }
  bool open = g_tcdb.tc_table != nullptr && g_tcdb.tc_notes != nullptr;
  for (const IndexSlot& slot : g_tcdb.index_slots) open = open && slot.handle != nullptr;
  if (!open) static_cast<void>(tc_reopen_database());
}
// The report screens name people as they print them, which makes each
// the current person: the current person is put back afterwards.
void open_reports() {
  remember_person();
  run_reports();
  restore_person();
}
// The utility menus; the current person is selected again by ID afterwards,
// as the listings make others current.
void open_utilities() {
  remember_person();
  utilities_menu();
  restore_person();
  select_person_by_id(g_person.id);
}

}  // namespace

int title_screen() {
  // Enter typed ahead goes straight to the timecards, but only once
  // somebody has signed on; any other key typed ahead is dropped.
  if (key_waiting()) {
    int key = read_key();
    if (key == kKeyEnter && g_flags.signed_on) return kKeyEnter;
  }
  clear_screen();
  draw_title_frame();
  open_box(kBoxPos, kBoxRows, kBoxCols, kAttrBright);
  bool signing_on = !g_flags.signed_on;
  int signed_ok = signing_on ? run_sign_on() : 1;
  clear_area(0, 1, 80, kAttrNormal);
  draw_box(kBoxPos, kBoxRows, kBoxCols, kAttrBright);
  draw_menu_entries();
  if (signing_on && !signed_ok) fatal_exit(1);
  if (signing_on && g_shell.after_sign_on && g_shell.after_sign_on()) return title_screen();
  std::string category, name;
  if (g_shell.person_on_title && g_shell.person_on_title(category, name))
    put_text(screen_pos(16, 21), format_person_line(category, name), kAttrDateLine);
  return wait_key_with_date_at(screen_pos(6, 21));
}

bool main_menu_key(int key) {
  switch (key) {
    case kKeyEnter:
    case 'T': open_timecards(); return true;
    case kKeyEsc:
    case 'Q': return false;
    case 'H':
    case kKeyF1: help_main(); return true;
    case 'R': open_reports(); return true;
    case 'U': open_utilities(); return true;
    default: return true;  // any other key draws the menu again
  }
}

void run_main_menu() {
  for (;;) {
    int key = title_screen();
    if (key >= 'a' && key <= 'z') key -= 'a' - 'A';
    if (!main_menu_key(key)) return;
  }
}
