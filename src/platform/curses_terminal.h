// The terminal back end: shows the text page on a Linux terminal through
// ncursesw and reads its keys as PC key codes. The only file of the
// program that includes curses.
//
// CP437 bytes are shown as their Unicode glyphs, PC attributes as curses
// colours (bright foreground as the bright colour, or bold on an 8-colour
// terminal; bit 7 as blink), without colour on a terminal that has none
// or when the page holds monochrome attributes. Only the cells that
// changed since the last show() are sent. Keys come in raw mode: Ctrl-C
// and friends are ordinary keys. A terminal smaller than 80 x 25 shows a
// notice until it is enlarged, and a resize redraws the page.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "platform/terminal.h"

// True when standard input and output are both terminals. Otherwise says
// so on standard error (prefixed with program_name) and returns false;
// the caller ends with status 1.
bool check_terminal_streams(const char* program_name);

class CursesTerminal : public Terminal {
 public:
  // Starts curses on the terminal of the given streams. Null (and a
  // message in *error) when the terminal cannot be used.
  static std::unique_ptr<CursesTerminal> open(std::string* error, FILE* in = stdin, FILE* out = stdout);
  ~CursesTerminal() override;
  CursesTerminal(const CursesTerminal&) = delete;
  CursesTerminal& operator=(const CursesTerminal&) = delete;

  // Leaves curses and prints the last page on the normal screen, so the
  // final screen stays readable. Called by the destructor when not before.
  void close();

  void show(const TextPage& page, const CursorView& cursor) override;
  bool wait_input(int timeout_ms) override;
  int read_key() override;
  void flush_keys() override;
  void bell() override;
  bool has_colours() override;
  bool animates() const override { return true; }

 private:
  struct Impl;
  explicit CursesTerminal(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};
