// The code lists and their file HOURDESK.TBL (in the SYSTEM folder).
// Owns the four lists (0 clients, 1 projects, 2 tasks, 3 employees), their
// category names, the clients' project and task subsets, the selection
// marks and the employees' passwords, all in g_tables for the whole run.
// The list window, assign screen, category names screen and renumbering
// change them directly and then call save_tables(), which rewrites the
// whole file.
//
// An entry is a 3-character right-aligned code field followed by its text
// ("  7Acme"), at most 29 characters. In lists 0-2 the code of entry i is
// i + 1; in list 3 it is the person's ID (1-999).
//
// File layout (strings NUL-terminated, counts and flags 16-bit signed
// little-endian):
//   header       8 bytes  "!HDV" "2.6" NUL
//   list 0       name, count n, n times: entry, project count p, p code
//                strings, task count t, t code strings
//   lists 1-3    name, count n, n entries
//   passwords on 16-bit flag (0 off, 1 on)
//   admin        16-bit employee index
//   passwords    one string per employee entry: each character c written as
//                ((c - K) mod 256) | 0x80, K = the PWKEY setting; "" none
// The older layout has no header, no password items: its first string is
// list 0's name. Loading it rewrites the file in the current layout.
//
// The file is rewritten safely: a temporary file beside it, written,
// flushed and closed, renamed over the old one; it is readable by its owner
// only, since it holds the passwords.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "db/status.h"

inline constexpr int kListCount = 4;
inline constexpr int kMaxListEntries = 500;             // entries per list
inline constexpr int kListSlots = kMaxListEntries + 1;  // room for the end marker
inline constexpr std::size_t kEntryMaxLength = 29;      // code field + text
inline constexpr std::size_t kCategoryNameMax = 24;     // stored category name
inline constexpr std::size_t kSubsetCodeMax = 7;        // subset code string
inline constexpr std::size_t kTableStringMax = 255;     // longer strings mean a corrupt file

enum CodeListId : int { kClientList = 0, kProjectList = 1, kTaskList = 2, kEmployeeList = 3 };

struct CodeList {
  std::array<std::string, kListSlots> entries;  // [0..last] code field + text; [last + 1] "" ends the list
  std::array<std::int16_t, kListSlots> marks;   // selection marks, 1 selected; [last + 1] = -1
  std::int16_t last = -1;                       // index of the last entry (count - 1), -1 empty
};

struct ClientSubsets {
  std::vector<std::string> projects;  // code fields ("  4") of the projects allowed; empty: all
  std::vector<std::string> tasks;     // code fields of the tasks allowed; empty: all
};

// Screens above this layer that the tables reach.
struct TablesHooks {
  // The list window in maintenance mode on a list (first use). Empty: the
  // first-use dialog cannot fill the lists and gives up.
  std::function<void(int list)> maintain_list;
  // Blanks the entry form's popup labels (first use). May be empty.
  std::function<void()> reset_list_labels;
  // Ends the program with status 1 after printing message on the plain
  // console; called when save_tables() fails. Empty: save_tables() only
  // returns 0.
  std::function<void(const std::string& message)> fatal;
};

struct TablesState {
  std::array<CodeList, kListCount> lists;                // the four code lists
  std::array<std::string, kListCount> category_names;    // at most 24 characters each
  std::array<std::string, kListCount> category_prompts;  // "@" + name, by make_category_prompts()
  std::array<ClientSubsets, kListSlots> subsets;         // by client index (list 0)
  std::array<std::string, kListSlots> passwords;         // plain text by employee index; "" none
  std::int16_t passwords_on = 0;                         // 1: sign-on asks for passwords
  std::int16_t admin_index = 0;                          // employee index holding administrator rights
  std::string last_error;                                // message of the last failed load or save
  bool first_use_pending = false;                        // lists made by the first-use dialog, not yet
                                                         // written: save_tables() holds off until
                                                         // finish_first_use()
  TablesHooks hooks;                                     // set by the shell at start-up
};
extern TablesState g_tables;

// Empty lists with the default category names, no subsets, passwords off,
// administrator 0; keeps the hooks. Tests call it in SetUp.
void reset_tables();

