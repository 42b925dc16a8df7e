// The current person: whose timecards the view window shows and whose ID
// new cards carry. Owns the current person (ID, name, administrator right),
// the start-up sign-on and the Name command, the password window and the
// password check, the prompt for a new employee's ID, the ID check of
// imported cards, the last person kept between runs in LASTEMP.$$$ (DATA
// folder) and the copy remembered around the report and utility screens.
// The person's first, last and count in the current index live in the
// timecard stack (g_stack); the code lists, the passwords and the
// administrator index live with the tables (g_tables).
//
// Passwords appear only in the masked editor (as asterisks) and, scrambled,
// in the tables file: never on the screen, in a message or in a log.
//
// LASTEMP.$$$: exactly 2 bytes, the last current person's ID as a 16-bit
// little-endian integer; written at the program's end only when the ID is
// positive and the employee list has at least two entries.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "db/ndx.h"

inline constexpr int kPasswordWidth = 8;  // characters of a password (the entry field's width)

// Screens above this layer that the Name command reaches.
struct PersonHooks {
  // The list window: (list 0-3, mode 0 pick / 1 maintenance) -> in pick
  // mode the chosen entry's code or -1. Set at start-up; empty: nobody can
  // be picked (the Name command returns 0).
  std::function<int(int list, int mode)> list_window;
};

struct PersonState {
  int id = 0;                   // current person's ID (EMPNUM); 0 before the start-up choice
  std::string name;             // that person's entry text (after the code field), or "<unknown>"
  int admin_rights = 0;         // 1: the signed-on person holds administrator rights
  int remembered_id = 0;        // ID copied aside by remember_person()
  std::string remembered_name;  // name copied aside by remember_person()
  PersonHooks hooks;            // set by the shell at start-up
};
extern PersonState g_person;

// Puts the current person back to its start values (ID 0, no name, no
// rights, nothing remembered); keeps the hooks. Tests call it in SetUp.
void reset_person();

// Who may see whose cards. The screens go by the signed-on person: one
// holding administrator rights (everyone, with passwords off, as sign_on
// gives them) sees every card, anyone else only their own.
bool may_see_cards_of(int person_id);
bool may_see_all_cards();

// The setup and a restore: with passwords off anyone, with passwords on
// only the signed-on administrator.
bool may_change_setup();

// The commands have no sign-on: they act for the last person (last_id) and,
// with passwords on, need the administrator's password, which they ask for
// on the terminal, for another person's cards or for everyone's
// (person_id kEveryone). With passwords off they need nothing.
inline constexpr int kEveryone = 0;
bool cards_need_administrator_password(int person_id, int last_id);

// Makes the person with this ID current (ID and name): 1. When no entry of
// the employee list has the ID, the name becomes "<unknown>", the ID is
// left as it was, and 0 is returned.
int select_person_by_id(int id);

// The employee list index of the person with this ID, or -1 (also for -1).
int person_index_of_id(int id);

// Whether the employee entry at index was deleted in the list window (its
// text is all asterisks). Such a person cannot be picked.
bool person_deleted(int index);

// The ordinals of the person's first and last key in ndx and their count.
// Every key begins with the 3-digit employee ID, so a person's cards are
// one run of ordinals. No cards: first = last = 0, count 0. Once signed on,
// "   Working   " shows at row 24 column 66 while counting.
std::int32_t person_card_range(int id, std::int32_t& first, std::int32_t& last, NdxHandle* ndx);

// The Name command (and the sign-on when passwords are on): pick a person
// in the list window, check the password (3 attempts; F3 then asks for a
// new one), make the person current and compute first, last and count in
// the current index. 1 when the current person changed, 0 when nothing changed.
int name_command();

// The start-up sign-on, run by the first title screen. Passwords off: the
// last person, with administrator rights. Passwords on: name_command.
// 1 signed on (signed_on set), 0 refused or abandoned (the program ends).
int sign_on();

// Password window modes.
enum PasswordMode : int { kPasswordCheck = 0, kPasswordNew = 1, kPasswordNewPerson = 2 };

// Asks for a password in a window naming the person. Modes: check (0),
// a new password (1), the password of a new employee (2); 1 and 2 ask for
// it twice. Result: 1 accepted, -1 accepted with a change requested (F3,
// mode 0 only), 0 cancelled (Esc). out receives the password, blanks
// trimmed. With passwords off: 1 at once with an empty password.
int password_window(std::string_view person_name, std::string& out, int mode);

// Accepted (1) when index is a valid employee index and typed equals its
// stored password ignoring case; admin_rights then becomes whether that
// person is the administrator. Otherwise "Invalid Password, please
// re-enter" on the message line and 0.
int check_password(int index, std::string_view typed);

// Asks for a new employee's ID (1-999, not yet used) at pos in a row of
// cols cells in attr, then for the password (nothing asked with passwords
// off). 1 with id and password filled, 0 when the ID prompt was left with
// Esc. The current person does not change.
int enter_new_id(int pos, int cols, std::uint8_t attr, std::string_view person_name, int& id, std::string& password);

// The ID line of an import ("ID 7=name"): 1 when its ID is in the local
// employee list under the same name (ignoring case), with id_text the ID as
// 3 digits; otherwise 0 with a warning printed on the console. A found
// person becomes current.
int check_import_person(std::string_view line, std::string& id_text);

// LASTEMP.$$$: read at start-up (missing: the employee of the table's first
// record, or 1; a fallback not in the list gives the list's first
// employee), written at the program's end under the rule above.
void read_last_person();
void write_last_person();
// The DOS-style name of that file: DATA folder + "LASTEMP.$$$".
std::string last_person_file_name();

// Copy the current ID and name aside / put them back (around the report
// and utility screens, which change the current person freely).
void remember_person();
void restore_person();
