#include "setup/list_window.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "db/timecards/tc.h"
#include "platform/flags.h"
#include "platform/paths.h"
#include "screen/console.h"
#include "screen/field.h"
#include "screen/menu.h"
#include "screen/screen.h"
#include "screen/strings.h"
#include "screen/window.h"
#include "timecards/person.h"
#include "timecards/tables.h"

namespace {

// No timecard table is open and none exists on disk (first use). A table
// that exists but is not open does not count: its cards may use any code.
bool no_timecard_table() { return g_tcdb.tc_table == nullptr && !path_exists(tc_data_path(kTcTableFile)); }

constexpr int kVisibleRows = 10;
constexpr int kLineMax = 64;  // characters of a window line
constexpr int kPromptBoxPos = screen_pos(16, 14);
constexpr int kPromptBoxCols = 55;
constexpr int kPromptPos = screen_pos(17, 15);
constexpr char kPrompt[] = " Highlight an item, then choose Add/Change/Delete";
constexpr char kAdministrator[] = " (Administrator) ";

// Module state: the list being shown, its lines and title, and whether the
// prompt box still has to be drawn for this window.
int g_list = 0;
std::string g_title;
// The lines stay in one place while a popup runs over them (the key source
// rebuilds them in place): one per possible entry, the empty line after the
// last, and blank rows for the rest of the window.
std::vector<std::string> g_lines(kMaxListEntries + kVisibleRows);
int g_line_count = 0;  // lines holding entries
bool g_first_draw = false;

// Keys that end the one-letter choice and the text edits of the prompt.
const int kEditExits[] = {kKeyEnter, kKeyPgDn, kKeyEsc,  kKeyUp, kKeyHome, kKeyDown,
                          kKeyEnd,   kKeyF1,   kKeyPgUp, kKeyF2, -1};

bool people_with_passwords(int list) { return list == kEmployeeList && g_tables.passwords_on; }

// The list index of the entry shown on line: the line index itself for the
// activity lists (code = index + 1, lines in code order), the person whose
// ID the line starts with on the people list. -1 for a blank line.
int entry_of_line(int list, int line) {
  if (line < 0 || line >= g_line_count) return -1;
  const std::string& text = g_lines[static_cast<std::size_t>(line)];
  if (list == kEmployeeList) return person_index_of_id(std::atoi(text.substr(0, 3).c_str()));
  return line < list_count(list) ? line : -1;
}

int no_op_handler(int) { return 0; }
const KeyHandler kListKeys[] = {{kKeyF1, no_op_handler}, {0, {}}};

void write_prompt() {
  blank_field(kPromptPos, kPromptBoxCols, kAttrTemplate);
  int after = put_text_cursor(kPromptPos, kPrompt, kAttrTemplate);
  put_text(after, "  ", kAttrMessage);
  set_cursor(after);
}

// Blanks the prompt line, writes text there and edits out after it.
int edit_after_prompt(std::string_view text, std::string& edited) {
  blank_field(kPromptPos, kPromptBoxCols, kAttrTemplate);
  set_cursor(put_text_cursor(kPromptPos, text, kAttrTemplate));
  edited.clear();
  return edit_text_at(edited, 25, kAttrDateLine, kEditExits, 0);
}

// The text shown for an entry in the Change prompt: trimmed, and a text
// longer than 15 characters cut to 12 followed by "...".
std::string short_text(std::string text) {
  trim(text);
  if (text.size() > 15) text = text.substr(0, 12) + "...";
  return text;
}

// One command of the maintenance prompt: the entry on the highlighted line,
// the popup's out text and the key the popup gets. That key is the Enter
// that ended the choice, which makes the popup reopen the window with the
// new lines, unless the command edits a text: then the key that ended the
// edit (an arrow moves the highlight, Esc ends the popup).
struct ListCall {
  int list = 0;      // the list shown (0-3)
  int line = 0;      // the highlighted line
  std::string& out;  // the popup's out text; empty on Esc closes the window
  int key = 0;       // the key handed back to the popup
};

// Enter or a space alone at the prompt: closes the window (out is empty).
ListReaction close_window(ListCall& call) {
  call.key = kKeyEsc;
  return ListReaction::Close;
}

ListReaction add_entry(ListCall& call) {
  if (list_count(call.list) >= kMaxListEntries) {
    show_message("NO MORE MEMORY AVAILABLE TO ADD TO THIS LIST");
    return ListReaction::Stay;
  }
  call.key = edit_after_prompt(" Enter new item: ", call.out);
  if (call.key == kKeyEnter) {
    trim(call.out);
    add_list_item(call.list, kPromptPos, kPromptBoxCols, call.out);
    fill_list_lines(call.list, kListMaintain);
  }
  write_prompt();
  // Esc leaves the new text empty, so it closes the window.
  return call.key == kKeyEsc ? ListReaction::Close : ListReaction::Stay;
}

ListReaction change_entry(ListCall& call) {
  const int index = entry_of_line(call.list, call.line);
  if (index < 0) return ListReaction::Stay;
  int code = 0;
  call.out = short_text(code_text(call.list, index, &code));
  std::string edited;
  call.key = edit_after_prompt(format_text(" Change '%s' to: ", call.out.c_str()), edited);
  if (call.key == kKeyEnter) {
    trim(edited);
    change_list_item(call.list, index, edited);
    fill_list_lines(call.list, kListMaintain);
  }
  write_prompt();
  // Esc goes back to the list because out holds the old text; an entry
  // without text leaves out empty, and Esc closes the window as at the
  // prompt.
  return call.key == kKeyEsc && call.out.empty() ? ListReaction::Close : ListReaction::Stay;
}

ListReaction delete_entry(ListCall& call) {
  const int list = call.list;
  const int index = entry_of_line(list, call.line);
  if (index < 0) {
    // A blank line: nothing to delete.
  } else if (people_with_passwords(list) && index == g_tables.admin_index) {
    // With passwords on, deleting the administrator would leave nobody
    // who may change the setup.
    ring_bell();
  } else if (no_timecard_table()) {
    // First use: no card exists that could name the entry, so a typing
    // slip is simply taken out of the list.
    remove_list_entry(list, index);
    fill_list_lines(list, kListMaintain);
  } else if (!can_delete_code(list, index)) {
    show_message("Please erase any timecards still using this entry code before deleting it");
  } else {
    // The entry keeps its place and code, so codes stored in timecards
    // never come to name another entry.
    std::string& entry = g_tables.lists[static_cast<std::size_t>(list)].entries[static_cast<std::size_t>(index)];
    if (entry.size() > 3) entry.replace(3, std::string::npos, entry.size() - 3, '*');
    fill_list_lines(list, kListMaintain);
  }
  return ListReaction::Stay;
}

ListReaction make_administrator(ListCall& call) {
  const int index = entry_of_line(call.list, call.line);
  if (index >= 0) {
    g_person.admin_rights = index == g_tables.admin_index ? 1 : 0;
    g_tables.admin_index = static_cast<std::int16_t>(index);
    fill_list_lines(call.list, kListMaintain);
  }
  return ListReaction::Stay;
}

ListReaction change_password(ListCall& call) {
  const int index = entry_of_line(call.list, call.line);
  if (index >= 0) {
    int code = 0;
    std::string name = code_text(call.list, index, &code);
    trim(name);
    call.out = name;
    std::string password;
    if (password_window(name, password, kPasswordNew) != 0)
      g_tables.passwords[static_cast<std::size_t>(index)] = password;
    fill_list_lines(call.list, kListMaintain);
  }
  return ListReaction::Stay;
}

struct ListCommand {
  char letter;                         // upper case; ' ' for Enter or a space alone
  bool needs_passwords;                // only on the people list with passwords on
  ListReaction (*handler)(ListCall&);  // runs the command
};

constexpr ListCommand kListCommands[] = {
    {' ', false, close_window}, {'A', false, add_entry},         {'C', false, change_entry},
    {'D', false, delete_entry}, {'M', true, make_administrator}, {'P', true, change_password},
};

// The command for letter, or null when there is none (or it needs
// passwords and passwords is false).
const ListCommand* find_command(char letter, bool passwords) {
  for (const ListCommand& command : kListCommands)
    if (command.letter == letter && (passwords || !command.needs_passwords)) return &command;
  return nullptr;
}

}  // namespace

