// The field editors: the single-line editor and its wrappers, the
// digits-only editor, the one-key choice and the multi-line editor.
// Each edits at the cursor on the page, keeps its own work copy and returns
// the key that ended the edit, so screens can move between their fields.
// Fields are at most 80 characters wide; the page clips what passes its edge.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct FieldState {
  int insert_mode = 0;  // 1 insert, 0 overwrite: one mode for every edit_field, kept for the run
  int echo_stars = 0;   // 1: the work copy shows '*' for every non-blank cell
};
extern FieldState g_field;

// Puts the field state back to its start values (overwrite, no stars).
void reset_field_state();

// A list of key codes that end an edit: a braced list, as in
// edit_text(buf, 9, 0x4F, {kKeyEnter, kKeyEsc}), or a table. A -1 entry
// ends the list early, so tables written with the end marker work as they
// are. The list holds its own copy of the keys.
class KeyList {
 public:
  KeyList() = default;
  KeyList(std::initializer_list<int> keys) { assign(keys); }
  template <std::size_t N>
  KeyList(const int (&keys)[N]) {
    assign(std::span<const int>(keys, N));
  }
  KeyList(std::span<const int> keys) { assign(keys); }
  KeyList(const std::vector<int>& keys) { assign(keys); }
  bool contains(int key) const;
  const std::vector<int>& keys() const { return keys_; }  // without the end marker

 private:
  void assign(std::span<const int> keys);
  std::vector<int> keys_;
};

// True when key is in the list (before its -1 marker).
bool key_in_list(int key, const KeyList& list);

// Kinds of edit_field.
enum FieldKind : int {
  kFieldAny = 0,       // any printable character
  kFieldNoSpace = 1,   // any printable character except the space
  kFieldFileName = 2,  // any printable character; once the last column is
                       // typed, further characters ring the bell instead of
                       // replacing it, and insertion never pushes one out,
                       // so a typed name is never cut short
};

// Edits text in a field of width characters at the cursor, in attr, and
// returns the key that ended the edit: 9 when the cursor leaves forwards
// (Right on the last column, Tab), 0x0F00 when it leaves backwards
// (Backspace or Left on the first column, Shift-Tab), 27 for Esc, 13 for a
// width-1 field after its character, or a key of exit_keys. text becomes
// the work copy padded to width when an exit key ends the edit, when the
// field was touched and is left, and on Esc in a stay_in_field field;
// otherwise it is left as it was.
//   start_col      column inside the field where the cursor starts
//   clear_on_type  the first character typed before any other editing
//                  key blanks the field
//   stay_in_field  Tab, Shift-Tab and the arrows never leave the field
int edit_field(std::string& text, int width, std::uint8_t attr, const KeyList& exit_keys, int kind, int start_col,
               bool clear_on_type, bool stay_in_field);

// Any characters, cursor at the start, the first character clears the field.
int edit_text(std::string& text, int width, std::uint8_t attr, const KeyList& exit_keys);
// As edit_text, showing '*' for the characters typed.
int edit_password(std::string& text, int width, std::uint8_t attr, const KeyList& exit_keys);
// No spaces, cursor at the start, the first character clears the field.
int edit_nospace(std::string& text, int width, std::uint8_t attr, const KeyList& exit_keys);
// Any characters, cursor at start_col, typing overwrites and keeps the rest.
int edit_text_at(std::string& text, int width, std::uint8_t attr, const KeyList& exit_keys, int start_col);

// Digits-only field at the cursor. A non-empty text is the key that opened
// the field: its first character is taken as if just typed. Enter, Tab,
// Shift-Tab, Up and Down end it and keep the digits; Esc (27) and F10
// end it and leave text as it was.
int edit_digits(std::string& text, int width, std::uint8_t attr);

// Shows value at the cursor and reads one key: a character of allowed is
// shown, stored as value's first character and answered with 13; Enter,
// Esc, Tab, Shift-Tab, F1-F10, Up and Down are returned; any other key
// rings the bell and returns 7.
int pick_char(std::string_view allowed, std::string& value, std::uint8_t attr);

// Multi-line editor over rows lines of cols characters, one per row from
// pos. Ends on a key of exit_keys and returns it. In mode 2 (paging mode)
// leaving below the last line returns Right (0x4D00) and above the first
// Left (0x4B00), so a caller can page through a longer text; in the other
// modes the line moves wrap. Alt-E erases to the end of the line, Alt-D
// deletes the line, Alt-I inserts an empty line below, Alt-C empties all.
int edit_lines(int pos, int rows, int cols, std::span<std::string> lines, std::uint8_t attr, const KeyList& exit_keys,
               int mode);

// Pads each of the first rows lines with spaces to cols (in place) and
// writes them one below the other from pos.
void draw_lines(std::span<std::string> lines, int pos, int rows, int cols, std::uint8_t attr);
