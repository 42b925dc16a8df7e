#include "platform/data_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <string_view>

#include "platform/paths.h"

namespace {

// The lock held by this process.
struct DataLockState {
  int fd = -1;           // open lock file while the lock is held
  std::string path;      // its host path
  int read_fd = -1;      // HDREAD.LCK beside it while the lock is held, -1 when it cannot be had
  int commit_depth = 0;  // nested commit exclusions; the lock is exclusive while > 0
  int reader_fd = -1;    // HDREAD.LCK held shared by a reading command, else -1
};
DataLockState g_lock;

// Opens the readers' lock file of a folder (host path ending in '/', ""
// the current one) without following a symlink: a descriptor, or -1.
int open_read_lock(const std::string& folder, bool create) {
  const std::string path = folder + kReadLockName;
  const int flags = (create ? O_RDWR | O_CREAT : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  const int fd = open(path.c_str(), flags, 0644);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

// flock, again after a signal.
int flock_retry(int fd, int op) {
  int r;
  while ((r = flock(fd, op)) != 0 && errno == EINTR) {
  }
  return r;
}

// The process id written in the lock file; 0 when it holds none (yet).
int read_holder(int fd) {
  char buf[32];
  ssize_t n = pread(fd, buf, sizeof buf, 0);
  if (n <= 0) return 0;
  return parse_lock_holder(std::string_view(buf, static_cast<std::size_t>(n)));
}

bool write_pid(int fd) {
  std::string text = std::to_string(static_cast<long>(getpid())) + "\n";
  if (ftruncate(fd, 0) != 0) return false;
  return pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
}

}  // namespace

int parse_lock_holder(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  long long pid = 0;
  bool digits = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    digits = true;
    pid = pid * 10 + (text[i] - '0');
    if (pid > 0x7FFFFFFF) return 0;
  }
  return digits && pid > 0 ? static_cast<int>(pid) : 0;
}

bool acquire_data_lock(const std::string& data_dir, int& holder_pid) {
  holder_pid = 0;
  std::error_code ec;
  std::string path = std::filesystem::absolute(path_for_write(data_dir + kDataLockName), ec).string();
  if (ec) return false;
  if (g_lock.fd >= 0) {
    if (g_lock.path == path) return true;
    release_data_lock();
  }
  // Close-on-exec: a child (the disk report, a print job) must not keep
  // the lock alive after this program ends.
  // Never through a symlink planted under the name (the pid written below
  // would land in its target), never a FIFO or a device.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return false;
  }
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) {
      // The holder writes its id right after locking: give it a moment.
      for (int tries = 0; tries < 50 && (holder_pid = read_holder(fd)) == 0; ++tries) {
        timespec pause{0, 2'000'000};
        nanosleep(&pause, nullptr);
      }
    }
    close(fd);
    return false;
  }
  if (!write_pid(fd)) {
    close(fd);
    return false;
  }
  g_lock.fd = fd;
  g_lock.path = path;
  g_lock.read_fd = open_read_lock(path.substr(0, path.size() - std::string_view(kDataLockName).size()), true);
  return true;
}

void release_data_lock() {
  if (g_lock.fd < 0) return;
  if (g_lock.read_fd >= 0) close(g_lock.read_fd);
  close(g_lock.fd);
  const int reader = g_lock.reader_fd;
  g_lock = DataLockState{};
  g_lock.reader_fd = reader;
}

void begin_commit_exclusion() {
  if (g_lock.read_fd < 0) return;
  if (g_lock.commit_depth++ == 0) static_cast<void>(flock_retry(g_lock.read_fd, LOCK_EX));
}

void end_commit_exclusion() {
  if (g_lock.read_fd < 0 || g_lock.commit_depth == 0) return;
  if (--g_lock.commit_depth == 0) static_cast<void>(flock_retry(g_lock.read_fd, LOCK_UN));
}

bool begin_reading(const std::string& data_dir) {
  end_reading();
  std::error_code ec;
  std::string folder = std::filesystem::absolute(find_existing(data_dir + kReadLockName), ec).string();
  if (ec) return false;
  folder.resize(folder.size() - std::string_view(kReadLockName).size());
  // A reader that may not create the file in DATA still waits on one that
  // a writer made.
  int fd = open_read_lock(folder, true);
  if (fd < 0) fd = open_read_lock(folder, false);
  if (fd < 0) return false;
  if (flock_retry(fd, LOCK_SH) != 0) {
    close(fd);
    return false;
  }
  g_lock.reader_fd = fd;
  return true;
}

void end_reading() {
  if (g_lock.reader_fd < 0) return;
  close(g_lock.reader_fd);
  g_lock.reader_fd = -1;
}
