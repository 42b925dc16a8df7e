// Text of the files as the fields of csv and json output: stored dates as
// ISO dates, CP437 as UTF-8, control bytes as the glyphs the screen shows,
// and the quoting of csv fields and json strings. Pure text; no file or
// table is read here.
#pragma once

#include <string>
#include <string_view>

// 2026-12-20 of a stored date YYYYMMDD.
std::string iso_date(std::string_view stored);

// A CP437 text of the files as UTF-8, NUL bytes and trailing blanks dropped.
std::string utf8_text(std::string_view cp437);

// The UTF-8 text with every control byte (0x01-0x1F, 0x7F) as the CP437
// glyph the screen shows for it (ESC as "←"), line feeds kept when asked:
// text of the files never reaches a terminal as a control sequence.
std::string control_glyphs(std::string_view utf8, bool keep_line_feeds);

// Appends text as one csv field (RFC 4180: quoted when it holds a comma,
// a quote or a line end; quotes doubled), its control bytes as glyphs (the
// line feeds between note lines kept).
void append_csv_field(std::string& out, const std::string& text);

// Appends text (UTF-8) as a json string with its escapes.
void append_json_string(std::string& out, const std::string& text);
