/*
 * Draws boxed text menus from one static table and turns single upper-cased keys into calls.
 * utilities_menu records the current person, paints the general menu and loops on keys. The
 * submenus draw their box over it and repaint it before they return from their key loops, so the
 * outer loop never redraws. The disk and setup gates are tested once on entry, ahead of any
 * drawing, and a refusal leaves only a message.
 */
#include "utilities/utilities.h"

#include <array>
#include <string>
#include <vector>

#include "db/timecards/tc.h"
#include "screen/console.h"
#include "screen/screen.h"
#include "screen/window.h"
#include "timecards/person.h"
#include "timecards/tables.h"
#include "timecards/timer.h"
#include "utilities/disk_operation.h"
#include "utilities/dump.h"
#include "utilities/info.h"
#include "utilities/pack.h"
#include "utilities/prompts.h"

namespace {

constexpr int kMenuCols = 57;
constexpr std::uint8_t kMenuBackground = 0x17;
constexpr std::uint8_t kFrameAttr = 15;
// Shares background nibble 1 with kMenuBackground: the lower half of each 0xDF half block shows
// the background colour, so the bottom shadow blends into the blanked screen.
constexpr std::uint8_t kShadowAttr = 0x13;

// A rule of 54 double lines (CP437 0xCD).
const std::string kRule(54, '\xCD');

// draw_utility_menu relies on the order of lines: entry 0 is the title, drawn all bright, and
// entry 1 the rule, drawn in one piece. rows must be at least lines.size(), or text runs over the
// bottom frame; the setup menu fills its 19 rows exactly.
struct UtilityMenu {
  int position;                    // top left corner of the box
  int rows;                        // interior lines
  std::vector<std::string> lines;  // title, rule, choices; " " separates groups
};

// Indexed by UtilityMenuId, so the order of the entries must match that enum. Built on the first
// call and kept from then on.
const std::array<UtilityMenu, 4>& menus() {
  static const std::array<UtilityMenu, 4> table = {{
      {screen_pos(2, 3),
       12,
       {"                 GENERAL UTILITIES MENU", kRule, "INFO      - Status information on Timecard databases", " ",
        "DISK      - Export & Import, Archive & Unarchive,", "            Backup & Restore timecards to disk", " ",
        "SETUP     - Update Activity Code Tables, Change User", "            Passwords", " ",
        "QUIT      - Return to previous screen"}},
      {screen_pos(5, 13),
       10,
       {"                      INFO MENU", kRule, "DUMP   -  List timecards to screen, printer, disk", " ",
        "FILES  -  Show sizes, dates of all system files", " ", "PEOPLE -  Show card-count for each person on file",
        " ", "QUIT   -  Return to previous screen"}},
      {screen_pos(5, 13),
       15,
       {"                 DISK OPERATIONS MENU", kRule, "PACK      - Remove 'erased' timecards and reindex", " ",
        "BACKUP    - Copy all system files TO a backup disk", "RESTORE   - Copy all system files FROM a backup disk",
        " ", "EXPORT    - Copy timecards TO a transfer disk", "IMPORT    - Copy timecards FROM a transfer disk", " ",
        "ARCHIVE   - Move timecards TO an archive disk", "UNARCHIVE - Move timecards FROM an archive disk", " ",
        "QUIT      - Return to previous screen"}},
      {screen_pos(2, 13),
       19,
       {"                     SETUP MENU", kRule, "Assign   - Define Activity subset for %0", " ",
        "Name     - Name the Activity Lists", " ", "Password - Password security is currently ", " ",
        "Sort     - Sort the Activity Lists alphabetically", " ", "1        - Update %0 list", " ",
        "2        - Update %1 list", " ", "3        - Update %2 list", " ",
        "4        - Update %3 list (names and passwords)", " ", "QUIT     - Return to previous screen"}},
  }};
  return table;
}

// A setup line with its "%n" replaced by category name n (names may hold
// any characters, so they are not passed through a format).
std::string with_category(const std::string& line) {
  // Only the first '%' is replaced, and its number is a single digit: "Update %3 list" becomes
  // "Update ", category_name(3), " list". The inserted name is not scanned again, so a '%' inside
  // it stays as it is.
  std::size_t at = line.find('%');
  if (at == std::string::npos || at + 1 >= line.size()) return line;
  int list = line[at + 1] - '0';
  return line.substr(0, at) + category_name(list) + line.substr(at + 2);
}

// Text room of a menu line: from three columns right of the corner to the
// last interior column, so long category names never reach the frame.
constexpr std::size_t kMenuLineRoom = kMenuCols - 2;

// The password-state cell of the setup menu: after the Password line.
constexpr int kPasswordStatePos = screen_pos(9, 58);

// "ON " carries a trailing blank so that it covers all three cells of an earlier "OFF".
void show_password_state() { put_text(kPasswordStatePos, g_tables.passwords_on ? "ON " : "OFF", kAttrMessage); }

// Changes only a to z; other codes, Esc among them, pass through and still match their case
// labels.
int upper(int key) { return key >= 'a' && key <= 'z' ? key - ('a' - 'A') : key; }

// Waits for the next menu key after dropping what was typed ahead.
int next_key() {
  flush_keyboard();
  return upper(wait_key());
}

void bell() { console_write("\a"); }

// The person current when the utilities were entered: the listings make
// others current, and the dump shows a user without administrator rights
// only this person's cards.
int s_entry_person = 0;

// Runs a setup hook, or rings the bell when the screen is not there.
template <class Hook>
void run_setup_hook(const Hook& hook) {
  if (hook)
    hook();
  else
    bell();
}

}  // namespace

