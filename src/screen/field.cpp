/*
 * Edits text in place on the screen page, starting at the cursor position the caller has set.
 * edit_field runs the key loop for one field on a padded work copy, and the small wrappers choose
 * its kind, start column and clearing. The copy reaches the caller's string only on some exits, so
 * the returned key tells how the edit ended. edit_lines builds a block editor on top of it,
 * steering by the key and the cursor that edit_field leaves behind, while edit_digits and
 * pick_char read keys themselves. g_field carries insert mode and masking from one call to the
 * next.
 */
#include "screen/field.h"

#include <algorithm>

#include "screen/screen.h"
#include "screen/strings.h"

FieldState g_field;

void reset_field_state() { g_field = FieldState{}; }

// A -1 ends the list early: {13, 27, -1, 9} adds 13 and 27. The keys go behind those already held.
void KeyList::assign(std::span<const int> keys) {
  for (int k : keys) {
    if (k == -1) break;
    keys_.push_back(k);
  }
}

bool KeyList::contains(int key) const { return std::find(keys_.begin(), keys_.end(), key) != keys_.end(); }

bool key_in_list(int key, const KeyList& list) { return list.contains(key); }

namespace {

constexpr int kMaxWidth = 80;

// Printable: what a user can type into a field (CP437 bytes but the
// control codes, DEL and 0xFF).
bool is_printable(int key) { return (key >= 32 && key <= 126) || (key >= 128 && key <= 254); }

bool is_digit(int key) { return key >= '0' && key <= '9'; }

// The cell shown for a character of the work copy: with echo_stars every
// non-blank cell is a '*', so no redraw ever shows the text itself.
char shown(char c) { return g_field.echo_stars && c != ' ' ? '*' : c; }

// Writes work from column `from` to the end of the field.
void draw_tail(int field_pos, const std::string& work, int from, std::uint8_t attr) {
  // A screen cell takes two bytes, character and attribute, so column i lies at field_pos + 2 * i.
  for (int i = from; i < static_cast<int>(work.size()); ++i)
    put_char(field_pos + 2 * i, static_cast<std::uint8_t>(shown(work[i])), attr);
}

// Removes the character at col; the rest moves left and a space enters at the end.
void remove_at(std::string& work, int col) {
  // Taking one character out and adding one blank keeps the length equal to the field width, which
  // the indexing by column depends on.
  work.erase(static_cast<std::size_t>(col), 1);
  work.push_back(' ');
}

// Inserts c at col; the rest moves right and the last character is lost.
void insert_at(std::string& work, int col, char c) {
  work.insert(static_cast<std::size_t>(col), 1, c);
  work.pop_back();
}

// The key switch only notes the wish to leave; edit_field acts on it after the cursor has been
// placed.
enum class Leave { None, Forward, Backward };

}  // namespace

