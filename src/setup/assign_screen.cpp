#include "setup/assign_screen.h"

#include <algorithm>
#include <memory>

#include "platform/keycodes.h"
#include "platform/paths.h"
#include "screen/menu.h"
#include "screen/screen.h"
#include "screen/strings.h"
#include "screen/window.h"

AssignState g_assign;

namespace {

constexpr char kMarkChar = 0x10;  // ►
constexpr const char* kNoItemMessage = "   EACH LIST MUST HAVE AT LEAST 1 ITEM SELECTED BEFORE YOU CAN PROCEED";
constexpr std::array<int, 3> kListColumns = {4, 30, 54};

// The colours of a list: frame, title, highlighted item, other items.
struct ListColours {
  std::uint8_t frame, title, current, item;
};
constexpr ListColours kActive = {kAttrBright, kAttrTemplate, kAttrMessage, kAttrNormal};
constexpr ListColours kInactive = {kAttrTemplate, kAttrTemplate, kAttrTemplate, kAttrTemplate};

enum class Outcome { Running, Finished, Cancelled };
Outcome g_outcome = Outcome::Running;

// The decimal value of a code field ("  7" and "7" are 7).
int code_number(std::string_view field) {
  std::size_t i = 0;
  while (i < field.size() && field[i] == ' ') ++i;
  int value = 0;
  for (; i < field.size() && field[i] >= '0' && field[i] <= '9' && value < 100000; ++i)
    value = value * 10 + (field[i] - '0');
  return value;
}

CodeList& code_list(int list) { return g_tables.lists[static_cast<std::size_t>(list)]; }

std::vector<std::string>& subset_of(int client, int list) {
  ClientSubsets& s = g_tables.subsets[static_cast<std::size_t>(client)];
  return list == kProjectList ? s.projects : s.tasks;
}

bool& emptied_flag(int client, int list) {
  return g_assign.emptied[static_cast<std::size_t>(client)][list == kProjectList ? 0 : 1];
}

bool valid_client(int client) { return client >= 0 && client < list_count(kClientList); }

// Whether item index of list (projects or tasks) belongs to the client's
// subset: always when the subset is absent, never when it was emptied.
bool in_subset(int client, int list, int index) {
  if (!valid_client(client)) return true;
  if (emptied_flag(client, list)) return false;
  const std::vector<std::string>& subset = subset_of(client, list);
  if (subset.empty()) return true;
  int code = index + 1;
  code_text(list, index, &code);
  return std::any_of(subset.begin(), subset.end(),
                     [code](const std::string& node) { return code_number(node) == code; });
}

// Fills marks[0..count-1] of list from the client's subset.
void marks_from_subset(int client, int list, std::int16_t* marks) {
  const int count = list_count(list);
  for (int i = 0; i < count; ++i) marks[i] = in_subset(client, list, i) ? 1 : 0;
}

// The client's subset of list becomes the code fields of the marked items.
void store_subset(int client, int list, const std::int16_t* marks) {
  if (!valid_client(client)) return;
  const int count = list_count(list);
  std::vector<std::string> subset;
  for (int i = 0; i < count; ++i)
    if (marks[i] == 1) subset.push_back(code_list(list).entries[static_cast<std::size_t>(i)].substr(0, 3));
  emptied_flag(client, list) = subset.empty() && count > 0;
  subset_of(client, list) = std::move(subset);
}

void ensure_rows() {
  if (g_assign.rows.size() < static_cast<std::size_t>(kListSlots) + 1)
    g_assign.rows.assign(static_cast<std::size_t>(kListSlots) + 1, std::string());
}

// ---- drawing -------------------------------------------------------------

int list_pos(int list) { return screen_pos(2, kListColumns[static_cast<std::size_t>(list)]); }

// The interior width of a list's box: what the list driver makes of the
// title and the rows.
int list_width(int list) {
  int width = static_cast<int>(category_name(list).size());
  if (list_count(list) > 0) width = std::max(width, kAssignRowWidth);
  return width;
}

std::string shown_part(const std::string& row) { return row.substr(0, row.find('@')); }

// Draws a list from the shared rows, its box and title included, from its
// first row, with highlight (-1 none) in the colours' highlight attribute.
void draw_list(int list, const ListColours& colours, int highlight) {
  const int pos = list_pos(list);
  const int width = list_width(list);
  draw_titled_box(pos, kAssignRows, width, category_name(list), colours.frame, colours.title);
  const int count = list_count(list);
  for (int k = 0; k < kAssignRows; ++k) {
    std::string text;
    if (k < count) text = shown_part(g_assign.rows[static_cast<std::size_t>(k)]);
    pad_spaces(text, width);
    put_text(pos + (3 + k) * 160 + 2, text, k == highlight && k < count ? colours.current : colours.item);
  }
}

// Rebuilds and redraws the projects and tasks lists (inactive) for the
// current client, then leaves the client rows in the shared array.
void show_client_subsets() {
  for (int list : {kProjectList, kTaskList}) {
    build_assign_rows(list);
    draw_list(list, kInactive, -1);
  }
  build_assign_rows(kClientList);
}

void draw_command_part(int& pos, std::string_view part) {
  std::size_t dash = part.find('-');
  pos = put_text(pos, part.substr(0, dash), kAttrBright);
  if (dash != std::string_view::npos) pos = put_text(pos, part.substr(dash), kAttrNormal);
}

void draw_screen() {
  clear_screen_attr(kAttrTemplate);
  put_text(screen_pos(0, 2), "ASSIGN SCREEN 1.0   Use \x18 or \x19 to scroll a list; use \x1B or \x1A to switch lists",
           kAttrTemplate);
  put_text(screen_pos(1, 2), "                    Press the SPACEBAR to Select/UnSelect an item", kAttrTemplate);
  int pos = put_text(screen_pos(22, 1), "  Commands:  ", kAttrBright);
  for (std::string_view part : {"F1-Help  ", "F2-Proceed  ", "F3-Select all  ", "F4-UnSelect all    ", "ESC-Cancel "})
    draw_command_part(pos, part);
  for (int list : {kClientList, kProjectList, kTaskList}) {
    build_assign_rows(list);
    draw_list(list, kInactive, -1);
  }
  build_assign_rows(kClientList);
  draw_list(kClientList, kActive, g_assign.client_highlight);
}

// ---- key handlers ----------------------------------------------------------

int help_key(int) {
  if (g_screen.help_hook) g_screen.help_hook("ASS");
  return 0;
}

int cancel_key(int) {
  g_outcome = Outcome::Cancelled;
  return 1;
}

int client_finish_key(int) {
  if (!check_client_subsets()) return 0;
  g_outcome = Outcome::Finished;
  return 1;
}

// Up and Down on the client list: the client the highlight moves to
// becomes current at once, and the other lists show its subsets.
int client_move_key(int current, int step, int key) {
  const int target = current + step;
  if (target >= 0 && target < list_count(kClientList)) {
    g_assign.current_client = target;
    show_client_subsets();
  }
  return key;
}
int client_down_key(int current) { return client_move_key(current, 1, kKeyDown); }
int client_up_key(int current) { return client_move_key(current, -1, kKeyUp); }

int item_finish_key(int) {
  if (!check_client_subsets()) return 0;
  store_client_subset(g_assign.current_list);
  g_outcome = Outcome::Finished;
  return 1;
}

// F3 and F4: every item of the list marked or unmarked.
int mark_all(int value) {
  const int list = g_assign.current_list;
  const int count = list_count(list);
  if (count == 0) return 0;
  std::fill_n(code_list(list).marks.begin(), count, static_cast<std::int16_t>(value));
  store_client_subset(list);
  build_assign_rows(list);
  return 0;
}
int select_all_key(int) { return mark_all(1); }
int unselect_all_key(int) { return mark_all(0); }

int toggle_key(int current) {
  const int list = g_assign.current_list;
  if (current < 0 || current >= list_count(list)) return 0;
  std::int16_t& mark = code_list(list).marks[static_cast<std::size_t>(current)];
  mark = mark == 1 ? 0 : 1;
  store_client_subset(list);
  build_assign_rows(list);
  return kKeyDown;
}

// Enter moves down the list, but not while the client has an empty subset:
// the user is to mark an item first.
int item_enter_key(int) { return check_client_subsets() ? kKeyEnter : 0; }

const KeyHandler kClientKeys[] = {
    {kKeyF1, help_key},          {kKeyF2, client_finish_key}, {kKeyEsc, cancel_key},
    {kKeyDown, client_down_key}, {kKeyUp, client_up_key},     {0, {}},
};
const KeyHandler kItemKeys[] = {
    {kKeyF1, help_key},    {kKeyF2, item_finish_key}, {kKeyF3, select_all_key},    {kKeyF4, unselect_all_key},
    {kKeyEsc, cancel_key}, {' ', toggle_key},         {kKeyEnter, item_enter_key}, {0, {}},
};

// Runs the list driver once on the current list; the key that ended it.
int run_driver() {
  const int list = g_assign.current_list;
  PopupList desc;
  desc.items = g_assign.rows;
  desc.title = category_name(list);
  desc.pos = list_pos(list);
  desc.rows = kAssignRows;
  desc.columns = 1;
  desc.frame_attr = kActive.frame;
  desc.title_attr = kActive.title;
  desc.current_attr = kActive.current;
  desc.item_attr = kActive.item;
  int flags = kPopupSideKeys | kPopupNoSave | kPopupNoBox;
  if (list == kClientList) {
    desc.key_handlers = kClientKeys;
    flags |= kPopupChoose | kPopupStoreIndex;
    int index = g_assign.client_highlight;
    const int key = popup_list(desc, index, nullptr, flags);
    g_assign.client_highlight = static_cast<std::int16_t>(index);
    return key;
  }
  desc.key_handlers = kItemKeys;
  int index = 0;
  return popup_list(desc, index, nullptr, flags);
}

void switch_list(int step) {
  if (!check_client_subsets()) return;
  build_assign_rows(g_assign.current_list);
  draw_list(g_assign.current_list, kInactive, -1);
  g_assign.current_list = (g_assign.current_list + step + 3) % 3;
  build_assign_rows(g_assign.current_list);
  draw_list(g_assign.current_list, kActive, g_assign.current_list == kClientList ? g_assign.client_highlight : 0);
}

}  // namespace

