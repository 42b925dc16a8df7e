/*
 * Draws boxes, notices and the message line on the text page and runs the small prompts that read
 * a line or a yes or no. Drawing changes only the page, which appears when read_key or another
 * refresh sends it; open_box refreshes by itself only between animation steps. Sizes given for
 * framed boxes count the inside, and the frame adds one cell on each side.
 */
#include "screen/window.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "platform/printer.h"
#include "platform/settings.h"
#include "screen/console.h"
#include "screen/screen.h"

WindowState g_window;

void reset_window() { g_window = WindowState{}; }

namespace {

constexpr int kMessagePos = screen_pos(24, 0);
constexpr int kMessageWidth = 80;
// The opening box takes at most this long in all, and each step at most
// kOpenStepMax.
constexpr auto kOpenTotal = std::chrono::microseconds(100000);
// With 50 columns there are 26 steps of 3846 microseconds each; with 20 columns the 11 steps would
// get 9090 and are held to 4000.
constexpr auto kOpenStepMax = std::chrono::microseconds(4000);

// Writes text from pos on within pos's own row: cells past column 79
// are dropped, never carried into the next row (a box reaching past the
// right edge must not draw into the rows below it).
void put_in_row(int pos, std::string_view text, std::uint8_t attr) {
  // A negative position would give a negative remainder and with it a wrong column.
  if (pos < 0) return;
  int col = (pos % 160) / 2;
  int room = std::max(kScreenCols - col, 0);
  put_text(pos, text.substr(0, static_cast<std::size_t>(room)), attr);
}

void put_cell_in_row(int pos, int offset_cols, std::uint8_t ch, std::uint8_t attr) {
  // Compares the column before adding it to the position, as an offset past column 79 would
  // otherwise land in the next row.
  if (pos < 0 || (pos % 160) / 2 + offset_cols >= kScreenCols) return;
  put_char(pos + offset_cols * 2, ch, attr);
}

std::string fit_line(std::string_view text) {
  std::string line(text.substr(0, kMessageWidth));
  // Padding to the full width lets a short message cover a longer one.
  line.resize(kMessageWidth, ' ');
  return line;
}

}  // namespace

// Unframed, the fill starts at pos itself; framed, pos is the top left corner. A framed 7 x 50 box
// at row 7, column 14 takes rows 7 to 15 and columns 14 to 65. Negative sizes draw nothing.
void draw_frame(int pos, int rows, int cols, std::uint8_t attr, std::uint8_t fill_char, int framed) {
  if (rows < 0 || cols < 0) return;
  std::string fill(static_cast<std::size_t>(cols), static_cast<char>(fill_char));
  if (!framed) {
    for (int r = 0; r < rows; ++r) put_in_row(pos + r * 160, fill, attr);
    return;
  }
  const ScreenState& s = g_screen;
  std::string line(static_cast<std::size_t>(cols), static_cast<char>(s.frame_horizontal));
  auto frame_row = [&](int p, std::uint8_t left, const std::string& middle, std::uint8_t right) {
    put_cell_in_row(p, 0, left, attr);
    put_in_row(p + 2, middle, attr);
    put_cell_in_row(p, cols + 1, right, attr);
  };
  frame_row(pos, s.frame_top_left, line, s.frame_top_right);
  for (int r = 1; r <= rows; ++r) frame_row(pos + r * 160, s.frame_vertical, fill, s.frame_vertical);
  frame_row(pos + (rows + 1) * 160, s.frame_bottom_left, line, s.frame_bottom_right);
}

void draw_box(int pos, int rows, int cols, std::uint8_t attr) { draw_frame(pos, rows, cols, attr, ' ', 1); }

void open_box(int pos, int rows, int cols, std::uint8_t attr) {
  bool animate = g_screen.terminal && g_screen.terminal->animates();
  // At least 1, because the total time is divided by it.
  int steps = std::max(cols / 2 + 1, 1);
  auto pause = std::min(kOpenStepMax, kOpenTotal / steps);
  int half = cols / 2;
  for (int step = 0; half >= 0; ++step, --half) {
    // The height grows by two rows at a time so that the box opens evenly up and down; 7 rows go
    // 0, 0, 2, 2, 4, 4, 6, 6, 7.
    int h = std::min(step & ~1, rows);
    // half shrinks to 0 while the width grows by 2: 50 columns start at width 0, and 5 columns at
    // width 1.
    int w = cols - 2 * half;
    draw_box(pos + ((rows - h) / 2) * 160 + half * 2, h, w, attr);
    if (animate) {
      refresh_screen();
      g_screen.terminal->pause(static_cast<int>(pause.count()));
    }
  }
  // A narrow, tall box runs out of steps before it has its full height: 4 columns and 10 rows only
  // get to height 2. This call completes it, and the caller's next refresh shows it.
  draw_box(pos, rows, cols, attr);
}

