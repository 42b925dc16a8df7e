// A pseudo-terminal playing the user's terminal for the curses back end
// (tests and benchmarks): keys are typed into it and everything the
// program sends is collected.
#pragma once

#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/curses_terminal.h"

class PtyTerminal {
 public:
  // term: the TERM the terminal is opened with.
  explicit PtyTerminal(const char* term = "tmux-256color") {
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) return;
    // The reader polls so that hang_up() can stop it while the program's
    // side of the terminal is still open.
    reader_ = std::thread([this] {
      char buf[4096];
      while (!stop_) {
        pollfd p{master_, POLLIN, 0};
        int ready = ::poll(&p, 1, 20);
        if (ready < 0) break;
        if (ready == 0) continue;
        ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) break;
        std::lock_guard<std::mutex> lock(mutex_);
        output_.append(buf, static_cast<std::size_t>(n));
      }
    });
    setenv("TERM", term, 1);
    in_ = fdopen(dup(slave_), "r");
    out_ = fdopen(dup(slave_), "w");
    terminal = CursesTerminal::open(&error, in_, out_);
    setenv("TERM", "tmux-256color", 1);
  }
  ~PtyTerminal() {
    terminal.reset();
    if (in_) std::fclose(in_);
    if (out_) std::fclose(out_);
    if (slave_ >= 0) ::close(slave_);
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (master_ >= 0) ::close(master_);
  }

  // Closes the terminal's side, as closing its window does.
  void hang_up() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

  void type(const std::string& keys) { (void)!::write(master_, keys.data(), keys.size()); }

  // Gives the terminal a new size and tells curses, as a window resize does.
  void resize(int rows, int cols) {
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    ioctl(master_, TIOCSWINSZ, &ws);
    std::raise(SIGWINCH);
  }

  // Everything the program sent since the last call. The program writes
  // to the terminal from the test's own thread, so all it sent is in the
  // terminal before a mark written now: the reader is waited for (30 s at
  // most, however long a loaded machine holds it back) until the mark
  // arrives, and the mark is cut off.
  std::string take_output() {
    const std::string mark = "{pty mark " + std::to_string(++marks_) + "}";
    (void)!::write(slave_, mark.data(), mark.size());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        std::size_t at = output_.find(mark);
        if (at != std::string::npos || stop_ || std::chrono::steady_clock::now() >= end) {
          std::string s = output_.substr(0, at);
          output_.erase(0, at == std::string::npos ? std::string::npos : at + mark.size());
          return s;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  // Waits (up to timeout_ms) until the output holds needle, then takes it
  // as take_output() does; what came so far when the time is up.
  std::string take_output_with(const std::string& needle, int timeout_ms = 30000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (output_.find(needle) != std::string::npos) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return take_output();
  }

  std::unique_ptr<CursesTerminal> terminal;
  std::string error;  // why the terminal could not be opened

 private:
  int master_ = -1, slave_ = -1;
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
  int marks_ = 0;
  std::atomic<bool> stop_{false};
  std::thread reader_;
  std::mutex mutex_;
  std::string output_;
};