void draw_shadow_box(int pos, int rows, int cols, std::uint8_t frame_attr, std::uint8_t shadow_attr) {
  draw_frame(pos, rows, cols, frame_attr, ' ', 1);
  // Positions are byte offsets, two bytes a cell and 160 a row: 326 is row 2, column 3. With 57
  // columns the right frame then stands at column 61 and the shadow at 62.
  const int row = pos / 160, col = (pos % 160) / 2;
  for (int r = 1; r <= rows + 1; ++r) put_char(screen_pos(row + r, col + cols + 2), 0xDB, shadow_attr);
  put_text(screen_pos(row + rows + 2, col + 2), std::string(static_cast<std::size_t>(cols + 1), '\xDF'), shadow_attr);
}

void draw_utility_menu(int n) {
  // Must come before the table lookup, which has no range check of its own.
  if (n < 0 || n > 3) return;
  const UtilityMenu& menu = menus()[static_cast<std::size_t>(n)];
  hide_cursor();
  if (n == kMenuGeneral) clear_area(0, 25, 80, kMenuBackground);
  std::string title = "    UTILITY SCREEN";
  title.resize(79, ' ');
  put_text(0, title, kMenuBackground);
  // Comes after the title, whose 79 padded cells would overwrite columns 27 and 71.
  show_today_line(screen_pos(0, 27), screen_pos(0, 71));
  draw_shadow_box(menu.position, menu.rows, kMenuCols, kFrameAttr, kShadowAttr);
  for (std::size_t i = 0; i < menu.lines.size(); ++i) {
    const int pos = menu.position + 160 * static_cast<int>(i + 1) + 6;
    std::string line = n == kMenuSetup ? with_category(menu.lines[i]) : menu.lines[i];
    // Cut after the name is filled in, since only then is the length known: the 38 characters of
    // the Assign line plus an 18-letter name make 56, and the last letter goes.
    if (line.size() > kMenuLineRoom) line.resize(kMenuLineRoom);
    if (i == 1) {
      put_text(pos, line, kAttrNormal);
      continue;
    }
    put_text(pos, line.substr(0, 1), kAttrBright);
    // substr(1) throws on an empty string, which is why separator lines in the table hold one
    // blank.
    put_text(pos + 2, line.substr(1), i == 0 ? kAttrBright : kAttrNormal);
  }
}

void utilities_menu() {
  s_entry_person = g_person.id;
  clear_screen();
  draw_utility_menu(kMenuGeneral);
  for (;;) {
    switch (next_key()) {
      case 'I': info_menu(); break;
      case 'D': disk_menu(); break;
      case 'S': setup_menu(); break;
      case 'Q':
      case kKeyEsc: return;
      default: bell(); break;
    }
  }
}

