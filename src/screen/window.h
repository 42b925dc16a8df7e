// Window furniture over the text page: framed boxes (plain, titled and
// opening), centred notices, the message line on row 24 with its bell,
// the yes/no prompt, the console line input, the printer test and the
// file test. Nothing is kept between calls: the page holds the windows,
// and a caller that must give a covered area back saves it first
// (SavedRect, save_area).
//
// A box at pos with rows x cols interior cells covers rows + 2 screen
// rows and cols + 2 columns: "╒═╕", "│ │" per interior row, "╘═╛", the
// whole box in one attribute.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

struct WindowState {
  // The database engine's last error detail code (db_error), appended by
  // show_error(). The engine sits above this layer and shows nothing, so
  // the program's start-up sets this to read the engine's state; empty
  // gives 0.
  std::function<int()> error_code;
};
extern WindowState g_window;
void reset_window();

// A box with fill_char inside when framed is non-zero; when it is 0,
// rows lines of cols fill characters from pos, without a frame.
void draw_frame(int pos, int rows, int cols, std::uint8_t attr, std::uint8_t fill_char, int framed);
void draw_box(int pos, int rows, int cols, std::uint8_t attr);
// The same box shown growing from its middle, sideways two columns per
// step and down two rows every second step. On a real terminal each step
// is shown with a short pause (the whole opening well under a quarter of
// a second); on a test terminal there is no pause.
void open_box(int pos, int rows, int cols, std::uint8_t attr);
// "╞", cols x "═", "╡" at pos: a divider across a box whose left frame is at pos.
void draw_separator(int pos, int cols, std::uint8_t attr);
// A box of rows + 2 interior rows: the title centred over the cols interior
// columns of the first (title_attr), a divider for the second, then rows
// blank rows.
void draw_titled_box(int pos, int rows, int cols, std::string_view title, std::uint8_t box_attr,
                     std::uint8_t title_attr);

// width - 1 fill characters with the text (trimmed of blanks) placed from
// index (width - length) / 2; a text that does not fit is cut.
std::string center_text(std::string_view text, char fill_char, int width);

// A notice box at row 7, column 14 (50 columns; 7 interior rows, 8 for two
// lines) with the text centred on row 11; an '@' splits it into a first
// line and a second one below it, starting in the same column. The cursor
// ends after the last line written.
void show_notice(std::string_view text);

// The message line: the text cut or padded to 80 columns in attribute
// 0x4F, then the bell. It stays until overwritten; no key is awaited.
void show_message(std::string_view text);
void show_messagef(const char* format, ...) __attribute__((format(printf, 1, 2)));
// show_message of "text (code)", with the engine's error code or the given one.
void show_error(std::string_view text);
void show_error(std::string_view text, int code);
// The message line blank in attribute 0x17.
void clear_message();

// Reads keys (without the clock) until Y, N (either case) or Esc; echoes
// Y or N at the cursor and returns 'Y', 'N' or 27. Other keys, the
// extended ones included, are ignored.
int ask_yes_no();

// Reads a line of up to max (at most 80) characters through the console:
// characters from 33 up are echoed and kept, Backspace removes the last
// one (the bell on an empty line), anything else rings the bell. Enter,
// or reaching max characters, ends the line: out holds it, 0 is returned.
// Esc returns 1 and leaves out unchanged.
int read_console_line(std::string& out, int max);

// 1 when the printer of the PRINTER setting can take a job now, else 0.
int printer_status();

// 1 when path names an existing file that is not a folder. The path is a
// host path; callers holding a DOS-style one pass it through the path layer.
int file_exists(const std::string& path);
