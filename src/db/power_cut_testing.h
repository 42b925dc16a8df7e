// A file layer for power-cut tests: it passes every call to the disk and
// keeps a model of what a power cut after each call would leave. The model
// is the harsh one: a file keeps only the bytes it had at its last sync
// (writes, truncations since are lost), and a folder keeps only the names
// it had at its last folder sync (files created, renamed or removed since
// are undone). After each call that changes something the layer records
// that state of the watched folders: the test builds each one, opens it
// and checks it is the state before or after the operation. Header-only;
// no test framework inside.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/file_layer.h"

struct PowerCutFiles final : FileLayer {
  using Folder = std::map<std::string, std::string>;  // file name -> bytes
  using State = std::map<std::string, Folder>;        // watched folder -> its files

  // Starts the model from the files of the watched folders as they are
  // (all of it on the disk), with no states recorded.
  explicit PowerCutFiles(std::vector<std::string> folders) : watched_(std::move(folders)) {
    for (std::string& w : watched_) w = clean(w);
    for (const std::string& w : watched_)
      for (const auto& e : std::filesystem::directory_iterator(w)) {
        if (!e.is_regular_file()) continue;
        auto node = std::make_shared<Node>();
        node->now = node->durable = read_all(e.path().string());
        const std::string p = clean(e.path().string());
        names_[p] = durable_names_[p] = node;
      }
  }

  // Every state a power cut may have left, in call order: [0] before the
  // first call, then one after each call that changed anything.
  std::vector<State> states() const {
    std::vector<State> out = {first_};
    out.insert(out.end(), states_.begin(), states_.end());
    return out;
  }

  int open_rw(const char* path) override { return opened(posix_files().open_rw(path), path, false); }
  int create(const char* path) override {
    const bool existed = names_.count(clean(path)) > 0;
    const int fd = opened(posix_files().create(path), path, !existed);
    if (fd >= 0 && existed) change([&] { nodes_[fd]->now.clear(); });
    return fd;
  }
  int create_new(const char* path, mode_t mode) override {
    return opened(posix_files().create_new(path, mode), path, true);
  }
  int open_with(const char* path, int flags, mode_t mode) override {
    const bool existed = names_.count(clean(path)) > 0;
    const int fd = posix_files().open_with(path, flags, mode);
    opened(fd, path, (flags & O_CREAT) && !existed);
    if (fd >= 0 && existed && (flags & O_TRUNC)) change([&] { nodes_[fd]->now.clear(); });
    return fd;
  }
  long read_at(int fd, std::int64_t offset, void* buf, std::size_t n) override {
    return posix_files().read_at(fd, offset, buf, n);
  }
  long write_at(int fd, std::int64_t offset, const void* buf, std::size_t n) override {
    const long put = posix_files().write_at(fd, offset, buf, n);
    if (put > 0 && nodes_.count(fd))
      change([&] {
        std::string& now = nodes_[fd]->now;
        const std::size_t end = static_cast<std::size_t>(offset) + static_cast<std::size_t>(put);
        if (now.size() < end) now.resize(end, '\0');
        now.replace(static_cast<std::size_t>(offset), static_cast<std::size_t>(put), static_cast<const char*>(buf),
                    static_cast<std::size_t>(put));
      });
    return put;
  }
  std::int64_t size(int fd) override { return posix_files().size(fd); }
  int close(int fd) override {
    nodes_.erase(fd);
    return posix_files().close(fd);
  }
  int sync(int fd) override {
    const int done = posix_files().sync(fd);
    if (done == 0 && nodes_.count(fd)) change([&] { nodes_[fd]->durable = nodes_[fd]->now; });
    return done;
  }
  int truncate(int fd, std::int64_t length) override {
    const int done = posix_files().truncate(fd, length);
    if (done == 0 && nodes_.count(fd)) change([&] { nodes_[fd]->now.resize(static_cast<std::size_t>(length), '\0'); });
    return done;
  }
  int rename(const char* from, const char* to) override {
    const int done = posix_files().rename(from, to);
    if (done == 0)
      change([&] {
        auto it = names_.find(clean(from));
        if (it == names_.end()) return;
        names_[clean(to)] = it->second;
        names_.erase(it);
      });
    return done;
  }
  int remove(const char* path) override {
    const int done = posix_files().remove(path);
    if (done == 0) change([&] { names_.erase(clean(path)); });
    return done;
  }
  int sync_dir(const char* dir) override {
    const int done = posix_files().sync_dir(dir);
    if (done == 0)
      change([&] {
        const std::string d = clean(dir);
        for (auto it = durable_names_.begin(); it != durable_names_.end();)
          it = std::filesystem::path(it->first).parent_path() == d ? durable_names_.erase(it) : std::next(it);
        for (const auto& [name, node] : names_)
          if (std::filesystem::path(name).parent_path() == d) durable_names_[name] = node;
      });
    return done;
  }

 private:
  struct Node {
    std::string now;      // the file's bytes as the program sees them
    std::string durable;  // its bytes at its last sync
  };

  static std::string read_all(const std::string& path) {
    std::string out;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
      char buf[65536];
      for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
      std::fclose(f);
    }
    return out;
  }
  static std::string clean(const std::string& path) {
    return std::filesystem::weakly_canonical(std::filesystem::absolute(path)).string();
  }

  int opened(int fd, const char* path, bool made) {
    if (fd < 0) return fd;
    const std::string p = clean(path);
    if (made || !names_.count(p)) {
      auto node = std::make_shared<Node>();
      node->now = node->durable = made ? std::string() : read_all(p);
      names_[p] = node;
      if (!made) durable_names_[p] = node;
      if (made) record();
    }
    nodes_[fd] = names_[p];
    return fd;
  }
  template <class F>
  void change(F f) {
    f();
    record();
  }
  // The state a power cut now would leave in the watched folders.
  void record() {
    State s;
    for (const std::string& w : watched_) s[w];
    for (const auto& [name, node] : durable_names_) {
      const std::string folder = std::filesystem::path(name).parent_path().string();
      if (s.count(folder)) s[folder][std::filesystem::path(name).filename().string()] = node->durable;
    }
    states_.push_back(std::move(s));
  }

  std::vector<std::string> watched_;
  std::map<std::string, std::shared_ptr<Node>> names_;          // the names the program sees
  std::map<std::string, std::shared_ptr<Node>> durable_names_;  // the names at the folders' last syncs
  std::map<int, std::shared_ptr<Node>> nodes_;                  // open descriptors
  std::vector<State> states_;
  State first_;

 public:
  // Takes the state before the first call (call once the layer is set up).
  void start() {
    states_.clear();
    record();
    first_ = states_.back();
    states_.clear();
  }
};

// Puts a recorded state on the disk: each watched folder emptied and given
// exactly the state's files.
inline void put_power_cut_state(const PowerCutFiles::State& state) {
  for (const auto& [folder, files] : state) {
    for (const auto& e : std::filesystem::directory_iterator(folder))
      if (e.is_regular_file()) std::filesystem::remove(e.path());
    for (const auto& [name, bytes] : files)
      if (std::FILE* f = std::fopen((folder + "/" + name).c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
      }
  }
}

// True when a state holds an index file (.NDX) of 0 bytes.
inline bool power_cut_empty_index(const PowerCutFiles::State& state) {
  for (const auto& [folder, files] : state)
    for (const auto& [name, bytes] : files)
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".NDX") == 0 && bytes.empty()) return true;
  return false;
}
