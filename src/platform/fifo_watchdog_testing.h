// Test support: a bound on code that must never wait on a FIFO. While a
// FifoWatchdog lives, a thread waits; if the guard is still alive after
// the time given, it records the hang and opens the FIFO for writing and
// closes it again, which releases a reader blocked in open() (it then
// reads the end of the file). The test fails on hung() instead of hanging.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

class FifoWatchdog {
 public:
  FifoWatchdog(std::string fifo, std::chrono::seconds limit) : fifo_(std::move(fifo)) {
    thread_ = std::thread([this, limit] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (done_cv_.wait_for(lock, limit, [this] { return done_; })) return;
      hung_ = true;
      // Writers counted, not present, wake a blocked reader: open and close
      // at once. Again every second while the code under test still waits.
      while (!done_) {
        const int fd = ::open(fifo_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
        done_cv_.wait_for(lock, std::chrono::seconds(1), [this] { return done_; });
      }
    });
  }
  ~FifoWatchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_all();
    thread_.join();
  }
  FifoWatchdog(const FifoWatchdog&) = delete;
  FifoWatchdog& operator=(const FifoWatchdog&) = delete;

  // Whether the time ran out while the guard lived.
  bool hung() {
    std::lock_guard<std::mutex> lock(mutex_);
    return hung_;
  }

 private:
  std::string fifo_;
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  bool hung_ = false;
  std::thread thread_;
};
