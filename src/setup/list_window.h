// The list window: one of the four code lists (clients, projects, tasks,
// people) as a scrolling pick list of ten rows. Pick mode returns the
// chosen entry's code (the sign-on and the Name command use it on the
// people list); maintenance mode adds, changes and deletes entries and, on
// the people list with passwords on, sets passwords and the administrator.
// The tables file is written once, when a maintenance window closes.
// Owns the window's lines (one per entry, sorted by their text, which is
// ascending code order since codes are right-aligned), its title and the
// list being shown; the lists themselves belong to the tables (g_tables).
#pragma once

#include <string>
#include <string_view>
#include <vector>

enum ListMode : int { kListPick = 0, kListMaintain = 1 };

// Shows list (0-3) in mode. Pick: the chosen entry's code, or -1 when the
// window was left without choosing. Maintenance: 0, after saving the tables
// file.
int list_window(int list, int mode);

// Formats the window title for list and mode.
void set_list_title(int list, int mode);
// The current title.
const std::string& list_title();

// Rebuilds the window's lines from list: one per entry, then an empty line,
// and empty lines up to the tenth; the entries' lines sorted by text.
void fill_list_lines(int list, int mode);
// The current lines (the popup's items).
const std::vector<std::string>& list_lines();

// Whether a maintenance action closes the window or leaves it open.
enum class ListReaction : int { Stay = 0, Close = 1 };

// The key handed to the popup and what the action asks of the window.
struct ListActionResult {
  int key = 0;                                 // the key for the popup
  ListReaction reaction = ListReaction::Stay;  // Close: the window ends
};

// The key source of the maintenance window: one user action on the line
// with index line (a letter at the prompt and the command it names); out
// receives the text the popup keeps on Esc (empty with Close).
ListActionResult list_action(int line, std::string& out);

// Adds an entry with text to list. People list: asks for the new person's
// ID and password at prompt_pos in a row of prompt_cols cells first, and
// adds nothing when that is abandoned.
void add_list_item(int list, int prompt_pos, int prompt_cols, std::string_view text);

// Replaces the text of entry index of list; its code stays.
void change_list_item(int list, int index, std::string_view text);

// 1 when no timecard uses the code of entry index of list (erased cards
// count as using it), 0 otherwise (also when a card cannot be read).
int can_delete_code(int list, int index);
