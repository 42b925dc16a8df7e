// Code page 437: the character set of the text page and of every data file.
// Maps its 256 bytes to the Unicode characters a terminal shows for them
// (box drawing, shading, arrows and the rest) and typed characters back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The Unicode character shown for a CP437 byte. Byte 0 shows as a space;
// 1-31 and 127 show their PC glyphs (smileys, arrows, the 0x10 triangle).
char32_t cp437_to_unicode(std::uint8_t byte);

// The CP437 byte of a Unicode character, or -1 when the code page lacks it.
// ASCII maps to itself; the PC glyphs of 1-31 and 127 map back to those bytes.
int unicode_to_cp437(char32_t ch);

// Appends the UTF-8 form of ch to out.
void append_utf8(std::string& out, char32_t ch);

// A CP437 text as UTF-8 (for the normal screen after the program ends).
std::string cp437_to_utf8(std::string_view text);

// A UTF-8 text as CP437 bytes. False when the bytes are not UTF-8 or a
// character has no CP437 byte; *out then holds what was converted, with
// '?' for each such character when lenient (and the rest converted too).
bool utf8_to_cp437(std::string_view text, std::string* out, bool lenient = false);