void reset_assign() {
  g_assign = AssignState{};
  g_outcome = Outcome::Running;
}

void build_assign_rows(int list) {
  ensure_rows();
  const int count = list_count(list);
  CodeList& l = code_list(list);
  if (list != kClientList) marks_from_subset(g_assign.current_client, list, l.marks.data());
  for (int i = 0; i < count; ++i) {
    const bool marked = list == kClientList ? i == g_assign.current_client : l.marks[static_cast<std::size_t>(i)] == 1;
    int code = 0;
    std::string row = std::string(1, marked ? kMarkChar : ' ') + " " + code_text(list, i, &code);
    pad_spaces(row, kAssignRowWidth);
    g_assign.rows[static_cast<std::size_t>(i)] = std::move(row);
  }
  for (std::size_t i = static_cast<std::size_t>(count); i < g_assign.rows.size(); ++i) g_assign.rows[i].clear();
}

void store_client_subset(int list) { store_subset(g_assign.current_client, list, code_list(list).marks.data()); }

int check_client_subsets() {
  const int client = g_assign.current_client;
  if (!valid_client(client)) return 1;
  if (emptied_flag(client, kProjectList) || emptied_flag(client, kTaskList)) {
    show_message(kNoItemMessage);
    return 0;
  }
  return 1;
}

