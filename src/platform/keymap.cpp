/*
 * Turns the values curses reads into PC key codes. Values 0 to 255 pass through a byte decoder
 * that remembers a pending Esc or a half-read UTF-8 character; others go through the curses key
 * table. Finished keys are fetched with next_key() and rejected input is counted for
 * take_refusals(). A lone Esc stays pending until more input or end_of_burst() settles it.
 */
#include "platform/keymap.h"

#include "platform/cp437.h"
#include "platform/keycodes.h"

int pc_code_of_curses_key(int key) {
  using namespace curses_key;
  // Consecutive keys differ by 0x100: F5 gives 0x3B00 + (4 << 8) = 0x3F00. F11 and F12 lie outside
  // that run.
  if (key > kF0 && key <= kF0 + 10) return kKeyF1 + ((key - kF0 - 1) << 8);
  if (key == kF0 + 11) return kKeyF11;
  if (key == kF0 + 12) return kKeyF12;
  // Terminals of the xterm family send Shift-F1 .. Shift-F10 as F13 .. F22.
  if (key > kF0 + 12 && key <= kF0 + 22) return kKeyShiftF1 + ((key - kF0 - 13) << 8);
  switch (key) {
    case kUp: return kKeyUp;
    case kDown: return kKeyDown;
    case kLeft: return kKeyLeft;
    case kRight: return kKeyRight;
    case kHome:
    case kA1:
    case kFind: return kKeyHome;
    case kEnd:
    case kC1:
    case kSelect: return kKeyEnd;
    case kPrevPage:
    case kA3: return kKeyPgUp;
    case kNextPage:
    case kC3: return kKeyPgDn;
    case kInsert: return kKeyIns;
    case kDelete: return kKeyDel;
    case kBackTab: return kKeyShiftTab;
    case kBackspace: return kKeyBackspace;
    case kEnter: return kKeyEnter;
    default: return 0;
  }
}

// Gives -1 for control codes, 127 and 255 as well as for characters that CP437 lacks.
int typed_char_to_cp437(char32_t ch) {
  int c = unicode_to_cp437(ch);
  if ((c >= 32 && c <= 126) || (c >= 128 && c <= 254)) return c;
  return -1;
}

void KeyDecoder::feed(int value) {
  if (value >= 0 && value <= 255) {
    feed_byte(value);
    return;
  }
  // A special key ends whatever was half read before it.
  end_of_burst();
  if (value == curses_key::kResize) return;  // handled by the back end
  int code = pc_code_of_curses_key(value);
  if (code != 0) {
    emit(code);
  } else {
    refuse();
  }
}

void KeyDecoder::feed_byte(int b) {
  if (utf8_needed_ > 0) {
    if ((b & 0xC0) == 0x80) {
      // Each continuation byte adds six bits: C3 A9 gives (3 << 6) | 0x29 = 0xE9.
      utf8_value_ = (utf8_value_ << 6) | static_cast<char32_t>(b & 0x3F);
      if (--utf8_needed_ == 0) finish_utf8();
      return;
    }
    utf8_needed_ = 0;  // broken sequence: refuse it and read b afresh
    refuse();
  }
  if (esc_pending_) {
    esc_pending_ = false;
    // Esc and a letter in one burst mean Alt, so Esc d gives 0x2000. Before any other byte the Esc
    // counts as a key of its own, and the byte is then read normally.
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z')) {
      emit(alt_key_code(static_cast<char>(b)));
      return;
    }
    emit(kKeyEsc);
  }
  if (b == kKeyEsc) {
    esc_pending_ = true;
  } else if (b == 8 || b == 127) {
    emit(kKeyBackspace);
  } else if (b == 10 || b == 13) {
    emit(kKeyEnter);
  } else if (b == 0) {
    refuse();  // NUL would read as the prefix of an extended key
  } else if (b < 0x80) {
    emit(b);  // printable ASCII and the control keys (Tab, Ctrl-C, ...)
  } else if (b >= 0xC2 && b <= 0xDF) {
    utf8_value_ = static_cast<char32_t>(b & 0x1F), utf8_needed_ = 1, utf8_min_ = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    utf8_value_ = static_cast<char32_t>(b & 0x0F), utf8_needed_ = 2, utf8_min_ = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    utf8_value_ = static_cast<char32_t>(b & 0x07), utf8_needed_ = 3, utf8_min_ = 0x10000;
  } else {
    refuse();  // a stray continuation byte or a byte UTF-8 never uses
  }
}

void KeyDecoder::finish_utf8() {
  char32_t ch = utf8_value_;
  // The minimum rejects overlong forms: E0 80 80 decodes to 0, below 0x800.
  if (ch < utf8_min_ || ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) {
    refuse();
    return;
  }
  int c = typed_char_to_cp437(ch);
  if (c < 0) {
    refuse();
  } else {
    emit(c);
  }
}

void KeyDecoder::end_of_burst() {
  if (utf8_needed_ > 0) {
    utf8_needed_ = 0;
    refuse();
  }
  if (esc_pending_) {
    esc_pending_ = false;
    emit(kKeyEsc);
  }
}

int KeyDecoder::next_key() {
  // 0 can mean "no key" because NUL bytes and unmapped curses keys are refused.
  if (keys_.empty()) return 0;
  int k = keys_.front();
  keys_.pop_front();
  return k;
}

// Drops half-read input too, but keeps the refusal count.
void KeyDecoder::clear() {
  keys_.clear();
  esc_pending_ = false;
  utf8_needed_ = 0;
}

int KeyDecoder::take_refusals() {
  int n = refusals_;
  // Zeroed so that each refusal is reported once.
  refusals_ = 0;
  return n;
}