// Stores the padded work copy in text when an exit key ends the edit or a one-column field is
// answered. Leaving by Tab, Shift-Tab or over an edge stores it only if touched, and Esc only with
// stay_in_field. The cursor is left at the last column edited, where edit_lines reads it back.
int edit_field(std::string& text, int width, std::uint8_t attr, const KeyList& exit_keys, int kind, int start_col,
               bool clear_on_type, bool stay_in_field) {
  width = std::clamp(width, 1, kMaxWidth);
  std::string work = text;
  pad_spaces(work, width);
  const int field_pos = get_cursor();
  int col = std::clamp(start_col, 0, width - 1);
  // Starting past column 0 counts as editing, so the first character typed does not clear the
  // field even with clear_on_type.
  bool touched = col != 0;
  draw_tail(field_pos, work, 0, attr);
  set_cursor(field_pos + 2 * col);

  bool end_typed = false;  // the last column was typed and the cursor stayed there
  for (;;) {
    const int key = wait_key();
    Leave leave = Leave::None;
    // Any other key, even one that does not move the cursor, lifts the block that a file name
    // field sets after its last column.
    if (!is_printable(key)) end_typed = false;
    switch (key) {
      case kKeyBackspace:
        if (col == 0) {
          if (!stay_in_field) leave = Leave::Backward;
          break;
        }
        // "ABC" with the cursor on C: the column drops to 1, B is removed and "AC " remains.
        --col;
        remove_at(work, col);
        draw_tail(field_pos, work, col, attr);
        touched = true;
        break;
      case kKeyDel:
        remove_at(work, col);
        draw_tail(field_pos, work, col, attr);
        touched = true;
        break;
      case kKeyLeft:
        if (col == 0) {
          if (!stay_in_field) leave = Leave::Backward;
          break;
        }
        --col;
        touched = true;
        break;
      case kKeyRight:
        if (col + 1 < width) {
          ++col;
          touched = true;
        } else if (!stay_in_field) {
          leave = Leave::Forward;
        }
        break;
      case kKeyIns:
        // Insert shows the underline cursor, overwrite the block.
        g_field.insert_mode = 1 - g_field.insert_mode;
        set_cursor_mode(1 + g_field.insert_mode);
        if (g_field.insert_mode) touched = true;
        break;
      // With stay_in_field, Tab moves four columns and stops at the edge: in a field of width 10,
      // column 8 goes to 9. Otherwise it leaves the field.
      case kKeyTab:
        if (stay_in_field)
          col = std::min(col + 4, width - 1);
        else
          leave = Leave::Forward;
        break;
      case kKeyShiftTab:
        if (stay_in_field)
          col = std::max(col - 4, 0);
        else
          leave = Leave::Backward;
        break;
      case kKeyEsc:
        if (stay_in_field) text = work;
        set_cursor(field_pos + 2 * col);
        return kKeyEsc;
      default:
        if (is_printable(key)) {
          // Passwords are stored in 7 bits (scrambled with the high bit
          // set), so the masked editor takes only characters up to 126.
          if ((kind == kFieldNoSpace && key == ' ') || (g_field.echo_stars && key > 126)) {
            ring_bell();
            break;
          }
          // A file name must not lose characters unnoticed. In insert mode a key is refused while
          // the last cell is filled, since inserting would push that character out; in overwrite
          // mode it is refused once the last column has been typed, since the cursor stays there
          // and the next key would replace it.
          if (kind == kFieldFileName && (end_typed || (g_field.insert_mode && work.back() != ' '))) {
            ring_bell();
            break;
          }
          // Comes after the refusals above, so a key that only rings the bell does not wipe the
          // old text.
          if (!touched && clear_on_type) {
            work.assign(static_cast<std::size_t>(width), ' ');
            draw_tail(field_pos, work, 0, attr);
          }
          const char c = static_cast<char>(key);
          if (g_field.insert_mode) {
            insert_at(work, col, c);
            draw_tail(field_pos, work, col, attr);
          } else {
            work[static_cast<std::size_t>(col)] = c;
            draw_tail(field_pos, work, col, attr);
          }
          touched = true;
          // A one-column field is answered by its first accepted character, as if Enter had
          // followed.
          if (width == 1) {
            text = work;
            set_cursor(field_pos);
            return kKeyEnter;
          }
          if (col < width - 1)
            ++col;
          else
            end_typed = true;
        } else if (key_in_list(key, exit_keys)) {
          // Only keys without a case of their own get this far, so listing Esc, Left or Ins in
          // exit_keys has no effect.
          text = work;
          set_cursor(field_pos + 2 * col);
          return key;
        } else {
          ring_bell();
        }
        break;
    }
    set_cursor(field_pos + 2 * col);
    if (leave != Leave::None) {
      // An untouched text is not written back and so does not pick up padding blanks.
      if (touched) text = work;
      // Leaving over an edge looks like a tab key to the caller: Right in the last column returns
      // Tab, Left or Backspace in column 0 returns Shift-Tab.
      return leave == Leave::Forward ? kKeyTab : kKeyShiftTab;
    }
  }
}

int edit_text(std::string& text, int width, std::uint8_t attr, const KeyList& exit_keys) {
  return edit_field(text, width, attr, exit_keys, kFieldAny, 0, true, false);
}

int edit_password(std::string& text, int width, std::uint8_t attr, const KeyList& exit_keys) {
  // The old value is put back rather than 0, so a caller that had masking on keeps it.
  const int saved = g_field.echo_stars;
  g_field.echo_stars = 1;
  int key = edit_field(text, width, attr, exit_keys, kFieldAny, 0, true, false);
  g_field.echo_stars = saved;
  return key;
}

int edit_nospace(std::string& text, int width, std::uint8_t attr, const KeyList& exit_keys) {
  return edit_field(text, width, attr, exit_keys, kFieldNoSpace, 0, true, false);
}

// Does not clear on the first character, so existing text can be corrected from start_col on.
int edit_text_at(std::string& text, int width, std::uint8_t attr, const KeyList& exit_keys, int start_col) {
  return edit_field(text, width, attr, exit_keys, kFieldAny, start_col, false, false);
}

