// The SELECT SCREEN: the four code lists side by side, each item marked
// selected (0x10) or not.
#include <array>
#include <string>
#include <vector>

#include "reports/report_screen.h"
#include "reports/report_selection.h"
#include "screen/menu.h"
#include "screen/screen.h"
#include "screen/strings.h"
#include "screen/window.h"
#include "timecards/tables.h"

namespace {

constexpr int kListRows = 16;
constexpr char kMarker = '\x10';

// Screen order of the lists: people, clients, projects, tasks.
struct ListView {
  int list;
  int col;
  int width;
};
// Each list starts at the previous column plus its width plus 2 for the frame: 1 + 14 + 2 = 17, 17
// + 19 + 2 = 38, 38 + 19 + 2 = 59.
constexpr std::array<ListView, 4> kViews = {
    {{kEmployeeList, 1, 14}, {kClientList, 17, 19}, {kProjectList, 38, 19}, {kTaskList, 59, 19}}};

const ListView& view_of(int list) {
  for (const ListView& v : kViews)
    if (v.list == list) return v;
  return kViews[0];
}

// Shared by all four lists and holding one at a time: build_rows must run for a list before
// describe or the popup uses it.
std::vector<std::string> g_rows;  // the row texts of the list being built

// Gives a reference into the shared tables, so assigning to it changes the selection at once. The
// index is not checked here.
std::int16_t& mark(int list, int index) {
  return g_tables.lists[static_cast<std::size_t>(list)].marks[static_cast<std::size_t>(index)];
}

void build_rows(int list) {
  if (list == kEmployeeList) apply_people_restriction();
  const ListView& v = view_of(list);
  const int count = list_count(list);
  g_rows.assign(static_cast<std::size_t>(count), std::string());
  for (int i = 0; i < count; ++i) {
    const std::string& entry = g_tables.lists[static_cast<std::size_t>(list)].entries[static_cast<std::size_t>(i)];
    std::string row;
    row += mark(list, i) ? kMarker : ' ';
    row += ' ';
    // The first three characters of an entry are not shown; an entry no longer than that leaves a
    // row with only its marker.
    if (entry.size() > 3) row += entry.substr(3);
    pad_spaces(row, v.width);
    g_rows[static_cast<std::size_t>(i)] = row;
  }
}

PopupList describe(int list, bool active) {
  const ListView& v = view_of(list);
  PopupList d;
  d.items = g_rows;
  d.title = category_name(list).substr(0, static_cast<std::size_t>(v.width));
  d.pos = screen_pos(2, v.col);
  d.rows = kListRows;
  d.columns = 1;
  d.frame_attr = active ? 0x0F : kAttrTemplate;
  d.title_attr = kAttrTemplate;
  d.current_attr = active ? 0x4F : kAttrTemplate;
  d.item_attr = active ? kAttrNormal : kAttrTemplate;
  return d;
}

// Draws a list's box, title and rows; the highlight of an active list on
// its remembered item.
void draw_list(int list, bool active) {
  build_rows(list);
  PopupList d = describe(list, active);
  const ListView& v = view_of(list);
  draw_titled_box(d.pos, kListRows, v.width, d.title, d.frame_attr, d.title_attr);
  for (int r = 0; r < kListRows; ++r) blank_field(screen_pos(5 + r, v.col + 1), v.width, d.item_attr);
  // A copy, so drawing cannot move the remembered highlight.
  int index = g_report_screen.list_highlight[static_cast<std::size_t>(list)];
  if (!g_rows.empty()) (void)popup_list(d, index, nullptr, kPopupDrawOnly | kPopupNoSave | kPopupNoBox);
}

void draw_select_screen() {
  clear_screen_attr(kAttrTemplate);
  put_text(screen_pos(0, 2), "SELECT SCREEN       Use \x18 or \x19 to scroll a list; use \x1B or \x1A to switch lists",
           kAttrTemplate);
  put_text(screen_pos(1, 2), "                    Press the SPACEBAR to Select/UnSelect an item", kAttrTemplate);
  int pos = put_text(screen_pos(22, 1), "  Commands: ", kAttrBright);
  for (std::string_view c : {"F1-Help  ", "F2-Proceed  ", "F3-Select all  ", "F4-UnSelect all    ", "ESC-Cancel "}) {
    // The dash goes with the second part: "F1" is bright, "-Help  " normal. pos carries the end of
    // each piece to the next.
    const std::size_t dash = c.find('-');
    pos = put_text(pos, c.substr(0, dash), kAttrBright);
    pos = put_text(pos, c.substr(dash), kAttrNormal);
  }
  for (const ListView& v : kViews) draw_list(v.list, false);
}

// Lists in the order of the arrows: clients, projects, tasks, people.
int neighbour(int list, int step) {
  static constexpr int kOrder[4] = {kClientList, kProjectList, kTaskList, kEmployeeList};
  int at = 0;
  while (kOrder[at] != list) ++at;
  // Adding 4 keeps the remainder from going negative: from clients (0) one step left gives (0 - 1
  // + 4) % 4 = 3, people. The list must be one of the four in kOrder, as the search above has no
  // other end.
  return kOrder[(at + step + 4) % 4];
}

}  // namespace

