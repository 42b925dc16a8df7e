// Turns what a terminal delivers into PC key codes. Input is the stream of
// values curses' wgetch() returns with the keypad on: bytes 0-255 of the
// typed text (UTF-8) and the curses codes of the special keys. Output is
// the key codes of the screen layer: the CP437 byte of an ordinary key or
// the PC scan code shifted left by 8 for an extended key.
//
// Pure code without curses: the curses key numbers it knows are copied
// below, and the curses back end checks them against curses.h at compile
// time.
#pragma once

#include <cstdint>
#include <deque>

// The curses key numbers (KEY_... of curses.h) the decoder understands.
namespace curses_key {
constexpr int kDown = 0402, kUp = 0403, kLeft = 0404, kRight = 0405, kHome = 0406, kBackspace = 0407, kF0 = 0410,
              kDelete = 0512, kInsert = 0513, kNextPage = 0522, kPrevPage = 0523, kEnter = 0527, kA1 = 0534, kA3 = 0535,
              kB2 = 0536, kC1 = 0537, kC3 = 0540, kBackTab = 0541, kEnd = 0550, kFind = 0552, kSelect = 0601,
              kResize = 0632;
}  // namespace curses_key

// Decodes one terminal's input. Feed every value wgetch() returned, then
// call end_of_burst() when no more input is waiting right now: an Esc at
// the end of a burst is the Esc key, an Esc followed in the same burst by a
// letter is Alt and that letter, and an unfinished UTF-8 sequence is
// refused.
class KeyDecoder {
 public:
  void feed(int value);
  void end_of_burst();

  // Keys decoded so far, oldest first.
  bool has_key() const { return !keys_.empty(); }
  int next_key();  // 0 when none
  void clear();    // drops decoded keys and any half-read sequence

  // Input refused since the last call (characters CP437 lacks, unknown
  // special keys, broken UTF-8): the caller rings the bell once for each.
  int take_refusals();

 private:
  void emit(int key) { keys_.push_back(key); }
  void refuse() { ++refusals_; }
  void feed_byte(int byte);
  void finish_utf8();

  std::deque<int> keys_;      // decoded key codes
  int refusals_ = 0;          // refused inputs not yet reported
  bool esc_pending_ = false;  // an Esc waits to see whether a letter follows
  char32_t utf8_value_ = 0;   // code point being assembled
  int utf8_needed_ = 0;       // continuation bytes still expected
  char32_t utf8_min_ = 0;     // smallest code point for this sequence length
};

// The PC code of a curses special key, or 0 for a key the program has no
// code for.
int pc_code_of_curses_key(int key);

// The CP437 byte of a typed Unicode character when it is a printable
// character of the code page (32-126, 128-254), else -1.
int typed_char_to_cp437(char32_t ch);