// Enter, the tab keys, Up and Down store the padded digits in text; Esc and F10 return with text
// as it was.
int edit_digits(std::string& text, int width, std::uint8_t attr) {
  width = std::clamp(width, 1, kMaxWidth);
  std::string work = text;
  pad_spaces(work, width);
  const int field_pos = get_cursor();
  put_text(field_pos, work, attr);
  int col = 0;
  bool insert = false;   // this editor's own insert flag; the cursor shape stays
  bool touched = false;  // a digit typed, or Left, Right, Del or insert turned on
  // The key that opened the field arrives as the text's first character.
  int pending = text.empty() ? -1 : static_cast<unsigned char>(text[0]);

  for (;;) {
    set_cursor(field_pos + 2 * col);
    const bool from_text = pending >= 0;
    const int key = from_text ? pending : wait_key();
    pending = -1;
    switch (key) {
      case kKeyEnter:
      case kKeyTab:
      case kKeyShiftTab:
      case kKeyUp:
      case kKeyDown: text = work; return key;
      case kKeyEsc:
      case kKeyF10: return key;
      case kKeyBackspace:
        if (col == 0) break;
        --col;
        remove_at(work, col);
        put_text(field_pos + 2 * col, std::string_view(work).substr(col), attr);
        break;
      case kKeyDel:
        remove_at(work, col);
        put_text(field_pos + 2 * col, std::string_view(work).substr(col), attr);
        touched = true;
        break;
      case kKeyLeft:
        if (col > 0) --col;
        touched = true;
        break;
      case kKeyRight:
        if (col + 1 < width) ++col;
        touched = true;
        break;
      case kKeyIns:
        insert = !insert;
        if (insert) touched = true;
        break;
      default:
        if (!is_digit(key)) {
          ring_bell();
          break;
        }
        // The digit taken from text must not wipe the rest. With "12" the '1' is written over
        // itself and the cursor moves to column 1, so typing 5 then gives "15". A first digit from
        // the keyboard does replace the whole field, unless touched is set.
        if (!touched && !from_text) {
          work.assign(static_cast<std::size_t>(width), ' ');
          put_text(field_pos, work, attr);
        }
        if (insert)
          insert_at(work, col, static_cast<char>(key));
        else
          work[static_cast<std::size_t>(col)] = static_cast<char>(key);
        put_text(field_pos + 2 * col, std::string_view(work).substr(col), attr);
        touched = true;
        if (col < width - 1) ++col;
        break;
    }
  }
}

// Reads a single key. An allowed character is stored in value and reported as Enter, the listed
// control keys come back unchanged, and anything else rings the bell and returns 7, so the caller
// has to call again for another try.
int pick_char(std::string_view allowed, std::string& value, std::uint8_t attr) {
  const int pos = get_cursor();
  put_text(pos, value, attr);
  const int key = wait_key();
  switch (key) {
    case kKeyEnter:
    case kKeyEsc:
    case kKeyTab:
    case kKeyShiftTab:
    case kKeyF1:
    case kKeyF2:
    case kKeyF3:
    case kKeyF4:
    case kKeyF5:
    case kKeyF6:
    case kKeyF7:
    case kKeyF8:
    case kKeyF9:
    case kKeyF10:
    case kKeyUp:
    case kKeyDown: return key;
    default: break;
  }
  // The range is checked before the cast to char, which would cut a larger key code down to some
  // character: 321 would become 65, 'A'.
  if (key > 0 && key < 256 && allowed.find(static_cast<char>(key)) != std::string_view::npos) {
    put_char(pos, static_cast<std::uint8_t>(key), attr);
    if (value.empty())
      value.push_back(static_cast<char>(key));
    else
      value[0] = static_cast<char>(key);
    return kKeyEnter;
  }
  ring_bell();
  return 7;
}

// Pads the caller's own strings, not copies. Rows lie 160 bytes apart, 80 cells of two bytes.
void draw_lines(std::span<std::string> lines, int pos, int rows, int cols, std::uint8_t attr) {
  const int n = std::min(rows, static_cast<int>(lines.size()));
  for (int i = 0; i < n; ++i) {
    pad_spaces(lines[static_cast<std::size_t>(i)], cols);
    put_text(pos + 160 * i, lines[static_cast<std::size_t>(i)], attr);
  }
}