const std::string& list_title() { return g_title; }
const std::vector<std::string>& list_lines() { return g_lines; }

void set_list_title(int list, int mode) {
  g_list = list;
  g_first_draw = true;
  if (list == kEmployeeList && !g_flags.signed_on) {
    g_title = "  Sign-on Window  ";
  } else if (people_with_passwords(list) && mode == kListMaintain) {
    g_title = format_text("  ID %-25.25s Password", category_name(list).c_str());
  } else {
    g_title = format_text("%s List", category_name(list).c_str());
  }
}

void fill_list_lines(int list, int mode) {
  const int count = list_count(list);
  const bool passwords = people_with_passwords(list);
  for (std::string& line : g_lines) line.clear();
  for (int i = 0; i < count; ++i) {
    int code = 0;
    std::string text = code_text(list, i, &code);
    if (passwords && i == g_tables.admin_index) text += kAdministrator;
    std::string line;
    if (passwords && mode == kListMaintain) {
      line = format_text("%3d %-25.25s ", code, text.c_str());
      if (!g_tables.passwords[static_cast<std::size_t>(i)].empty()) line += "********";
    } else {
      line = format_text("%3d %s ", code, text.c_str());
    }
    if (static_cast<int>(line.size()) > kLineMax) line.resize(kLineMax);
    g_lines[static_cast<std::size_t>(i)] = std::move(line);
  }
  g_line_count = count;
  // Codes are right-aligned, so byte order is code order. Only the entries
  // are sorted: the blank lines stay after them.
  std::sort(g_lines.begin(), g_lines.begin() + count);
}

