// The data folder's lock file HOURDESK.LCK.
#include "platform/data_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/paths.h"

namespace {

constexpr const char* kLockFile = "HOURDESK.LCK";

int g_lock_fd = -1;  // descriptor holding the lock; -1 when not held

// The process id the lock file names, 0 when it holds none.
int read_holder(int fd) {
  char text[32] = {};
  ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return 0;
  return std::atoi(text);
}

}  // namespace

std::string data_lock_message(int holder_pid) {
  return "HOURDESK IS ALREADY RUNNING ON THESE FILES (PROCESS " + std::to_string(holder_pid) + ")";
}

bool acquire_data_lock(const std::string& data_dir, int& holder_pid) {
  if (g_lock_fd >= 0) return true;
  std::string path = path_for_write(data_dir + kLockFile);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    holder_pid = -1;
    return false;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    holder_pid = read_holder(fd);
    ::close(fd);
    return false;
  }
  char text[32];
  int len = std::snprintf(text, sizeof text, "%ld\n", static_cast<long>(::getpid()));
  if (::ftruncate(fd, 0) == 0 && len > 0) {
    ssize_t written = ::pwrite(fd, text, static_cast<std::size_t>(len), 0);
    (void)written;
  }
  g_lock_fd = fd;
  return true;
}

void release_data_lock() {
  if (g_lock_fd < 0) return;
  ::flock(g_lock_fd, LOCK_UN);
  ::close(g_lock_fd);
  g_lock_fd = -1;
}
