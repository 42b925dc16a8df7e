// The display seam: a back end shows the in-memory text page and delivers
// keys as PC key codes. The curses back end is the only file that includes
// curses; the memory back end of the tests is screen/memory_terminal_testing.h.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <thread>

constexpr int kScreenRows = 25;
constexpr int kScreenCols = 80;
constexpr int kScreenCells = kScreenRows * kScreenCols;

// The text page: 2000 cells of (CP437 character byte, attribute byte),
// row after row, exactly as a PC text page holds them.
using TextPage = std::array<std::uint8_t, kScreenCells * 2>;

// The cursor, and how the page's attributes are meant to be seen.
struct CursorView {
  int pos = 0;              // row * 160 + column * 2
  bool shown = true;        // false: hidden
  int mode = 2;             // 1 block, 2 underline
  bool monochrome = false;  // the page holds monochrome attributes: show them without colour
};

class Terminal {
 public:
  virtual ~Terminal() = default;
  // Brings the display up to date with the page and cursor (sends only
  // the cells that changed since the last call).
  virtual void show(const TextPage& page, const CursorView& cursor) = 0;
  // Waits at most timeout_ms milliseconds for a key (-1: without limit);
  // true when a key is waiting.
  virtual bool wait_input(int timeout_ms) = 0;
  // The next key code; waits for one when none is waiting.
  virtual int read_key() = 0;
  // Discards every key typed ahead.
  virtual void flush_keys() = 0;
  // Rings the terminal bell.
  virtual void bell() = 0;
  // True when the terminal shows colours (false selects the monochrome mapping).
  virtual bool has_colours() = 0;
  // True when a person watches: animations (the opening box) show each
  // step and pause() between steps. A test terminal answers false.
  virtual bool animates() const { return false; }
  // Waits between two steps of an animation.
  virtual void pause(int microseconds) { std::this_thread::sleep_for(std::chrono::microseconds(microseconds)); }
};
