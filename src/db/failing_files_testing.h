// A file layer for tests that fails where it is told and otherwise goes to
// the disk: the Nth read or the Nth write, or every write while
// fail_writes is set, each counted only on the files whose path ends in
// `only` (every file while it is empty). Put it in g_engine.files before
// the files are opened. CrashFiles below kills the process at, or fails,
// the Nth call that changes a file, for crash matrices. Header-only; no
// test framework inside.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <functional>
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
  int open_with(const char* path, int flags, mode_t bits) override {
    return track(posix_files().open_with(path, flags, bits), path);
  }
  int create_new(const char* path, mode_t bits) override { return track(posix_files().create_new(path, bits), path); }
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

// Counts the calls that change files (writes, syncs, truncations,
// creations, renames, mode changes, removals, folder syncs) and does
// something to the Nth.
struct CrashFiles final : FileLayer {
  enum Mode { Count, Kill, Torn, Fail, Short, Full };
  Mode mode = Count;
  int at = 0;     // 1-based call to act on
  int calls = 0;  // changing calls seen
  // Called after each file the layer removes (the journal's removal is a
  // commit point: a matrix takes its snapshots there).
  std::function<void(const char* path)> removed;
  // Called after each rename, with the new name.
  std::function<void(const char* path)> renamed;
  // Kill, Torn, Fail and Short act on the Nth call only; Torn and Short
  // write the sectors of the first half of the write (up to a 512-byte
  // boundary of the file), then Torn dies. A full disk
  // refuses, from the Nth call on, every write that would make a file
  // longer; overwriting bytes a file holds still works, as on a real disk.
  bool hit() { return ++calls == at && mode != Count && mode != Full; }
  void die() { ::kill(::getpid(), SIGKILL); }

  int open_rw(const char* path) override { return posix_files().open_rw(path); }
  int create(const char* path) override {
    if (hit()) {
      if (mode == Kill || mode == Torn) die();
      return -1;
    }
    return posix_files().create(path);
  }
  long read_at(int fd, std::int64_t offset, void* buf, std::size_t n) override {
    return posix_files().read_at(fd, offset, buf, n);
  }
  long write_at(int fd, std::int64_t offset, const void* buf, std::size_t n) override {
    if (mode == Full) {
      if (++calls >= at && offset + static_cast<std::int64_t>(n) > posix_files().size(fd)) return -1;
      return posix_files().write_at(fd, offset, buf, n);
    }
    if (hit()) {
      if (mode == Fail) return -1;
      if (mode == Kill) die();
      // Cut at a 512-byte boundary of the file, as a disk writes whole
      // sectors: the sectors of the first half of the write reach it.
      const std::int64_t cut = (offset + static_cast<std::int64_t>(n / 2)) / 512 * 512;
      const std::size_t part = cut > offset ? static_cast<std::size_t>(cut - offset) : 0;
      const long half = part > 0 ? posix_files().write_at(fd, offset, buf, part) : 0;
      if (mode == Torn) die();
      return half;  // Short: the disk took half
    }
    return posix_files().write_at(fd, offset, buf, n);
  }
  std::int64_t size(int fd) override { return posix_files().size(fd); }
  int close(int fd) override { return posix_files().close(fd); }
  int sync(int fd) override { return acted() ? -1 : posix_files().sync(fd); }
  int truncate(int fd, std::int64_t length) override { return acted() ? -1 : posix_files().truncate(fd, length); }
  int create_new(const char* path, mode_t bits) override { return acted() ? -1 : posix_files().create_new(path, bits); }
  int open_with(const char* path, int flags, mode_t bits) override {
    if ((flags & (O_CREAT | O_TRUNC)) && acted()) return -1;
    return posix_files().open_with(path, flags, bits);
  }
  int rename(const char* from, const char* to) override {
    if (acted()) return -1;
    const int done = posix_files().rename(from, to);
    if (done == 0 && renamed) renamed(to);
    return done;
  }
  int set_mode(int fd, mode_t bits) override { return acted() ? -1 : posix_files().set_mode(fd, bits); }
  int remove(const char* path) override {
    if (acted()) return -1;
    const int done = posix_files().remove(path);
    if (done == 0 && removed) removed(path);
    return done;
  }
  int sync_dir(const char* dir) override { return acted() ? -1 : posix_files().sync_dir(dir); }
  // Calls that are not writes: killed before, or failing.
  bool acted() {
    if (!hit()) return false;
    if (mode == Kill || mode == Torn) die();
    return true;
  }
};
