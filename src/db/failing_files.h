// A file layer for tests that fails where it is told and otherwise goes to
// the disk: the Nth read or the Nth write, or every write while
// fail_writes is set, each counted only on the files whose path ends in
// `only` (every file while it is empty). Put it in g_engine.files before
// the files are opened. Header-only; no test framework inside.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "db/engine.h"

struct FailingFiles final : FileLayer {
  std::string only;                  // path suffix of the files that may fail ("" every file)
  int fail_read = 0;                 // the Nth counted read fails (1-based); 0 none
  int fail_write = 0;                // the Nth counted write fails (1-based); 0 none
  bool fail_writes = false;          // every write to a counted file fails while set
  int reads = 0;                     // reads of counted files so far
  int writes = 0;                    // writes to counted files so far
  std::map<int, std::string> paths;  // descriptor -> path of the open files

  int open_rw(const char* path) override { return track(posix_files().open_rw(path), path); }
  int create(const char* path) override { return track(posix_files().create(path), path); }
  long read_at(int fd, std::int64_t offset, void* buf, std::size_t n) override {
    if (counted(fd) && ++reads == fail_read) return -1;
    return posix_files().read_at(fd, offset, buf, n);
  }
  long write_at(int fd, std::int64_t offset, const void* buf, std::size_t n) override {
    if (counted(fd) && (++writes == fail_write || fail_writes)) return -1;
    return posix_files().write_at(fd, offset, buf, n);
  }
  std::int64_t size(int fd) override { return posix_files().size(fd); }
  int close(int fd) override {
    paths.erase(fd);
    return posix_files().close(fd);
  }

 private:
  int track(int fd, const char* path) {
    if (fd >= 0) paths[fd] = path;
    return fd;
  }
  bool counted(int fd) const {
    if (only.empty()) return true;
    auto it = paths.find(fd);
    if (it == paths.end()) return false;
    const std::string& p = it->second;
    return p.size() >= only.size() && p.compare(p.size() - only.size(), only.size(), only) == 0;
  }
};