enum class TablesStatus {
  Ok,          // lists loaded
  OpenFailed,  // the file could not be opened (message set)
  EndOfFile,   // the file ended inside an item or holds an impossible count
               // or string length (message set); nothing was loaded
  Declined,    // no file and the user would not create one
};

// The DOS-style name of the tables file: SYSTEM folder + "HOURDESK.TBL".
std::string tables_file_name();

// Loads the lists from the tables file, running create_tables() first when
// there is none. Anything but Ok leaves the lists as they were and puts the
// message to print in g_tables.last_error (empty for Declined); the caller
// then ends the program with status 1.
TablesStatus load_tables();

// Writes the whole file from memory: 1. On failure the old file stays as it
// was, last_error holds "\nERROR OPENING TABLES FILE <name>", the fatal
// hook runs, and 0 is returned. While first_use_pending is set nothing is
// written and 1 is returned.
int save_tables();

// True when the tables file can be rewritten as part of the timecard
// commit now pending: a journal is active and the file exists.
bool tables_can_join_commit();

// Makes the rewrite of the tables file part of the timecard commit now
// pending (through the rollback journal, in place), so that the lists and
// the cards that name them reach the disk as one: Ok, or WriteFailed
// (last_error set) when tables_can_join_commit() is false or the file
// cannot be opened; a failed write fails the pending commit too.
[[nodiscard]] DbStatus save_tables_in_commit();

// The first-use dialog on the plain console: asks whether to create the
// file (N: Declined), checks that the SYSTEM folder takes files
// ("\nUNABLE TO CREATE TABLES FILE IN <folder>", OpenFailed), then opens
// the list window in maintenance mode on each list in turn until it has an
// entry. The lists stay in memory with first_use_pending set: the file is
// written by finish_first_use() once the timecard database exists.
TablesStatus create_tables();

// True when a file can be created in the SYSTEM folder (a probe file is
// made and removed).
bool system_folder_takes_files();

// Writes the lists of the first-use dialog (save_tables()) when they are
// still pending; 1 when nothing is pending or the file was written.
int finish_first_use();

// Removes temporary files that an interrupted rewrite left beside the
// tables file ("HOURDESK.TBL." and six letters or digits) and that are
// older than a minute (a younger one may be another program's rewrite in
// progress). load_tables() runs it first.
void remove_stale_table_temps();

// Removes entry index from a list: the entries after it move up. In lists
// 0-2 their codes are renumbered (code = index + 1) and the client subsets
// follow; in the people list the password and administrator follow. Only
// for lists that no timecard can use yet (first use).
void remove_list_entry(int list, int index);

// Prints tables_listing() on the console (the -D start-up listing).
void list_tables();

// Passwords off, administrator 0, every password empty.
void clear_passwords();

// Rebuilds the "@" + category name prompts.
void make_category_prompts();

// Number of entries of a list (last + 1).
int list_count(int list);

// A list's category name.
const std::string& category_name(int list);

// The entry's text (after its 3-character code field), and its code in
// *code. For an index outside the list: "(code <index + 1>?)", and *code
// is left unchanged.
std::string code_text(int list, int index, int* code);

// The codes a client (index into list 0) allows in list 1 (projects) or 2
// (tasks); empty when the client has no such subset (everything allowed).
std::vector<int> client_subset_codes(int client_index, int list);

// Appends an entry (code field + text, cut to 29) to a list: its index, or
// -1 when the list is full. Its mark is 1.
int append_list_entry(int list, std::string_view entry);

// Empties a list (and, for list 0, every subset).
void clear_list(int list);

// The text of the diagnostic listing of every list and subset.
std::string tables_listing();

// --- File image (the reader and writer without the disk) -----------------

// The bytes of the file for state, with passwords scrambled by key.
std::string encode_tables(const TablesState& state, std::uint8_t key);

// Reads a file image into *out (lists, names, subsets, marks, passwords,
// flags; hooks untouched). *older_layout tells which layout it had. On
// EndOfFile, *message holds "\nERROR: END OF TABLE FILE - %c %04X:%04X"
// with the last byte read and the offset where reading stopped.
TablesStatus decode_tables(std::string_view bytes, std::uint8_t key, TablesState* out, bool* older_layout,
                           std::string* message);
