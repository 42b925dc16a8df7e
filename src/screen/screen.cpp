/*
 * Keeps the screen as character and attribute byte pairs in g_screen.page; the drawing functions
 * change only that memory, and refresh_screen hands it to the terminal. Attributes go through
 * map_attribute when cells are written, so detect_video has to run before drawing, and after
 * set_terminal. read_key and wait_with_clock refresh the page themselves before they wait, so
 * callers can draw and then simply ask for a key. While waiting, both look at regular intervals
 * for a requested shutdown.
 */
#include "screen/screen.h"

#include <sys/time.h>

#include <algorithm>
#include <cstdio>

#include "dates/dates.h"
#include "platform/signals.h"

ScreenState g_screen;

namespace {

// Tests a byte offset, not a cell number, hence the factor 2. Odd offsets pass, so writers test
// the low bit as well.
bool pos_valid(int pos) { return pos >= 0 && pos < kScreenCells * 2; }

// Milliseconds until the wall clock's next second, so the clock on row 0
// changes on time without polling.
int ms_to_next_second() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  int ms = 1000 - static_cast<int>(tv.tv_usec / 1000);
  // At 250000 microseconds the wait is 750 ms. Just before the second changes the result could be
  // 1 ms; raising it to 10 carries the wait past the change.
  return std::clamp(ms, 10, 1000);
}

void check_shutdown() {
  // Calling an empty std::function throws, hence the test of the hook. If the hook returns, the
  // caller goes on waiting for its key.
  if (shutdown_requested() && g_screen.shutdown_hook) g_screen.shutdown_hook();
}

}  // namespace

void reset_screen() {
  Terminal* t = g_screen.terminal;
  // This also drops all hooks and sets colour_display back to 1, so hooks and detect_video are
  // needed again after a reset.
  g_screen = ScreenState{};
  g_screen.terminal = t;
  for (int i = 0; i < kScreenCells; ++i) {
    g_screen.page[i * 2] = ' ';
    g_screen.page[i * 2 + 1] = kAttrNormal;
  }
}

void set_terminal(Terminal* t) { g_screen.terminal = t; }

std::uint8_t map_attribute(std::uint8_t attr) {
  // The mapping must be applied just once per write: hidden text becomes 0x00, and mapping 0x00
  // again gives the visible 0x07. Examples for monochrome: 0x11 has equal halves and gives 0x00,
  // 0x0E gives 0x0F, 0x4F gives 0x70.
  if (g_screen.colour_display) return attr;
  // Text whose foreground equals its background stays hidden.
  if ((attr & 0x0F) == ((attr >> 4) & 0x07) && attr != 0) return 0x00;
  if (attr <= 7) return 0x07;
  if (attr <= 15) return 0x0F;
  if (attr == 0x39) return 0x07;
  return 0x70;
}

void put_char(int pos, std::uint8_t ch, std::uint8_t attr) {
  // An odd position would put the character into an attribute byte and shift the pair.
  if (!pos_valid(pos) || (pos & 1)) return;
  g_screen.page[pos] = ch;
  g_screen.page[pos + 1] = map_attribute(attr);
}

int put_text(int pos, std::string_view text, std::uint8_t attr) {
  std::uint8_t a = map_attribute(attr);
  int p = pos;
  for (char c : text) {
    // A NUL ends the text even inside a longer view, and the returned position counts only what
    // came before it.
    if (c == '\0') break;
    if (pos_valid(p) && !(p & 1)) {
      g_screen.page[p] = static_cast<std::uint8_t>(c);
      g_screen.page[p + 1] = a;
    }
    // The position moves on for skipped characters too, so text starting at -4 shows its third
    // character in the first cell.
    p += 2;
  }
  return p;
}

int put_text_cursor(int pos, std::string_view text, std::uint8_t attr) {
  int p = put_text(pos, text, attr);
  // The cursor may end up off the page: two characters at row 24, column 79 (3998) leave it at
  // 4002.
  set_cursor(p);
  return p;
}

