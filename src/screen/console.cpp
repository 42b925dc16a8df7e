#include "screen/console.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "screen/screen.h"

namespace {

// Console text of long operations is shown as it comes, at most this
// often; a key wait shows the rest.
constexpr auto kShowInterval = std::chrono::milliseconds(50);
std::chrono::steady_clock::time_point g_last_show{};

void scroll_up() {
  std::memmove(g_screen.page.data(), g_screen.page.data() + 160, 160 * (kScreenRows - 1));
  blank_lines(screen_pos(kScreenRows - 1, 0), 1, kAttrNormal);
}

// The cursor's row and column, brought onto the page (scrolling when it
// stands below the last row).
void cursor_cell(int& row, int& col) {
  int pos = std::max(get_cursor(), 0);
  row = pos / 160;
  col = (pos % 160) / 2;
  while (row >= kScreenRows) {
    scroll_up();
    --row;
  }
}

void put_one(char c, int& row, int& col) {
  switch (c) {
    case '\n':
      col = 0;
      ++row;
      break;
    case '\r': col = 0; break;
    case '\b':
      if (col > 0) --col;
      break;
    case '\t': col = (col / 8 + 1) * 8; break;
    case '\a': ring_bell(); break;
    default: {
      int p = screen_pos(row, col);
      g_screen.page[p] = static_cast<std::uint8_t>(c);
      ++col;
    }
  }
  if (col >= kScreenCols) {
    col = 0;
    ++row;
  }
  if (row >= kScreenRows) {
    scroll_up();
    row = kScreenRows - 1;
  }
}

void maybe_show() {
  auto now = std::chrono::steady_clock::now();
  if (now - g_last_show < kShowInterval) return;
  g_last_show = now;
  refresh_screen();
}

}  // namespace

void console_write(std::string_view text) {
  int row, col;
  cursor_cell(row, col);
  for (char c : text) put_one(c, row, col);
  set_cursor(screen_pos(row, col));
  maybe_show();
}

void console_putc(char c) { console_write(std::string_view(&c, 1)); }

void console_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string s = vformat_text(format, args);
  va_end(args);
  console_write(s);
}