void info_menu() {
  for (;;) {
    draw_utility_menu(kMenuInfo);
    int key = next_key();
    switch (key) {
      case 'D':
        dump_listing();
        press_any_key();
        break;
      case 'F':
        info_report(kInfoFiles);
        press_any_key();
        break;
      case 'P':
        info_report(kInfoPeople);
        press_any_key();
        break;
      case 'Q':
      case kKeyEsc: break;
      default: bell(); break;
    }
    // Runs after each choice, so a DUMP picked after PEOPLE starts from the person who entered. An
    // id of 0 means nobody to go back to.
    if (s_entry_person > 0) select_person_by_id(s_entry_person);
    draw_utility_menu(kMenuGeneral);
    if (key == 'Q' || key == kKeyEsc) return;
  }
}

void disk_menu() {
  if (g_tcdb.read_only) {
    show_message(kTcReadOnlyMessage);
    return;
  }
  if (timer_running()) {
    show_message("  Can't run DISK Utilities while a timer is active.  Please turn timer off first.");
    return;
  }
  for (;;) {
    draw_utility_menu(kMenuDisk);
    int key = next_key();
    switch (key) {
      case 'P':
        static_cast<void>(pack_database(true));
        // Whatever pack_database returned, the database is opened again before the next choice, by
        // the restart hook if set, else directly.
        if (g_utilities.hooks.restart)
          g_utilities.hooks.restart();
        else
          static_cast<void>(tc_reopen_after_pack());
        press_any_key();
        break;
      case 'B': run_disk_operation(kDiskBackup); break;
      case 'R': run_disk_operation(kDiskRestore); break;
      case 'E': run_disk_operation(kDiskExport); break;
      case 'I': run_disk_operation(kDiskImport); break;
      case 'A': run_disk_operation(kDiskArchive); break;
      case 'U': run_disk_operation(kDiskUnarchive); break;
      case 'Q':
      case kKeyEsc: break;
      default: bell(); break;
    }
    draw_utility_menu(kMenuGeneral);
    if (key == 'Q' || key == kKeyEsc) return;
  }
}

void setup_menu() {
  // The lists of a pulled folder are the merged lists of the cards in it.
  if (g_tcdb.read_only) {
    show_message(kTcReadOnlyMessage);
    return;
  }
  if (!may_change_setup()) {
    show_message(" Only the designated Administrator may change the system Setup.");
    return;
  }
  int key = 0;
  for (;;) {
    // After P the box is still intact, so only the state cell is rewritten. Any other redraw
    // blanks that cell, hence the call that follows on each pass.
    if (key != 'P') draw_utility_menu(kMenuSetup);
    show_password_state();
    key = next_key();
    switch (key) {
      case '1':
      case '2':
      case '3':
      case '4':
        // Keys '1' to '4' become lists 0 to 3, the same numbers as %0 to %3 in the menu lines.
        if (g_utilities.hooks.list_window)
          g_utilities.hooks.list_window(key - '1');
        else
          bell();
        break;
      case 'A': run_setup_hook(g_utilities.hooks.assign_screen); break;
      case 'N': run_setup_hook(g_utilities.hooks.category_names_screen); break;
      case 'S': run_setup_hook(g_utilities.hooks.renumber_codes); break;
      case 'P':
        // Takes effect and is saved at once, not on leaving the menu; any nonzero value turns to
        // 0.
        g_tables.passwords_on = g_tables.passwords_on ? 0 : 1;
        show_password_state();
        static_cast<void>(save_tables());
        break;
      case 'Q':
      case kKeyEsc: break;
      default: bell(); break;
    }
    // For A and S the next pass draws the setup box over the fresh general menu, even when the
    // hook was empty and only the bell rang.
    if (key == 'A' || key == 'S' || key == 'Q' || key == kKeyEsc) draw_utility_menu(kMenuGeneral);
    if (key == 'Q' || key == kKeyEsc) return;
  }
}
