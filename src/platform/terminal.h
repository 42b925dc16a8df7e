// The display seam: a back end shows the in-memory text page and delivers
// keys as PC key codes. The curses back end is the only file that includes
// curses; the memory back end serves tests.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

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
  virtual void pause(int microseconds) {
    std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
  }
};

// Thrown by MemoryTerminal when a test's key script runs out: the test
// fails at once instead of hanging in a key loop.
struct KeyScriptExhausted : std::runtime_error {
  KeyScriptExhausted() : std::runtime_error("key script exhausted") {}
};

// A terminal without a display: keys come from a script, the page is read
// back through the screen layer. Counts bells and shows.
class MemoryTerminal : public Terminal {
 public:
  std::deque<int> keys;      // the key script, front first
  int bells = 0;             // bells rung
  int shows = 0;             // show() calls
  bool colours = true;       // what has_colours() answers
  TextPage last_page{};      // the page at the last show()
  CursorView last_cursor{};  // the cursor at the last show()
  bool animate = false;      // what animates() answers
  std::vector<TextPage> frames;  // the page at each pause() (while animate is set)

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
  // A poll (timeout 0) answers whether a key is scripted; a real wait on
  // an empty script would never end, so it fails the test.
  bool wait_input(int timeout_ms) override {
    if (!keys.empty()) return true;
    if (timeout_ms == 0) return false;
    throw KeyScriptExhausted();
  }
  int read_key() override {
    if (keys.empty()) throw KeyScriptExhausted();
    int k = keys.front();
    keys.pop_front();
    return k;
  }
  void flush_keys() override {}  // a script is never typed ahead of time
  void bell() override { ++bells; }
  bool has_colours() override { return colours; }
  bool animates() const override { return animate; }
  void pause(int) override { frames.push_back(last_page); }  // records, never waits
};