// Edits the rows directly in the caller's strings until a key from exit_keys is pressed. In mode
// 2, moving past the first or last row also ends the edit, returning Left or Right; in other modes
// the movement wraps around.
int edit_lines(int pos, int rows, int cols, std::span<std::string> lines, std::uint8_t attr, const KeyList& exit_keys,
               int mode) {
  rows = std::min(rows, static_cast<int>(lines.size()));
  cols = std::clamp(cols, 1, kMaxWidth);
  if (rows <= 0) return kKeyEsc;
  const int kAltD = alt_key_code('D'), kAltE = alt_key_code('E'), kAltI = alt_key_code('I'), kAltC = alt_key_code('C');
  std::vector<int> keys = {kKeyEnter, kKeyDown, kKeyUp,  kKeyHome,          kKeyEnd,
                           kKeyPgUp,  kKeyPgDn, kKeyTab, kKeyShiftTab,      kAltD,
                           kAltE,     kAltI,    kAltC,   alt_key_code('L'), alt_key_code('P')};
  // edit_field has to return for the block's own keys as well as the caller's, but only the
  // caller's end the loop below.
  keys.insert(keys.end(), exit_keys.keys().begin(), exit_keys.keys().end());
  std::span<std::string> shown_lines = lines.first(static_cast<std::size_t>(rows));

  int line = 0, col = 0, key = 0;
  set_cursor_mode(1);
  draw_lines(shown_lines, pos, rows, cols, attr);
  show_cursor();
  do {
    if (mode == 2) {
      if (line >= rows) {
        key = kKeyRight;
        break;
      }
      if (line < 0) {
        key = kKeyLeft;
        break;
      }
    }
    line = ((line % rows) + rows) % rows;
    const int line_pos = pos + 160 * line;
    set_cursor(line_pos);
    std::string& text = shown_lines[static_cast<std::size_t>(line)];
    key = edit_field(text, cols, attr, keys, kFieldAny, col, false, false);
    // edit_field does not return its column, so it is worked out from the cursor, two bytes a
    // cell.
    col = std::clamp((get_cursor() - line_pos) / 2, 0, cols - 1);

    if (key == kKeyTab || key == kKeyDown) {
      ++line;
    } else if (key == kKeyEnter) {
      ++line;
      col = 0;
    } else if (key == kKeyUp || key == kKeyShiftTab) {
      line = (line == 0 && mode != 2) ? rows - 1 : line - 1;
    } else if (key == kKeyHome) {
      col = 0;
    } else if (key == kKeyEnd) {
      col = cols - 1;
    } else if (key == kKeyPgUp) {
      if (mode == 2 && line == 0) {
        // A line outside the block is the signal to leave, picked up at the top of the next pass.
        line = -1;
      } else {
        line = 0;
        col = 0;
      }
    } else if (key == kKeyPgDn) {
      if (mode == 2 && line == rows - 1) {
        line = rows;
      } else {
        line = rows - 1;
        col = 0;
      }
    } else if (key == kAltE) {
      // Cuts the row from the cursor on; draw_lines pads it again, which blanks the rest on the
      // screen.
      if (static_cast<int>(text.size()) > col) text.resize(static_cast<std::size_t>(col));
      draw_lines(shown_lines, pos, rows, cols, attr);
    } else if (key == kAltD) {
      // Moves the current row to the end and clears it there: A B C D with the cursor on B becomes
      // A C D and a blank row.
      std::rotate(shown_lines.begin() + line, shown_lines.begin() + line + 1, shown_lines.end());
      shown_lines.back().clear();
      draw_lines(shown_lines, pos, rows, cols, attr);
    } else if (key == kAltI) {
      if (line == rows - 1) {
        text.clear();
      } else {
        // Brings the last row up below the current one and clears it, so its text is lost: A B C D
        // with the cursor on B becomes A B, a blank row, C. On the last row nothing lies below, so
        // that row itself is cleared.
        std::rotate(shown_lines.begin() + line + 1, shown_lines.end() - 1, shown_lines.end());
        shown_lines[static_cast<std::size_t>(line + 1)].clear();
      }
      draw_lines(shown_lines, pos, rows, cols, attr);
    } else if (key == kAltC) {
      for (std::string& s : shown_lines) s.clear();
      draw_lines(shown_lines, pos, rows, cols, attr);
      line = 0;
      col = 0;
    }
  } while (!key_in_list(key, exit_keys));
  set_cursor_mode(2);
  return key;
}
