// The 80 x 25 text page, the cursor and the key source.
// Owns the page (g_screen.page); every drawing operation of the program
// writes into it and a Terminal back end shows it. Positions are
// row * 160 + column * 2 (rows 0-24, columns 0-79); row 24 is the message
// line, row 0 carries the clock. Every operation clips to the page.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "platform/keycodes.h"  // KeyCode, alt_key_code
#include "platform/terminal.h"

// Position of (row, column).
constexpr int screen_pos(int row, int col) { return row * 160 + col * 2; }

// Attributes the program uses.
enum : std::uint8_t {
  kAttrNormal = 0x07,
  kAttrBright = 0x0F,
  kAttrTemplate = 0x17,
  kAttrDateLine = 0x39,
  kAttrMessage = 0x4F,
  kAttrBanner = 0x1E,
};

struct ScreenState {
  TextPage page{};               // the text page: (character, attribute) per cell
  Terminal* terminal = nullptr;  // the back end showing the page; null: nothing shown
  int colour_display = 1;        // 1 attributes written unchanged, 0 monochrome mapping
  int snow_check = 0;            // kept for the -M switch; no effect on a terminal
  int cursor_mode = 2;           // 1 block, 2 underline
  int cursor_shown = 1;          // 1 visible, 0 hidden
  int cursor_pos = 0;            // the cursor's position
  int saved_cursor = 0;          // position kept by save_cursor()
  // Frame characters (CP437): double horizontal, single vertical lines.
  std::uint8_t frame_top_left = 0xD5, frame_top_right = 0xB8, frame_horizontal = 0xCD, frame_vertical = 0xB3,
               frame_left_joint = 0xC6, frame_right_joint = 0xB5, frame_bottom_left = 0xD4, frame_bottom_right = 0xBE;
  // Called on each idle pass of wait_key() after the clock: the timecard
  // layer sets it to refresh a running timer's row. May be empty.
  std::function<void()> idle_hook;
  // Called from wait_key() when SIGHUP or SIGTERM arrived; set by the shell
  // to run the orderly shutdown. May be empty.
  std::function<void()> shutdown_hook;
  // Shows a section of the help file ("VIEW", "ADD", ...) and returns
  // after its key; set by the shell, which owns the help viewer, so that
  // the screens below it can offer help. May be empty.
  std::function<void(std::string_view section)> help_hook;
};
extern ScreenState g_screen;

// Puts the screen state back to its start values (page blank with
// attribute 7, cursor underline at 0); keeps the terminal.
void reset_screen();

// Makes t the back end (not owned). Null: nothing is shown.
void set_terminal(Terminal* t);

// Writing. put_text returns pos + 2 * length; text past the row's end goes
// on in the next row, past the page's end it is dropped.
std::uint8_t map_attribute(std::uint8_t attr);
int put_text(int pos, std::string_view text, std::uint8_t attr);
int put_text_cursor(int pos, std::string_view text, std::uint8_t attr);
void put_char(int pos, std::uint8_t ch, std::uint8_t attr);
void blank_field(int pos, int len, std::uint8_t attr);
void blank_lines(int pos, int count, std::uint8_t attr);
void clear_area(int pos, int rows, int cols, std::uint8_t attr);
void clear_screen_attr(std::uint8_t attr);
void clear_screen();

// Reading the page back (tests, the teletype, report output).
std::uint8_t char_at(int row, int col);
std::uint8_t attr_at(int row, int col);
std::string row_text(int row);  // the 80 characters of a row, CP437 bytes

// Rectangles: rows x cols cells (2 bytes each, row after row).
void save_area(int pos, int rows, int cols, std::uint8_t* buffer);
void restore_area(int pos, int rows, int cols, const std::uint8_t* buffer);

// A saved rectangle that is put back when the object goes away.
class SavedRect {
 public:
  SavedRect(int pos, int rows, int cols);
  ~SavedRect();
  SavedRect(const SavedRect&) = delete;
  SavedRect& operator=(const SavedRect&) = delete;
  void restore() const;  // puts the cells back now (and again at the end)
 private:
  int pos_, rows_, cols_;
  std::vector<std::uint8_t> cells_;
};

// Cursor.
void set_cursor(int pos);
int get_cursor();
void cursor_up();
void cursor_down();
void cursor_left();
void cursor_right();
void save_cursor();
void restore_cursor();
void show_cursor();
void hide_cursor();
void set_cursor_mode(int mode);

// Keys.
int read_key();      // waits for a key without the clock
bool key_waiting();  // a key is typed ahead (does not wait)
int wait_key();      // waits for a key while refreshing the clock on row 0
void flush_keyboard();
void ring_bell();

// Refreshes the today strings and writes "  Today is  <long date>" at
// date_pos (0x39) and the 12-hour clock at clock_pos (0x4F).
void show_today_line(int date_pos, int clock_pos);

// Waits for a key like wait_key() but with the date line at date_pos
// (the title screen's), without the idle hook.
int wait_key_with_date_at(int date_pos);

// Sends the page to the terminal now.
void refresh_screen();

// Called once at start-up: colour or monochrome from the terminal.
void detect_video();
