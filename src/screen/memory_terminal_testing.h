// The terminal of the screen tests: keys come from a script, the page is
// read back through the screen layer, and the page as it stood at each key
// read is kept, so a test can look at windows that are gone by the time
// the call returns. Header-only; no test framework inside (the benchmarks
// use it too).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/terminal.h"
#include "screen/screen.h"

// Thrown when a test's key script runs out: the test fails at once instead
// of hanging in a key loop.
struct KeyScriptExhausted : std::runtime_error {
  KeyScriptExhausted() : std::runtime_error("key script exhausted") {}
};

// A script entry read as the marker runs the terminal's on_marker action
// (the kill test ends the process there) and hands out the key after it.
inline constexpr int kMarkerKey = 0x7F00;

// A script entry standing for the user waiting: a poll for typed-ahead keys
// sees nothing until the program really waits for a key (the title screen
// drops keys typed ahead of it).
inline constexpr int kKeyPause = -100;

// Text of n cells of a page from (row, col), CP437 bytes.
inline std::string page_text(const TextPage& page, int row, int col, int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += static_cast<char>(page[static_cast<std::size_t>(screen_pos(row, col + i))]);
  return text;
}
// The 80 characters of a row of a page.
inline std::string page_row(const TextPage& page, int row) { return page_text(page, row, 0, kScreenCols); }
// The attribute of a cell of a page.
inline std::uint8_t page_attr(const TextPage& page, int row, int col) {
  return page[static_cast<std::size_t>(screen_pos(row, col) + 1)];
}

class MemoryTerminal : public Terminal {
 public:
  std::deque<int> keys;             // the key script, front first
  int typed_ahead = -1;             // keys a poll finds waiting: -1 all of the script, n the next n
  int bells = 0;                    // bells rung
  int shows = 0;                    // show() calls
  bool colours = true;              // what has_colours() answers
  TextPage last_page{};             // the page at the last show()
  CursorView last_cursor{};         // the cursor at the last show()
  bool animate = false;             // what animates() answers
  std::vector<TextPage> frames;     // the page at each pause() (while animate is set)
  std::vector<TextPage> pages;      // g_screen.page at each read_key(), in order
  std::function<void()> on_marker;  // run when kMarkerKey is read
  std::function<void(int)> on_key;  // run with each key before it is handed out

  void push(int key) { keys.push_back(key); }
  void push_text(const std::string& text) {
    for (unsigned char c : text) keys.push_back(c);
  }
  void push_keys(std::initializer_list<int> list) { keys.insert(keys.end(), list); }

  void show(const TextPage& page, const CursorView& cursor) override {
    ++shows;
    last_page = page;
    last_cursor = cursor;
  }
  // A poll (timeout 0) answers whether a key is typed ahead; a real wait on
  // an empty script would never end, so it fails the test.
  bool wait_input(int timeout_ms) override {
    if (!keys.empty() && keys.front() == kKeyPause) {
      if (timeout_ms == 0) return false;
      keys.pop_front();
    }
    if (timeout_ms == 0) return typed_ahead != 0 && !keys.empty();
    if (!keys.empty()) return true;
    throw KeyScriptExhausted();
  }
  int read_key() override {
    pages.push_back(g_screen.page);
    if (!keys.empty() && keys.front() == kMarkerKey) {
      keys.pop_front();
      if (on_marker) on_marker();
    }
    if (keys.empty()) throw KeyScriptExhausted();
    if (on_key) on_key(keys.front());
    const int key = keys.front();
    keys.pop_front();
    if (typed_ahead > 0) --typed_ahead;
    return key;
  }
  void flush_keys() override {}  // a script is never typed ahead of time
  void bell() override { ++bells; }
  bool has_colours() override { return colours; }
  bool animates() const override { return animate; }
  void pause(int) override { frames.push_back(last_page); }  // records, never waits

  // Text of n cells from (row, col) of the page at the last key read, or at
  // key number k (0 the first read; "" past the last).
  std::string text_at(int row, int col, int n) const { return page_text(at_last_key(), row, col, n); }
  std::string text_at_key(std::size_t k, int row, int col, int n) const {
    return k < pages.size() ? page_text(pages[k], row, col, n) : std::string();
  }
  // The attribute of a cell of the page at the last key read.
  std::uint8_t attr_at_key(int row, int col) const { return page_attr(at_last_key(), row, col); }
  // One row of the page at each key read, in order.
  std::vector<std::string> rows_at_keys(int row) const {
    std::vector<std::string> rows;
    for (const TextPage& page : pages) rows.push_back(page_row(page, row));
    return rows;
  }
  // The page at the last key read (a blank page before the first).
  const TextPage& at_last_key() const {
    static const TextPage none{};
    return pages.empty() ? none : pages.back();
  }
};