int list_window(int list, int mode) {
  set_list_title(list, mode);
  hide_cursor();
  fill_list_lines(list, mode);

  PopupList desc;
  desc.items = g_lines;
  desc.title = g_title;
  desc.rows = kVisibleRows;
  desc.columns = 1;
  desc.frame_attr = kAttrTemplate;
  desc.title_attr = kAttrTemplate;
  desc.current_attr = kAttrMessage;
  desc.item_attr = kAttrDateLine;
  desc.key_handlers = kListKeys;
  int line = 0;
  std::string out;

  if (mode == kListPick) {
    desc.pos = g_flags.signed_on ? screen_pos(5, 24) : screen_pos(4, 24);
    for (;;) {
      out.clear();
      if (popup_list(desc, line, &out, kPopupChoose) != kKeyEnter) return -1;
      // A deleted entry (asterisks for its text) cannot be chosen.
      int index = entry_of_line(list, line);
      if (list == kEmployeeList && index >= 0 && person_deleted(index)) {
        ring_bell();
        continue;
      }
      return std::atoi(out.substr(0, 3).c_str());
    }
  }

  desc.pos = screen_pos(3, 14);
  // The reaction of the last action decides what the popup's -1 means: it
  // also answers -1 for Enter on a list that was empty when it opened,
  // which happens right after the first entry is added, and that must
  // reopen the window, not close it.
  ListReaction last = ListReaction::Stay;
  desc.key_source = [&last](int current, std::string* text) {
    std::string scratch;
    const ListActionResult action = list_action(current, text ? *text : scratch);
    last = action.reaction;
    return action.key;
  };
  for (;;) {
    out.clear();
    last = ListReaction::Stay;
    if (popup_list(desc, line, &out, kPopupChoose) == -1 && last == ListReaction::Close) break;
  }
  save_tables();
  blank_field(screen_pos(24, 0), 80, kAttrNormal);
  return 0;
}