void rebuild_client_subsets() {
  std::array<std::int16_t, kListSlots> marks{};
  for (int client = 0; client < list_count(kClientList); ++client) {
    for (int list : {kProjectList, kTaskList}) {
      if (subset_of(client, list).empty()) continue;
      marks_from_subset(client, list, marks.data());
      store_subset(client, list, marks.data());
      // Not on the screen: an emptied subset is kept as none at all.
      emptied_flag(client, list) = false;
    }
  }
}

void assign_screen() {
  hide_cursor();
  ensure_rows();
  g_outcome = Outcome::Running;
  for (auto& flags : g_assign.emptied) flags = {false, false};
  g_assign.current_list = kClientList;
  if (g_assign.client_highlight < 0 || g_assign.client_highlight >= list_count(kClientList))
    g_assign.client_highlight = 0;
  g_assign.current_client = list_count(kClientList) > 0 ? g_assign.client_highlight : -1;
  // The marks as they were, for Esc; and the subsets, should the tables
  // file fail to load again.
  std::array<std::array<std::int16_t, kListSlots>, 3> saved_marks;
  for (int list = 0; list < 3; ++list) saved_marks[static_cast<std::size_t>(list)] = code_list(list).marks;
  auto saved_subsets = std::make_unique<std::array<ClientSubsets, kListSlots>>(g_tables.subsets);

  draw_screen();
  while (g_outcome == Outcome::Running) {
    build_assign_rows(g_assign.current_list);
    const int key = run_driver();
    if (g_outcome != Outcome::Running) break;
    if (g_assign.current_list == kClientList && list_count(kClientList) > 0) {
      const int chosen = g_assign.client_highlight;
      if (chosen != g_assign.current_client) {
        g_assign.current_client = chosen;
        show_client_subsets();
        draw_list(kClientList, kActive, chosen);
      }
    }
    if ((key == kKeyEnter && g_assign.current_list == kClientList) || key == kKeyRight)
      switch_list(1);
    else if (key == kKeyLeft)
      switch_list(-1);
  }

  if (g_outcome == Outcome::Cancelled) {
    for (int list = 0; list < 3; ++list) code_list(list).marks = saved_marks[static_cast<std::size_t>(list)];
    // A file that is gone would start the first-use dialog: the subsets
    // are put back from memory instead.
    const bool present = path_exists(tables_file_name());
    if (!present) g_tables.last_error = "\nERROR OPENING TABLES FILE " + tables_file_name();
    if (!present || load_tables() != TablesStatus::Ok) {
      g_tables.subsets = *saved_subsets;
      std::string message = g_tables.last_error;
      std::erase(message, '\n');
      show_message(message);
    }
  } else {
    save_tables();
  }
  for (auto& flags : g_assign.emptied) flags = {false, false};
  show_cursor();
}
