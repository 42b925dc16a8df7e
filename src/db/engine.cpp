#include "db/engine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "db/engine_internal.h"
#include "db/journal.h"

EngineState g_engine;

namespace {

struct PosixFiles final : FileLayer {
  int open_rw(const char* path) override { return ::open(path, O_RDWR | O_CLOEXEC); }
  int create(const char* path) override { return ::open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666); }
  long read_at(int fd, std::int64_t offset, void* buf, std::size_t n) override {
    if (offset < 0) return -1;
    std::size_t done = 0;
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

}  // namespace

FileLayer& posix_files() {
  static PosixFiles files;
  return files;
}

FileLayer& engine_files() { return g_engine.journal ? *g_engine.journal : base_files(); }
FileLayer& base_files() { return g_engine.files ? *g_engine.files : posix_files(); }

int FileLayer::sync(int fd) { return ::fdatasync(fd); }
int FileLayer::truncate(int fd, std::int64_t length) { return ::ftruncate(fd, static_cast<off_t>(length)); }
int FileLayer::create_new(const char* path) {
  return ::open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}
int FileLayer::remove(const char* path) { return ::unlink(path); }
int FileLayer::sync_dir(const char* dir) {
  const int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  const int st = ::fsync(fd);
  ::close(fd);
  return st;
}

void reset_engine() {
  jnl_reset();
  FileLayer& files = engine_files();
  for (DbfHandle& h : g_engine.tables)
    if (h.state != kDbfFree && h.fd >= 0) files.close(h.fd);
  for (NdxHandle& h : g_engine.indexes)
    if (h.in_use && h.fd >= 0) files.close(h.fd);
  for (DbtHandle& h : g_engine.memos)
    if (h.in_use && h.fd >= 0) files.close(h.fd);
  ndx_reset_caches();
  for (DbfHandle& h : g_engine.tables) h = DbfHandle{};
  for (NdxHandle& h : g_engine.indexes) h = NdxHandle{};
  for (DbtHandle& h : g_engine.memos) h = DbtHandle{};
  g_engine.db_error = 0;
  g_engine.files = nullptr;
  g_engine.ndx_cache_pages = kNdxCachePagesDefault;
  g_engine.index_damage = nullptr;
}
