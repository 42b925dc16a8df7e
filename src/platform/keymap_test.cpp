/*
 * Checks the key decoder and the CP437 conversions. A table test pushes lists of curses values
 * through a fresh KeyDecoder, ends a burst where the list says so, and compares the keys and the
 * refusal count with the expected ones. A second test covers clear(). The last two check the
 * character tables, first by a round trip over the bytes and then against fixed glyphs.
 */
#include "platform/keymap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/cp437.h"
#include "platform/keycodes.h"

namespace {

using namespace curses_key;

// Marks the end of a burst of input inside a case's input list.
constexpr int kBurst = -1;

// A case that leaves an Esc or a UTF-8 sequence open needs a later value or kBurst to settle it,
// or the decoder would still be holding it when the results are compared.
struct DecodeCase {
  const char* what;
  std::vector<int> input;  // wgetch() values; kBurst ends a burst
  std::vector<int> keys;   // PC key codes decoded
  int refusals;            // bells
};

std::vector<int> bytes(const std::string& s) {
  std::vector<int> v;
  // Going through unsigned char keeps bytes above 0x7F positive. With a signed char, 0xFF would
  // become -1, which the test loop would take for kBurst.
  for (unsigned char c : s) v.push_back(c);
  return v;
}

TEST(KeyDecoder, TableOfInputs) {
  // Codes worth tracing: kF0 + 13 is shift-F1, so kF0 + 22 lies nine scan codes further, hence
  // 0x0900. Esc then 'd' gives scan code 0x20 shifted left by 8, 0x2000. Each of the four bad
  // bytes before the 'x' is refused by itself, while the three bytes of a surrogate half count as
  // one refusal.
  const DecodeCase cases[] = {
      {"function keys",
       {kF0 + 1, kF0 + 10, kF0 + 11, kF0 + 12, kF0 + 13, kF0 + 22},
       {kKeyF1, kKeyF10, kKeyF11, kKeyF12, kKeyShiftF1, kKeyShiftF1 + 0x0900},
       0},
      {"cursor keys",
       {kUp, kDown, kLeft, kRight, kHome, kEnd, kPrevPage, kNextPage, kInsert, kDelete},
       {kKeyUp, kKeyDown, kKeyLeft, kKeyRight, kKeyHome, kKeyEnd, kKeyPgUp, kKeyPgDn, kKeyIns, kKeyDel},
       0},
      {"keypad and vt220 names",
       {kA1, kA3, kC1, kC3, kFind, kSelect},
       {kKeyHome, kKeyPgUp, kKeyEnd, kKeyPgDn, kKeyHome, kKeyEnd},
       0},
      {"shift-tab", {kBackTab}, {kKeyShiftTab}, 0},
      {"every backspace is 8", {8, 127, kBackspace}, {8, 8, 8}, 0},
      {"every enter is 13", {10, 13, kEnter}, {13, 13, 13}, 0},
      {"control keys are ordinary keys", {3, 26, 19, 9}, {3, 26, 19, 9}, 0},
      {"printable ASCII", bytes("aZ~ "), {'a', 'Z', '~', ' '}, 0},
      {"esc alone at the end of a burst", {27, kBurst}, {kKeyEsc}, 0},
      {"esc then a letter is alt", {27, 'd', 27, 'E', kBurst}, {0x2000, 0x1200}, 0},
      {"esc, pause, letter is esc and the letter", {27, kBurst, 'd', kBurst}, {kKeyEsc, 'd'}, 0},
      {"esc then a digit stays esc", {27, '5', kBurst}, {kKeyEsc, '5'}, 0},
      {"esc esc", {27, 27, kBurst}, {kKeyEsc, kKeyEsc}, 0},
      {"esc before a special key", {27, kUp}, {kKeyEsc, kKeyUp}, 0},
      {"utf-8 letters become CP437", bytes("\xC3\xA9\xC3\x87\xC3\xBF"), {0x82, 0x80, 0x98}, 0},
      {"box drawing and greek", bytes("\xE2\x95\x90\xCE\xB1\xE2\x96\x92"), {0xCD, 0xE0, 0xB1}, 0},
      {"a character CP437 lacks",
       bytes("a\xE2\x82\xAC"
             "b"),
       {'a', 'b'},
       1},
      {"CP437 glyphs of control codes are refused", bytes("\xE2\x98\xBA\xE2\x8C\x82"), {}, 2},
      {"no-break space is byte 255, not printable", bytes("\xC2\xA0"), {}, 1},
      {"four-byte character", bytes("\xF0\x9F\x98\x80"), {}, 1},
      {"overlong and stray bytes",
       bytes("\xC0\xAF\x80\xFF"
             "x"),
       {'x'},
       4},
      {"sequence cut by another byte",
       bytes("\xC3"
             "a"),
       {'a'},
       1},
      {"sequence cut by the end of a burst", {0xE2, 0x95, kBurst, 'q'}, {'q'}, 1},
      {"sequence cut by a special key", {0xC3, kDown}, {kKeyDown}, 1},
      {"surrogate halves", bytes("\xED\xA0\x80"), {}, 1},
      {"NUL", {0}, {}, 1},
      {"unknown special key", {kB2, 01000}, {}, 2},
      {"resize gives no key", {kResize}, {}, 0},
  };
  for (const DecodeCase& c : cases) {
    // A new decoder for each case keeps a pending Esc or half-read sequence from leaking into the
    // next one.
    KeyDecoder d;
    for (int v : c.input) {
      if (v == kBurst) {
        d.end_of_burst();
      } else {
        d.feed(v);
      }
    }
    std::vector<int> got;
    while (d.has_key()) got.push_back(d.next_key());
    EXPECT_EQ(got, c.keys) << c.what;
    EXPECT_EQ(d.take_refusals(), c.refusals) << c.what;
  }
}

TEST(KeyDecoder, ClearDropsKeysAndHalfReadInput) {
  KeyDecoder d;
  d.feed('a');
  d.feed(27);
  d.clear();
  d.feed('d');
  d.end_of_burst();
  EXPECT_EQ(d.next_key(), 'd');  // not Alt-D: the Esc went with the clear
  EXPECT_FALSE(d.has_key());
  EXPECT_EQ(d.next_key(), 0);
}

TEST(Cp437, EveryByteRoundTripsThroughItsGlyph) {
  // Byte 0 is left out because it shows as a space, which already belongs to byte 32 and so cannot
  // map back to 0.
  for (int b = 1; b < 256; ++b) EXPECT_EQ(unicode_to_cp437(cp437_to_unicode(static_cast<std::uint8_t>(b))), b) << b;
  EXPECT_EQ(cp437_to_unicode(0), U' ');
  EXPECT_EQ(unicode_to_cp437(U'\u20AC'), -1);
}

TEST(Cp437, GlyphsTheScreensUse) {
  struct Case {
    std::uint8_t byte;
    char32_t glyph;
  } cases[] = {{0xD5, U'\u2552'}, {0xB8, U'\u2555'}, {0xCD, U'\u2550'}, {0xB3, U'\u2502'}, {0xC6, U'\u255E'},
               {0xB5, U'\u2561'}, {0xD4, U'\u2558'}, {0xBE, U'\u255B'}, {0xB1, U'\u2592'}, {0x10, U'\u25BA'},
               {0x18, U'\u2191'}, {0x19, U'\u2193'}, {0x1A, U'\u2192'}, {0x1B, U'\u2190'}, {0xDB, U'\u2588'},
               {0x82, U'\u00E9'}, {0xE1, U'\u00DF'}, {0xFA, U'\u00B7'}, {0x7F, U'\u2302'}};
  for (const Case& c : cases) EXPECT_EQ(cp437_to_unicode(c.byte), c.glyph) << int(c.byte);
  // The literals are split before the 'a' because a hex escape takes every hex digit that follows,
  // and 'a' is one.
  EXPECT_EQ(cp437_to_utf8("\xD5\xCD"
                          "a\x82"),
            "\xE2\x95\x92\xE2\x95\x90"
            "a\xC3\xA9");
}

}  // namespace
