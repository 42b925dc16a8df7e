// A file layer that keeps files in memory, for the fuzz targets: no disk
// traffic, and a cap on how large a file may grow.
#pragma once

#include <fcntl.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "db/engine.h"

// Serves each call from two maps: a descriptor leads to a path, and the path to the bytes, a
// lookup that file() does for the calls that take a descriptor. Descriptors hold no position or
// contents of their own, so two of them open on one path see each other's writes at once. Failures
// come back as -1, as the engine's file calls expect.
struct MemoryFiles final : FileLayer {
  static constexpr std::size_t kMaxFile = 16u << 20;
  std::map<std::string, std::vector<std::uint8_t>> files;  // contents by path
  std::map<int, std::string> open_files;                   // descriptor -> path
  // Counts up and is never handed out twice, so a closed descriptor stays unknown.
  int next_fd = 100;

  int open_rw(const char* path) override {
    if (!files.count(path)) return -1;
    open_files[next_fd] = path;
    return next_fd++;
  }
  int create(const char* path) override {
    files[path].clear();
    open_files[next_fd] = path;
    return next_fd++;
  }
  std::vector<std::uint8_t>* file(int fd) {
    auto it = open_files.find(fd);
    return it == open_files.end() ? nullptr : &files[it->second];
  }
  long read_at(int fd, std::int64_t offset, void* buf, std::size_t n) override {
    std::vector<std::uint8_t>* f = file(fd);
    if (!f || offset < 0) return -1;
    // Checked before the subtraction below, which would wrap past the end. A 1500-byte file read
    // at 1024 for 512 bytes gives 476; at 1500 it gives 0.
    if (static_cast<std::uint64_t>(offset) >= f->size()) return 0;
    const std::size_t got = std::min(n, f->size() - static_cast<std::size_t>(offset));
    std::memcpy(buf, f->data() + offset, got);
    return static_cast<long>(got);
  }
  long write_at(int fd, std::int64_t offset, const void* buf, std::size_t n) override {
    std::vector<std::uint8_t>* f = file(fd);
    // Refused before anything changes, so a failed write leaves the file as it was.
    if (!f || offset < 0 || static_cast<std::uint64_t>(offset) + n > kMaxFile) return -1;
    const std::size_t end = static_cast<std::size_t>(offset) + n;
    // A write past the end fills the gap with zeros: 512 bytes at 2048 in a 1500-byte file make it
    // 2560 long, with 1500 to 2047 zero.
    if (f->size() < end) f->resize(end);
    std::memcpy(f->data() + offset, buf, n);
    return static_cast<long>(n);
  }
  std::int64_t size(int fd) override {
    std::vector<std::uint8_t>* f = file(fd);
    return f ? static_cast<std::int64_t>(f->size()) : -1;
  }
  int close(int fd) override { return open_files.erase(fd) ? 0 : -1; }
  int sync(int fd) override { return file(fd) ? 0 : -1; }
  int truncate(int fd, std::int64_t length) override {
    std::vector<std::uint8_t>* f = file(fd);
    if (!f || length < 0 || static_cast<std::uint64_t>(length) > kMaxFile) return -1;
    f->resize(static_cast<std::size_t>(length));
    return 0;
  }
  int create_new(const char* path, mode_t) override { return files.count(path) ? -1 : create(path); }
  int open_with(const char* path, int flags, mode_t) override {
    if (flags & O_TRUNC || (flags & O_CREAT && !files.count(path))) return create(path);
    return open_rw(path);
  }
  int rename(const char* from, const char* to) override {
    auto it = files.find(from);
    if (it == files.end()) return -1;
    // The bytes are taken out before the target is assigned, so renaming a file to its own name
    // keeps them.
    std::vector<std::uint8_t> bytes = std::move(it->second);
    files.erase(it);
    files[to] = std::move(bytes);
    return 0;
  }
  int remove(const char* path) override { return files.erase(path) ? 0 : -1; }
  int set_mode(int fd, mode_t) override { return file(fd) ? 0 : -1; }
  int mode_of(int fd) override { return file(fd) ? 0600 : -1; }
  int sync_dir(const char*) override { return 0; }
};