void blank_field(int pos, int len, std::uint8_t attr) {
  len = std::clamp(len, 0, 80);
  // The run carries on into the next row: 20 cells from column 70 also blank columns 0 to 9 below.
  for (int i = 0; i < len; ++i) put_char(pos + i * 2, ' ', attr);
}

void blank_lines(int pos, int count, std::uint8_t attr) {
  for (int i = 0; i < count * 80; ++i) put_char(pos + i * 2, ' ', attr);
}

void clear_area(int pos, int rows, int cols, std::uint8_t attr) {
  // Splits the position into row and column so that the rectangle is cut at the right edge instead
  // of wrapping: 5 columns from column 78 clear only 78 and 79.
  int row0 = pos / 160, col0 = (pos % 160) / 2;
  for (int r = std::max(row0, 0); r < std::min(row0 + rows, kScreenRows); ++r)
    for (int c = std::max(col0, 0); c < std::min(col0 + cols, kScreenCols); ++c) put_char(screen_pos(r, c), ' ', attr);
}

void clear_screen_attr(std::uint8_t attr) {
  clear_area(0, kScreenRows, kScreenCols, attr);
  set_cursor(0);
}

void clear_screen() { clear_screen_attr(kAttrNormal); }

std::uint8_t char_at(int row, int col) {
  // Only the resulting offset is checked, so column 80 of row 3 reads column 0 of row 4. Off the
  // page the result is 0, not a blank.
  int p = screen_pos(row, col);
  return pos_valid(p) ? g_screen.page[p] : 0;
}

std::uint8_t attr_at(int row, int col) {
  int p = screen_pos(row, col);
  return pos_valid(p) ? g_screen.page[p + 1] : 0;
}

std::string row_text(int row) {
  std::string s;
  for (int c = 0; c < kScreenCols; ++c) s.push_back(static_cast<char>(char_at(row, c)));
  return s;
}

// Cells outside the page are skipped on both sides: a saved cell that lay
// off the page reads back as a blank and is never written.
void save_area(int pos, int rows, int cols, std::uint8_t* buffer) {
  int row0 = pos / 160, col0 = (pos % 160) / 2;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      // The buffer is laid out by the requested size, not the clipped one, and must hold rows *
      // cols * 2 bytes. In a 3 x 12 area, cell (1, 2) lies at byte 28.
      std::uint8_t* cell = buffer + (r * cols + c) * 2;
      int rr = row0 + r, cc = col0 + c;
      if (rr >= 0 && rr < kScreenRows && cc >= 0 && cc < kScreenCols) {
        cell[0] = g_screen.page[screen_pos(rr, cc)];
        cell[1] = g_screen.page[screen_pos(rr, cc) + 1];
      } else {
        cell[0] = ' ';
        cell[1] = kAttrNormal;
      }
    }
}

// Needs the same pos, rows and cols as the save, since the buffer does not record them.
void restore_area(int pos, int rows, int cols, const std::uint8_t* buffer) {
  int row0 = pos / 160, col0 = (pos % 160) / 2;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      int rr = row0 + r, cc = col0 + c;
      if (rr >= 0 && rr < kScreenRows && cc >= 0 && cc < kScreenCols) {
        const std::uint8_t* cell = buffer + (r * cols + c) * 2;
        // The bytes go back unmapped because they were mapped when first drawn; a hidden 0x00
        // would otherwise turn visible.
        g_screen.page[screen_pos(rr, cc)] = cell[0];
        g_screen.page[screen_pos(rr, cc) + 1] = cell[1];
      }
    }
}

SavedRect::SavedRect(int pos, int rows, int cols)
    : pos_(pos), rows_(rows), cols_(cols), cells_(static_cast<std::size_t>(std::max(rows, 0) * std::max(cols, 0) * 2)) {
  save_area(pos_, rows_, cols_, cells_.data());
}

// Overlapping rectangles must go away in reverse order of creation, as local objects do. Only the
// page changes; the terminal shows it at the next refresh.
SavedRect::~SavedRect() { restore(); }

void SavedRect::restore() const { restore_area(pos_, rows_, cols_, cells_.data()); }

