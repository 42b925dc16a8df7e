/*
 * Carries out the file-layer interface with POSIX calls and builds whole-file rewrites and copies
 * on top of it. Bytes move by offset, so callers share no file position. The helpers for
 * temporaries and complete writes go through the virtual calls, so a layer that overrides those
 * sees their work too. A rewrite fills a temporary in the target's folder, syncs it, renames it
 * over the target and then syncs the folder; in that order a half-written file never stands under
 * the target's name.
 */
#include "db/file_layer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <vector>

namespace {

// The program's own files are never opened through a symlink planted
// under their names (a write would land in its target), and never when a
// FIFO or a device stands there (a read would block or go elsewhere): the
// open does not block, and anything but a regular file is refused (-1,
// errno ELOOP or EINVAL).
int open_regular(const char* path, int flags, mode_t mode) {
  const int fd = ::open(path, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  struct stat st {};
  // Setting the flags to 0 clears O_NONBLOCK, which was wanted only for the open itself.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fcntl(fd, F_SETFL, 0) != 0) {
    ::close(fd);
    // Set after the close, which could change errno itself.
    errno = EINVAL;
    return -1;
  }
  return fd;
}

struct PosixFiles final : FileLayer {
  int open_rw(const char* path) override { return open_regular(path, O_RDWR, 0); }
  int create(const char* path) override { return open_regular(path, O_RDWR | O_CREAT | O_TRUNC, 0666); }
  long read_at(int fd, std::int64_t offset, void* buf, std::size_t n) override {
    if (offset < 0) return -1;
    std::size_t done = 0;
    // pread may return less than asked, so it repeats until n bytes or the end. Reading 512 bytes
    // at offset 512 of a 700-byte file gives 188. An error after some bytes still returns -1.
    while (done < n) {
      ssize_t got = ::pread(fd, static_cast<char*>(buf) + done, n - done, offset + static_cast<off_t>(done));
      if (got < 0) return -1;
      if (got == 0) break;
      done += static_cast<std::size_t>(got);
    }
    return static_cast<long>(done);
  }
  long write_at(int fd, std::int64_t offset, const void* buf, std::size_t n) override {
    if (offset < 0) return -1;
    std::size_t done = 0;
    while (done < n) {
      ssize_t put = ::pwrite(fd, static_cast<const char*>(buf) + done, n - done, offset + static_cast<off_t>(done));
      // A write that stops partway returns the short count, and -1 only when nothing was written;
      // write_all treats both as failure.
      if (put <= 0) return done > 0 ? static_cast<long>(done) : -1;
      done += static_cast<std::size_t>(put);
    }
    return static_cast<long>(done);
  }
  std::int64_t size(int fd) override {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return -1;
    return st.st_size;
  }
  int close(int fd) override { return ::close(fd); }
};

// Six letters or digits for a temporary's name.
std::string unique_suffix() {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static std::mt19937_64 rng{std::random_device{}() ^ static_cast<std::uint64_t>(::getpid())};
  std::string s(6, 'X');
  // sizeof counts the terminating zero, so 1 is taken off to leave the 62 characters.
  for (char& c : s) c = kChars[rng() % (sizeof kChars - 1)];
  return s;
}

}  // namespace

FileLayer& posix_files() {
  static PosixFiles files;
  return files;
}

int FileLayer::sync(int fd) { return ::fdatasync(fd); }
int FileLayer::truncate(int fd, std::int64_t length) { return ::ftruncate(fd, static_cast<off_t>(length)); }
int FileLayer::create_new(const char* path, mode_t mode) {
  return ::open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}
int FileLayer::open_with(const char* path, int flags, mode_t mode) { return ::open(path, flags | O_CLOEXEC, mode); }
int FileLayer::rename(const char* from, const char* to) { return std::rename(from, to); }
int FileLayer::remove(const char* path) { return ::unlink(path); }
int FileLayer::set_mode(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int FileLayer::mode_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}
int FileLayer::sync_dir(const char* dir) {
  const int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  const int st = ::fsync(fd);
  ::close(fd);
  return st;
}

int FileLayer::open_rw_nofollow(const char* path) { return open_with(path, O_RDWR | O_NOFOLLOW, 0); }

int FileLayer::create_temp(const std::string& beside, mode_t mode, std::string* made) {
  for (int tries = 0; tries < 100; ++tries) {
    std::string name = beside + "." + unique_suffix();
    const int fd = create_new(name.c_str(), mode);
    if (fd >= 0) {
      if (made) *made = std::move(name);
      return fd;
    }
    // Only a name already taken is worth another try with a new suffix; another error ends the
    // search at once.
    if (errno != EEXIST) return -1;
  }
  return -1;
}

bool FileLayer::write_all(int fd, std::int64_t offset, const void* buf, std::size_t n) {
  // An empty write succeeds without a call, so a layer that counts writes does not see it.
  return n == 0 || write_at(fd, offset, buf, n) == static_cast<long>(n);
}

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  // For "/T.DBF" the slash is at 0 and substr would give an empty name, so the root is returned by
  // itself.
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool replace_file(FileLayer& files, const std::string& host, std::string_view data, mode_t mode) {
  std::string temp;
  const int fd = files.create_temp(host, mode, &temp);
  if (fd < 0) return false;
  // The umask may have taken bits the file is meant to have.
  bool ok = files.set_mode(fd, mode) == 0 && files.write_all(fd, 0, data.data(), data.size()) && files.sync(fd) == 0;
  // A close can report a write error that came late, so it must succeed before the rename.
  if (files.close(fd) != 0) ok = false;
  if (ok && files.rename(temp.c_str(), host.c_str()) != 0) ok = false;
  if (!ok) {
    files.remove(temp.c_str());
    return false;
  }
  // The rename is done by now: false here means only that the new entry may not have reached the
  // disk.
  return files.sync_dir(folder_of(host).c_str()) == 0;
}

bool replace_file(const std::string& host, std::string_view data) {
  return replace_file(engine_files(), host, data, S_IRUSR | S_IWUSR);
}

bool copy_to_temp(FileLayer& files, const std::string& from, const std::string& to, std::string* temp) {
  const int in = files.open_with(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0);
  if (in < 0) return false;
  const int mode = files.mode_of(in);
  const int out = mode < 0 ? -1 : files.create_temp(to, static_cast<mode_t>(mode), temp);
  if (out < 0) {
    files.close(in);
    return false;
  }
  bool ok = files.set_mode(out, static_cast<mode_t>(mode)) == 0;
  std::vector<char> buf(1 << 16);
  // A file of 100000 bytes takes reads of 65536, 34464 and 0 bytes. The 0 ends the loop with ok
  // still true, while a failed read or write leaves it false.
  for (std::int64_t at = 0; ok;) {
    const long got = files.read_at(in, at, buf.data(), buf.size());
    if (got < 0) ok = false;
    if (got <= 0) break;
    ok = files.write_all(out, at, buf.data(), static_cast<std::size_t>(got));
    at += got;
  }
  ok = ok && files.sync(out) == 0;
  files.close(in);
  if (files.close(out) != 0) ok = false;
  if (!ok) files.remove(temp->c_str());
  return ok;
}
