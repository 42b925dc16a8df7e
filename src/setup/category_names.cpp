/*
 * Runs a form whose fields edit the category names directly in g_tables, so there is no copy to
 * restore on leaving. Drawing and field setup share one row table, and the key handlers' return
 * value decides whether the form goes on. Cleanup, prompt rebuilding and saving follow once it
 * ends.
 */
#include "setup/category_names.h"

#include "screen/field.h"
#include "screen/menu.h"
#include "screen/screen.h"
#include "screen/strings.h"
#include "screen/window.h"
#include "timecards/tables.h"

namespace {

constexpr std::uint8_t kBoxAttr = 0x17;
constexpr std::uint8_t kFieldAttr = 0x4F;
constexpr std::uint8_t kCommandAttr = 0x0F;
constexpr int kFieldRows[kListCount] = {8, 10, 12, 14};
// Lines up with the second rule on row 7: 19 + 11 dashes + 4 blanks = 34.
constexpr int kFieldColumn = 34;

const int kNameExits[] = {kKeyEnter, kKeyEsc,  kKeyHome, kKeyEnd, kKeyTab, kKeyShiftTab, kKeyPgUp, kKeyPgDn,
                          kKeyUp,    kKeyDown, kKeyF1,   kKeyF2,  -1};

void draw_names_screen() {
  draw_box(screen_pos(3, 14), 14, 40, kBoxAttr);
  put_text(screen_pos(4, 24), "HOURDESK CATEGORY NAMES", kBoxAttr);
  put_text(screen_pos(6, 19), "CATEGORY       TEXT TO BE USED   ", kBoxAttr);
  put_text(screen_pos(7, 19),
           "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4    "
           "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4",
           kBoxAttr);
  const char* labels[kListCount] = {"Category 1", "Category 2", "Category 3", "People"};
  for (int i = 0; i < kListCount; ++i) put_text(screen_pos(kFieldRows[i], 19), labels[i], kBoxAttr);
  put_text(screen_pos(17, 16), " Commands:   F1-Help   F2-Proceed     ", kCommandAttr);
}

int edit_name(std::string& text, std::uint8_t attr) { return edit_text(text, kCategoryFieldWidth, attr, kNameExits); }

// 0 keeps the form running, 1 from end_form ends it.
int keep_going(int) { return 0; }
int end_form(int) { return 1; }

}  // namespace

void category_names_screen() {
  FormField fields[kListCount + 1];
  for (int i = 0; i < kListCount; ++i) {
    FormField& f = fields[i];
    f.pos = screen_pos(kFieldRows[i], kFieldColumn);
    f.width = kCategoryFieldWidth;
    f.attr = kFieldAttr;
    f.text = &g_tables.category_names[static_cast<std::size_t>(i)];
    f.editor = edit_name;
  }
  // F2 and Esc share a handler; Esc drops only the edit in progress.
  const KeyHandler handlers[] = {{kKeyF1, keep_going}, {kKeyF2, end_form}, {kKeyEsc, end_form}, {0, {}}};
  run_form(draw_names_screen, nullptr, fields, handlers);
  // Trimming comes first so prompts and file get clean names: "  Customers" yields "@Customers",
  // and a lone blank becomes empty.
  for (std::string& name : g_tables.category_names) trim(name);
  make_category_prompts();
  save_tables();
}
