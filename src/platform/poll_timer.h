// A rate limit for the long loops that look at the keyboard and repaint a
// counter between records: due() answers true at most once per interval
// (the first call always), whatever the number of records in between.
#pragma once

#include <chrono>

class PollTimer {
 public:
  explicit PollTimer(std::chrono::milliseconds interval) : interval_(interval) {}
  bool due() {
    const auto now = std::chrono::steady_clock::now();
    if (started_ && now - last_ < interval_) return false;
    started_ = true;
    last_ = now;
    return true;
  }

 private:
  std::chrono::milliseconds interval_;
  std::chrono::steady_clock::time_point last_{};
  bool started_ = false;
};