void draw_separator(int pos, int cols, std::uint8_t attr) {
  if (cols < 0) return;
  put_cell_in_row(pos, 0, g_screen.frame_left_joint, attr);
  put_in_row(pos + 2, std::string(static_cast<std::size_t>(cols), static_cast<char>(g_screen.frame_horizontal)), attr);
  put_cell_in_row(pos, cols + 1, g_screen.frame_right_joint, attr);
}

void draw_titled_box(int pos, int rows, int cols, std::string_view title, std::uint8_t box_attr,
                     std::uint8_t title_attr) {
  // The two extra rows hold the title and the separator, so the rows for content start at pos + 3
  // * 160.
  draw_box(pos, rows + 2, cols, box_attr);
  // center_text returns one character less than its width, so cols + 1 fills the inside exactly.
  put_in_row(pos + 160 + 2, center_text(title, ' ', cols + 1), title_attr);
  draw_separator(pos + 2 * 160, cols, box_attr);
}

std::string center_text(std::string_view text, char fill_char, int width) {
  if (width <= 1) return {};
  std::size_t first = text.find_first_not_of(' ');
  text = first == std::string_view::npos ? std::string_view{} : text.substr(first);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  std::string buf(static_cast<std::size_t>(width - 1), fill_char);
  int len = std::min(static_cast<int>(text.size()), width - 1);
  // For "abc" and width 10 the buffer has 9 characters and the text starts at 3, with three fill
  // characters on each side. When the space is uneven, the extra one goes to the left. Text of the
  // full width - 1 characters starts at 0.
  int start = (width - len) / 2;
  buf.replace(static_cast<std::size_t>(start), static_cast<std::size_t>(len), text.substr(0, len));
  return buf;
}

void show_notice(std::string_view text) {
  // The first '@' splits the notice into two lines; later ones are shown as they are.
  std::size_t at = text.find('@');
  bool two = at != std::string_view::npos;
  std::string_view first = two ? text.substr(0, at) : text;
  // Inside rows run from 8 to 14, or to 15 with two lines, which puts row 11, or rows 11 and 12,
  // in the middle.
  open_box(screen_pos(7, 14), two ? 8 : 7, 50, kAttrBright);
  int col = std::max((kScreenCols - static_cast<int>(first.size())) / 2, 0);
  put_text_cursor(screen_pos(11, col), first, kAttrBright);
  // The second line starts in the first one's column and is not centred by its own length.
  if (two) put_text_cursor(screen_pos(12, col), text.substr(at + 1), kAttrBright);
}

void show_message(std::string_view text) {
  // The message stays on row 24 until something overwrites it or clear_message is called.
  put_text(kMessagePos, fit_line(text), kAttrMessage);
  ring_bell();
}

void show_messagef(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string s = vformat_text(format, args);
  va_end(args);
  show_message(s);
}

// The code comes from the hook in g_window, or is 0 when none is set.
void show_error(std::string_view text) { show_error(text, g_window.error_code ? g_window.error_code() : 0); }

void show_error(std::string_view text, int code) {
  std::string s(text);
  s += format_text(" (%d)", code);
  show_message(s);
}

void clear_message() { blank_field(kMessagePos, kMessageWidth, kAttrTemplate); }

// Returns 'Y', 'N' or kKeyEsc and ignores every other key without a bell. Lower case answers are
// raised first, so callers compare with capitals only.
int ask_yes_no() {
  for (;;) {
    int k = read_key();
    if (k == kKeyEsc) return kKeyEsc;
    if (k < 0 || k > 255) continue;  // extended keys answer nothing
    if (k == 'y') k = 'Y';
    if (k == 'n') k = 'N';
    if (k == 'Y' || k == 'N') {
      console_putc(static_cast<char>(k));
      return k;
    }
  }
}

int read_console_line(std::string& out, int max) {
  max = std::min(max, 80);
  std::string line;
  // Reaching max ends the input without Enter; with max at 0 or below the result is an empty line
  // at once.
  while (static_cast<int>(line.size()) < max) {
    int k = read_key();
    // Esc leaves out untouched, because line is copied only after the loop.
    if (k == kKeyEsc) return 1;
    if (k == kKeyEnter) break;
    if (k == kKeyBackspace) {
      if (line.empty()) {
        ring_bell();
      } else {
        line.pop_back();
        // Steps back, writes a blank over the character and steps back again.
        console_write("\b \b");
      }
    } else if (k > ' ' && k <= 255) {
      line.push_back(static_cast<char>(k));
      console_putc(static_cast<char>(k));
    } else {
      ring_bell();  // the space, control keys and extended keys
    }
  }
  out = line;
  return 0;
}

int printer_status() { return printer_ready(g_settings.printer) ? 1 : 0; }

int file_exists(const std::string& path) {
  struct stat st {};
  // A directory counts as not existing, and so does a path for which stat fails for any reason,
  // such as missing access rights.
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) ? 1 : 0;
}