// The cursor functions do no clipping, so moves can leave the page.
void set_cursor(int pos) { g_screen.cursor_pos = pos; }
int get_cursor() { return g_screen.cursor_pos; }
void cursor_up() { g_screen.cursor_pos -= 160; }
void cursor_down() { g_screen.cursor_pos += 160; }
void cursor_left() { g_screen.cursor_pos -= 2; }
void cursor_right() { g_screen.cursor_pos += 2; }
// There is one slot: a second save replaces the first.
void save_cursor() { g_screen.saved_cursor = g_screen.cursor_pos; }
void restore_cursor() { g_screen.cursor_pos = g_screen.saved_cursor; }
void show_cursor() { g_screen.cursor_shown = 1; }
void hide_cursor() { g_screen.cursor_shown = 0; }

void set_cursor_mode(int mode) {
  if (mode != 1 && mode != 2) return;
  g_screen.cursor_mode = mode;
}

void refresh_screen() {
  if (!g_screen.terminal) return;
  CursorView view;
  view.pos = g_screen.cursor_pos;
  view.shown = g_screen.cursor_shown != 0;
  view.mode = g_screen.cursor_mode;
  view.monochrome = g_screen.colour_display == 0;
  g_screen.terminal->show(g_screen.page, view);
}

void ring_bell() {
  if (g_screen.terminal) g_screen.terminal->bell();
}

bool key_waiting() { return g_screen.terminal && g_screen.terminal->wait_input(0); }

int read_key() {
  // Esc stands in for a key when there is no terminal, so loops such as ask_yes_no end instead of
  // spinning.
  if (!g_screen.terminal) return kKeyEsc;
  refresh_screen();
  // Waits in one-second slices so that a SIGHUP or SIGTERM is acted on
  // while nobody types.
  while (!g_screen.terminal->wait_input(1000)) check_shutdown();
  return g_screen.terminal->read_key();
}

void flush_keyboard() {
  if (g_screen.terminal) g_screen.terminal->flush_keys();
}

void show_today_line(int date_pos, int clock_pos) {
  // Must come first, as both the date and the clock below are read from g_today.
  refresh_today();
  std::string date = g_today.long_date;
  while (!date.empty() && date.back() == ' ') date.pop_back();
  char line[64];
  // The padding gives a fixed 37 characters, so a short date covers the remains of a longer one.
  std::snprintf(line, sizeof line, "  Today is  %-25.25s", date.c_str());
  put_text(date_pos, line, kAttrDateLine);
  // Nine characters from column 71, where wait_with_clock puts the clock, reach exactly to column
  // 79.
  std::snprintf(line, sizeof line, "%-9.9s", g_today.clock_12h.c_str());
  put_text(clock_pos, line, kAttrMessage);
}

namespace {
int wait_with_clock(int date_pos, bool idle_hook) {
  if (!g_screen.terminal) return kKeyEsc;
  for (;;) {
    check_shutdown();
    // A key typed ahead is returned at once, without redrawing the clock or running the idle hook.
    if (g_screen.terminal->wait_input(0)) return g_screen.terminal->read_key();
    show_today_line(date_pos, screen_pos(0, 71));
    // Runs before the refresh so that whatever the hook draws is sent together with the new clock.
    if (idle_hook && g_screen.idle_hook) g_screen.idle_hook();
    refresh_screen();
    // A timeout means that the second has changed, and the loop starts over to redraw.
    if (g_screen.terminal->wait_input(ms_to_next_second())) {
      check_shutdown();
      return g_screen.terminal->read_key();
    }
  }
}
}  // namespace

int wait_key() { return wait_with_clock(screen_pos(0, 27), true); }

int wait_key_with_date_at(int date_pos) { return wait_with_clock(date_pos, false); }

void detect_video() {
  g_screen.snow_check = 0;
  g_screen.colour_display = 1;
  // Without a terminal the colour setting stays 1.
  if (g_screen.terminal && !g_screen.terminal->has_colours()) g_screen.colour_display = 0;
}
