// The curses back end driven through a pseudo-terminal: the test plays the
// terminal, typing key sequences and reading what the program sends.
#include "platform/curses_terminal.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "platform/keycodes.h"

namespace {

class PtyTerminal {
 public:
  PtyTerminal() {
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) return;
    reader_ = std::thread([this] {
      char buf[4096];
      for (;;) {
        ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) break;
        std::lock_guard<std::mutex> lock(mutex_);
        output_.append(buf, static_cast<std::size_t>(n));
      }
    });
    setenv("TERM", "tmux-256color", 1);
    in_ = fdopen(dup(slave_), "r");
    out_ = fdopen(dup(slave_), "w");
    std::string error;
    terminal = CursesTerminal::open(&error, in_, out_);
  }
  ~PtyTerminal() {
    terminal.reset();
    if (in_) std::fclose(in_);
    if (out_) std::fclose(out_);
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);  // ends the reader's read
    if (reader_.joinable()) reader_.join();
  }

  void type(const std::string& keys) { (void)!::write(master_, keys.data(), keys.size()); }

  // Everything the program sent since the last call, once it went quiet.
  std::string take_output() {
    std::size_t last = static_cast<std::size_t>(-1);
    for (int i = 0; i < 100; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::lock_guard<std::mutex> lock(mutex_);
      if (output_.size() == last) break;
      last = output_.size();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    std::string s;
    s.swap(output_);
    return s;
  }

  std::unique_ptr<CursesTerminal> terminal;

 private:
  int master_ = -1, slave_ = -1;
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
  std::thread reader_;
  std::mutex mutex_;
  std::string output_;
};

TextPage blank_page() {
  TextPage page{};
  for (int i = 0; i < kScreenCells; ++i) page[i * 2] = ' ', page[i * 2 + 1] = 0x07;
  return page;
}

void write_at(TextPage& page, int row, int col, const std::string& text, std::uint8_t attr) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    int p = (row * 80 + col + static_cast<int>(i)) * 2;
    page[p] = static_cast<std::uint8_t>(text[i]);
    page[p + 1] = attr;
  }
}

TEST(CursesTerminal, KeysArriveAsPcCodesInRawMode) {
  PtyTerminal pty;
  ASSERT_TRUE(pty.terminal);
  struct Case {
    const char* typed;
    std::vector<int> keys;
  } cases[] = {
      {"\033OA", {kKeyUp}},
      {"\033OP\033[15~", {kKeyF1, kKeyF5}},
      {"\033[1~\033[4~\033[5~\033[6~", {kKeyHome, kKeyEnd, kKeyPgUp, kKeyPgDn}},
      {"\033[2~\033[3~\033[Z", {kKeyIns, kKeyDel, kKeyShiftTab}},
      {"\033d", {0x2000}},
      {"\033", {kKeyEsc}},
      {"\r\n\177\010", {13, 13, 8, 8}},
      {"\003\032\023\021\034", {3, 26, 19, 17, 28}},  // Ctrl-C, Z, S, Q, \ are keys, not signals
      {"\xC3\xA9x", {0x82, 'x'}},
  };
  for (const Case& c : cases) {
    pty.type(c.typed);
    for (int want : c.keys) {
      ASSERT_TRUE(pty.terminal->wait_input(2000)) << c.typed;
      EXPECT_EQ(pty.terminal->read_key(), want) << c.typed;
    }
    EXPECT_FALSE(pty.terminal->wait_input(0)) << c.typed;
  }
}

TEST(CursesTerminal, SendsGlyphsAndThenOnlyTheChangedCells) {
  PtyTerminal pty;
  ASSERT_TRUE(pty.terminal);
  TextPage page = blank_page();
  write_at(page, 3, 10, "\xD5\xCD\xB8 Hello \xB1\x10", 0x1E);
  CursorView cursor;
  cursor.pos = 3 * 160 + 30;
  pty.terminal->show(page, cursor);
  std::string full = pty.take_output();
  EXPECT_NE(full.find("\xE2\x95\x92\xE2\x95\x90\xE2\x95\x95 Hello \xE2\x96\x92\xE2\x96\xBA"), std::string::npos);

  // Showing the same page again sends nothing; one typed character sends a
  // few bytes, not a repaint.
  pty.terminal->show(page, cursor);
  EXPECT_EQ(pty.take_output(), "");
  write_at(page, 3, 15, "x", 0x1E);
  cursor.pos += 2;
  pty.terminal->show(page, cursor);
  std::string one = pty.take_output();
  EXPECT_NE(one.find('x'), std::string::npos);
  EXPECT_LT(one.size(), 40u);
}

TEST(CursesTerminal, LeavingPrintsTheLastPageOnTheNormalScreen) {
  PtyTerminal pty;
  ASSERT_TRUE(pty.terminal);
  TextPage page = blank_page();
  write_at(page, 0, 0, "TITLE", 0x1E);
  write_at(page, 2, 4, "LAST LINE \xCD", 0x4F);
  write_at(page, 1, 0, "hidden", 0x11);  // text in its own background colour
  pty.terminal->show(page, CursorView{});
  pty.take_output();
  pty.terminal->close();
  std::string out = pty.take_output();
  // The pty turns "\n" into CR LF on the way out.
  EXPECT_NE(out.find("TITLE\r\n\r\n    LAST LINE \xE2\x95\x90\r\n"), std::string::npos);
  EXPECT_EQ(out.find("hidden"), std::string::npos);
}

}  // namespace