// Returns 0 when the user may proceed, and 1, after showing the message, when some list has
// nothing selected.
int check_each_list_selected() {
  if (first_list_without_selection(report_selection_from_marks()) < 0) return 0;
  show_message("   EACH LIST MUST HAVE AT LEAST 1 ITEM SELECTED BEFORE YOU CAN PROCEED");
  return 1;
}

// The marks are changed directly in g_tables while the user works. Their copy is taken before the
// first draw and put back only on cancel; the remembered highlights are not restored.
void selection_screen() {
  hide_cursor();
  std::array<CodeList, kListCount> saved;
  for (int list = 0; list < kListCount; ++list)
    saved[static_cast<std::size_t>(list)].marks = g_tables.lists[static_cast<std::size_t>(list)].marks;
  draw_select_screen();

  enum class Outcome { Running, Finished, Cancelled };
  Outcome outcome = Outcome::Running;
  int list = kEmployeeList;
  draw_list(list, true);
  while (outcome == Outcome::Running) {
    // The previous pass may have switched lists, so the rows are built again before describe reads
    // them.
    build_rows(list);
    const KeyHandler handlers[] = {
        {kKeyF1,
         [](int) {
           if (g_screen.help_hook) g_screen.help_hook("SEL");
           return 0;
         }},
        {kKeyF2,
         [&outcome](int) {
           if (check_each_list_selected()) return 0;
           outcome = Outcome::Finished;
           return 1;
         }},
        {kKeyF3,
         [&list](int) {
           mark_whole_list(list, true);
           build_rows(list);
           return 0;
         }},
        {kKeyF4,
         [&list](int) {
           mark_whole_list(list, false);
           build_rows(list);
           return 0;
         }},
        {' ',
         [&list](int current) {
           // The index is checked because an empty list sends its keys here with -1. Returning the
           // Down key after the toggle lets the user mark several items in a row by pressing the
           // spacebar repeatedly.
           if (current >= 0 && current < list_count(list)) mark(list, current) = mark(list, current) ? 0 : 1;
           build_rows(list);
           return static_cast<int>(kKeyDown);
         }},
    };
    PopupList d = describe(list, true);
    d.key_handlers = handlers;
    int& highlight = g_report_screen.list_highlight[static_cast<std::size_t>(list)];
    int index = highlight;
    // With no rows there is nothing for the popup to move through, so one key is read and sent
    // straight to the same handlers. F2 and the arrows thus still work on an empty list.
    const int key = g_rows.empty()
                        ? dispatch_key(read_key(), handlers, -1)
                        : popup_list(d, index, nullptr, kPopupChoose | kPopupSideKeys | kPopupNoSave | kPopupNoBox);
    // Only Enter and Tab store the position. Leaving with Left or Right keeps the older one, which
    // the redraw then highlights.
    if (key == kKeyEnter || key == kKeyTab) highlight = index;
    // Tested before the key codes, so that the value returned by the F2 handler is not taken for a
    // key.
    if (outcome != Outcome::Running) break;
    if (key == -1 || key == -2 || key == kKeyEsc) {
      outcome = Outcome::Cancelled;
    } else if (key == kKeyLeft || key == kKeyRight) {
      // The old list is redrawn in its inactive colours first; drawing the new one last also
      // leaves its rows in g_rows.
      draw_list(list, false);
      list = neighbour(list, key == kKeyLeft ? -1 : 1);
      draw_list(list, true);
    }
  }
  if (outcome == Outcome::Cancelled)
    for (int l = 0; l < kListCount; ++l)
      g_tables.lists[static_cast<std::size_t>(l)].marks = saved[static_cast<std::size_t>(l)].marks;
  show_cursor();
}