ListActionResult list_action(int line, std::string& out) {
  const int list = g_list;
  const bool passwords = people_with_passwords(list);
  show_cursor();
  if (g_first_draw) {
    draw_box(kPromptBoxPos, passwords ? 3 : 1, kPromptBoxCols, kAttrTemplate);
    if (passwords) {
      put_text(screen_pos(18, 35), "or P to change Password", kAttrTemplate);
      put_text(screen_pos(19, 35), "or M to assign Administrator", kAttrTemplate);
    }
    g_first_draw = false;
  }
  write_prompt();
  out.clear();
  std::string typed;
  ListCall call{.list = list, .line = line, .out = out, .key = edit_text_at(typed, 1, kAttrMessage, kEditExits, 0)};
  ListReaction reaction = ListReaction::Stay;
  if (call.key != kKeyEnter) {
    // A navigation or function key: the popup moves the highlight or
    // ignores it. Esc leaves out empty and closes the window.
    if (call.key == kKeyEsc) reaction = ListReaction::Close;
  } else {
    const char choice = typed.empty() ? ' ' : static_cast<char>(std::toupper(static_cast<unsigned char>(typed[0])));
    // Any other letter leaves Enter for the popup, which reopens the window.
    if (const ListCommand* command = find_command(choice, passwords)) reaction = command->handler(call);
  }
  hide_cursor();
  return {.key = call.key, .reaction = reaction};
}

void add_list_item(int list, int prompt_pos, int prompt_cols, std::string_view text) {
  std::string entry;
  std::string password;
  if (list == kEmployeeList) {
    int id = 0;
    if (!enter_new_id(prompt_pos, prompt_cols, kAttrTemplate, text, id, password)) return;
    entry = format_text("%3d", id) + std::string(text);
  } else {
    entry = format_text("%3d", list_count(list) + 1) + std::string(text);
  }
  const int index = append_list_entry(list, entry);
  if (index < 0) return;
  if (list == kEmployeeList) g_tables.passwords[static_cast<std::size_t>(index)] = password;
  if (list == kClientList) g_tables.subsets[static_cast<std::size_t>(index)] = ClientSubsets{};
}

void change_list_item(int list, int index, std::string_view text) {
  if (index < 0 || index >= list_count(list)) return;
  std::string& entry = g_tables.lists[static_cast<std::size_t>(list)].entries[static_cast<std::size_t>(index)];
  entry = (entry.substr(0, 3) + std::string(text)).substr(0, kEntryMaxLength);
}

int can_delete_code(int list, int index) {
  int code = 0;
  code_text(list, index, &code);
  const bool people = list == kEmployeeList;
  // The people list searches the date index, the others the index of
  // their own code (client, project, task).
  NdxHandle* ndx = g_tcdb.index_slots[people ? kIndexDate : list + 1].handle;
  if (ndx == nullptr || g_tcdb.tc_table == nullptr) return 0;
  int employee = people ? code : 1;
  const int code_part = people ? 0 : code;
  while (employee <= 999) {
    char key[16];
    std::snprintf(key, sizeof key, "%03d%03d", employee, code_part);
    if (g_flags.diagnostic_mode) console_printf("\nChecking ndx for '%s'", key);
    std::int32_t recno = 0;
    DbStatus st = ndx_seek(ndx, key, &recno);
    if (st != DbStatus::Ok && st != DbStatus::Greater) return 1;
    Timecard& card = g_stack.slots[0];
    if (!tc_read_into_slot(recno, card)) return 0;
    if (people) return card.employee == code ? 0 : 1;
    const int used = list == 0 ? card.client : list == 1 ? card.project : card.task;
    if (used == code) return 0;
    // Go on with the next employee after this one's cards with greater
    // codes, or jump to the employee the seek landed on. Always forward, so
    // a damaged index cannot make the search loop.
    employee = card.employee > employee ? card.employee : employee + 1;
  }
  return 1;
}
