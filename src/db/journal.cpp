#include "db/journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "db/engine_internal.h"
#include "platform/data_lock.h"

namespace {

constexpr int kBlock = 512;
constexpr std::uint8_t kMagic[8] = {'H', 'D', 'J', 'N', 'L', 0x1A, 0x00, 0x02};
constexpr int kRunBlocks = 256;  // blocks per write when changes reach their file
// Marks on a file's length before the commit in the journal.
constexpr std::uint64_t kCreatedMark = std::uint64_t{1} << 63;
constexpr std::uint64_t kUserNamedMark = std::uint64_t{1} << 62;

Journal s_journal;

// FNV-1a, 64 bits: the digest of a block's new bytes.
std::uint64_t fnv1a64(const std::uint8_t* p, std::size_t n) {
  std::uint64_t h = 14695981039346656037ull;
  for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

std::uint32_t fnv1a(const std::uint8_t* p, std::size_t n) {
  std::uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_u32v(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_u16v(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
std::uint64_t get_u64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(get_u32(p)) | static_cast<std::uint64_t>(get_u32(p + 4)) << 32;
}

// One file as a journal names it.
struct Saved {
  std::string name;         // as recorded: a bare name (the journal's folder) or an absolute path
  std::int64_t length = 0;  // before the commit
  std::int64_t after = 0;   // after it
  bool created = false;     // the commit creates it
  bool user_named = false;  // the user named it (an export target)
  struct Piece {
    std::int64_t offset;
    const std::uint8_t* was;  // the bytes before the commit (was_count of them)
    int was_count;
    std::uint64_t now;  // digest of the bytes after it (now_count of them)
    int now_count;
  };
  std::vector<Piece> pieces;
};

// Reads a journal image; false when it is cut short, damaged or of another
// kind.
bool parse(const std::vector<std::uint8_t>& image, std::vector<Saved>& out) {
  const std::size_t n = image.size();
  if (n < sizeof kMagic + 8 || std::memcmp(image.data(), kMagic, sizeof kMagic) != 0) return false;
  if (get_u32(image.data() + n - 4) != fnv1a(image.data(), n - 4)) return false;
  const std::size_t end = n - 4;
  std::size_t at = sizeof kMagic;
  auto room = [&](std::size_t want) { return at <= end && end - at >= want; };
  const std::uint32_t count = get_u32(image.data() + at);
  at += 4;
  for (std::uint32_t f = 0; f < count; ++f) {
    Saved s;
    if (!room(2)) return false;
    const std::uint16_t name_length = get_u16(image.data() + at);
    at += 2;
    if (name_length == 0 || !room(name_length + 20u)) return false;
    s.name.assign(reinterpret_cast<const char*>(image.data() + at), name_length);
    // A bare name, or an absolute path with no "." or ".." in it.
    if (s.name.find('\0') != std::string::npos || s.name == "." || s.name == ".." ||
        (s.name.find('/') != std::string::npos &&
         (s.name[0] != '/' || s.name.find("/./") != std::string::npos || s.name.find("/../") != std::string::npos ||
          s.name.back() == '/' || s.name.back() == '.')))
      return false;
    at += name_length;
    const std::uint64_t before = get_u64(image.data() + at);
    s.created = (before & kCreatedMark) != 0;
    s.user_named = (before & kUserNamedMark) != 0;
    s.length = static_cast<std::int64_t>(before & ~(kCreatedMark | kUserNamedMark));
    s.after = static_cast<std::int64_t>(get_u64(image.data() + at + 8));
    const std::uint32_t pieces = get_u32(image.data() + at + 16);
    at += 20;
    if (s.length < 0 || s.after < 0 || (s.created && s.length != 0)) return false;
    for (std::uint32_t p = 0; p < pieces; ++p) {
      if (!room(12)) return false;
      const auto offset = static_cast<std::int64_t>(get_u64(image.data() + at));
      const int was = get_u16(image.data() + at + 8);
      const int now = get_u16(image.data() + at + 10);
      at += 12;
      if (offset < 0 || offset % kBlock != 0 || was > kBlock || now > kBlock ||
          was != (s.created ? now : std::clamp<std::int64_t>(s.length - offset, 0, kBlock)) ||
          now != std::clamp<std::int64_t>(s.after - offset, 0, kBlock) || !room(static_cast<std::size_t>(was) + 8))
        return false;
      s.pieces.push_back({offset, image.data() + at, was, get_u64(image.data() + at + was), now});
      at += static_cast<std::size_t>(was) + 8;
    }
    out.push_back(std::move(s));
  }
  return at == end;
}

// The host path of a file the journal names.
std::string path_of(const Saved& s, const std::string& dir) {
  return s.name.find('/') == std::string::npos ? dir + "/" + s.name : s.name;
}

// True when a block as the file holds it now (cur, cur_count bytes) is
// what an interrupted commit (or an interrupted rollback of it) can leave
// there: its bytes from before the commit or those from after it, the
// file perhaps longer still (its cut to the other length not yet made).
// Blocks are whole units: the commit writes them at multiples of 512, and
// a disk writes a 512-byte sector whole.
bool block_fits(const Saved::Piece& p, const std::uint8_t* cur, int cur_count) {
  if (cur_count >= p.was_count && std::memcmp(cur, p.was, static_cast<std::size_t>(p.was_count)) == 0) return true;
  return cur_count >= p.now_count && fnv1a64(cur, static_cast<std::size_t>(p.now_count)) == p.now;
}

// True when every file the journal names is there and every block it names
// holds what its commit can have left: the journal belongs to these files.
bool belongs(const std::vector<Saved>& saved, const std::string& dir,
             const std::function<bool(const std::string&)>& allowed) {
  FileLayer& files = base_files();
  std::uint8_t cur[kBlock];
  for (const Saved& s : saved) {
    if (s.name.find('/') != std::string::npos && !s.user_named && (!allowed || !allowed(s.name))) return false;
    const int fd = files.open_with(path_of(s, dir).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0);
    // A file the commit creates may not be there yet.
    if (fd < 0 && s.created && errno == ENOENT) continue;
    if (fd < 0) return false;
    bool fits = true;
    const std::int64_t size = files.size(fd);
    if (size < 0 || (s.created && size > s.after)) fits = false;
    for (const Saved::Piece& p : s.pieces) {
      if (!fits) break;
      const int want = static_cast<int>(std::clamp<std::int64_t>(size - p.offset, 0, kBlock));
      fits = want == 0 || files.read_at(fd, p.offset, cur, static_cast<std::size_t>(want)) == want;
      // A created file holds nothing but the commit's bytes (which its
      // journal keeps in place of old ones): each block whole, the last
      // one perhaps cut short by a write that stopped.
      if (fits && want > 0)
        fits = s.created ? (want == p.now_count || p.offset + want == size) && want <= p.now_count &&
                               std::memcmp(cur, p.was, static_cast<std::size_t>(want)) == 0
                         : block_fits(p, cur, want);
    }
    files.close(fd);
    if (!fits) return false;
  }
  return true;
}

// Puts every file a complete journal image names back as it was, through
// the layer under the journal. False when any file could not be put back.
bool roll_back(const std::vector<Saved>& saved, const std::string& dir) {
  FileLayer& files = base_files();
  bool ok = true;
  for (const Saved& s : saved) {
    const std::string file = path_of(s, dir);
    if (s.created) {
      // Before the commit the file was not there.
      if (files.remove(file.c_str()) != 0 && errno != ENOENT) ok = false;
      if (files.sync_dir(folder_of(file).c_str()) != 0) ok = false;
      continue;
    }
    const int fd = files.open_rw_nofollow(file.c_str());
    if (fd < 0) {
      ok = false;
      continue;
    }
    bool written = true;
    for (const Saved::Piece& p : s.pieces)
      if (p.was_count > 0 && files.write_at(fd, p.offset, p.was, static_cast<std::size_t>(p.was_count)) != p.was_count)
        written = false;
    // Cut only once every old byte is back: a shorter file holding some
    // new bytes would match neither side at the next try.
    if (!written || files.truncate(fd, s.length) != 0) ok = false;
    if (files.sync(fd) != 0) ok = false;
    if (files.close(fd) != 0) ok = false;
  }
  return ok;
}

// The journal image of every dirty tracked file.
std::vector<std::uint8_t> image_of(const std::vector<Journal::Tracked>& files) {
  std::vector<std::uint8_t> out(kMagic, kMagic + sizeof kMagic);
  std::uint32_t count = 0;
  for (const Journal::Tracked& t : files) count += t.dirty ? 1 : 0;
  put_u32v(out, count);
  for (const Journal::Tracked& t : files) {
    if (!t.dirty) continue;
    put_u16v(out, static_cast<std::uint16_t>(t.name.size()));
    out.insert(out.end(), t.name.begin(), t.name.end());
    put_u64(out, static_cast<std::uint64_t>(t.base_length) | (t.created ? kCreatedMark : 0) |
                     (t.user_named ? kUserNamedMark : 0));
    put_u64(out, static_cast<std::uint64_t>(t.length));
    put_u32v(out, static_cast<std::uint32_t>(t.blocks.size()));
    for (const auto& [b, block] : t.blocks) {
      const std::int64_t offset = b * kBlock;
      const auto now = static_cast<std::uint16_t>(std::clamp<std::int64_t>(t.length - offset, 0, kBlock));
      put_u64(out, static_cast<std::uint64_t>(offset));
      // A file the commit creates has no old bytes: its new ones are kept
      // in their place, for recovery to tell it from any other file.
      const std::uint8_t* kept = t.created ? block->now : block->was;
      const std::uint16_t kept_length = t.created ? now : block->was_length;
      put_u16v(out, kept_length);
      put_u16v(out, now);
      out.insert(out.end(), kept, kept + kept_length);
      put_u64(out, fnv1a64(block->now, now));
    }
  }
  put_u32v(out, fnv1a(out.data(), out.size()));
  return out;
}

// Writes a tracked file's changed blocks, consecutive ones in one call, and
// syncs it.
bool write_changes(Journal::Tracked& t) {
  FileLayer& files = base_files();
  if (t.created && t.fd < 0) {
    // Made now, after the journal that removes it again is on the disk.
    t.fd = files.open_with(t.host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, t.mode);
    // The umask may have taken bits the file is meant to have.
    if (t.fd < 0 || files.set_mode(t.fd, t.mode) != 0) return false;
  }
  static std::vector<std::uint8_t> run;
  run.resize(static_cast<std::size_t>(kRunBlocks) * kBlock);
  for (auto it = t.blocks.begin(); it != t.blocks.end();) {
    const std::int64_t first = it->first;
    std::int64_t n = 0;
    while (it != t.blocks.end() && it->first == first + n && n < kRunBlocks) {
      std::memcpy(run.data() + n * kBlock, it->second->now, kBlock);
      ++n;
      ++it;
    }
    const std::int64_t offset = first * kBlock;
    const std::int64_t bytes = std::min<std::int64_t>(n * kBlock, t.length - offset);
    if (bytes <= 0) continue;
    if (files.write_at(t.fd, offset, run.data(), static_cast<std::size_t>(bytes)) != bytes) return false;
  }
  if (t.length < t.base_length && files.truncate(t.fd, t.length) != 0) return false;
  if (files.sync(t.fd) != 0) return false;
  return !t.created || files.sync_dir(folder_of(t.host).c_str()) == 0;
}

// Forgets every pending change; descriptors the engine closed are closed now.
void drop_changes(Journal& j) {
  for (Journal::Tracked& t : j.files) {
    t.blocks.clear();
    t.dirty = false;
    if (t.closed && t.fd >= 0) base_files().close(t.fd);
  }
  j.files.erase(std::remove_if(j.files.begin(), j.files.end(), [](const Journal::Tracked& t) { return t.closed; }),
                j.files.end());
  j.poisoned = false;
}

bool read_whole(FileLayer& files, int fd, std::vector<std::uint8_t>& out) {
  const std::int64_t size = files.size(fd);
  if (size < 0 || size > (std::int64_t{1} << 31)) return false;
  out.resize(static_cast<std::size_t>(size));
  return size == 0 || files.read_at(fd, 0, out.data(), out.size()) == size;
}

}  // namespace

Journal::Tracked* Journal::find(int fd) {
  if (fd < 0) return nullptr;
  for (Tracked& t : files)
    if (t.fd == fd) return &t;
  return nullptr;
}

long Journal::read_at(int fd, std::int64_t offset, void* buf, std::size_t n) {
  Tracked* t = find(fd);
  if (!t || !t->dirty) return base_files().read_at(fd, offset, buf, n);
  if (offset < 0) return -1;
  auto* out = static_cast<std::uint8_t*>(buf);
  const std::int64_t end = std::min<std::int64_t>(offset + static_cast<std::int64_t>(n), t->length);
  for (std::int64_t pos = offset; pos < end;) {
    const std::int64_t b = pos / kBlock;
    auto it = t->blocks.lower_bound(b);
    if (it != t->blocks.end() && it->first == b) {
      const std::int64_t take = std::min<std::int64_t>(kBlock - pos % kBlock, end - pos);
      std::memcpy(out + (pos - offset), it->second->now + pos % kBlock, static_cast<std::size_t>(take));
      pos += take;
      continue;
    }
    // Unchanged blocks up to the next changed one come from the file.
    const std::int64_t gap_end = it == t->blocks.end() ? end : std::min(end, it->first * kBlock);
    const long got = base_files().read_at(fd, pos, out + (pos - offset), static_cast<std::size_t>(gap_end - pos));
    if (got < 0) return -1;
    if (got < gap_end - pos) std::memset(out + (pos - offset) + got, 0, static_cast<std::size_t>(gap_end - pos - got));
    pos = gap_end;
  }
  return end > offset ? static_cast<long>(end - offset) : 0;
}

bool Journal::touch(Tracked& t) {
  if (t.dirty) return true;
  const std::int64_t size = base_files().size(t.fd);
  if (size < 0) return false;
  t.base_length = t.length = size;
  t.dirty = true;
  return true;
}

Journal::Block* Journal::block_of(Tracked& t, std::int64_t b) {
  std::unique_ptr<Block>& block = t.blocks[b];
  if (block) return block.get();
  block = std::make_unique<Block>();
  std::memset(block->now, 0, kBlock);
  const std::int64_t start = b * kBlock;
  if (start < t.base_length) {
    const long want = static_cast<long>(std::min<std::int64_t>(kBlock, t.base_length - start));
    if (base_files().read_at(t.fd, start, block->was, static_cast<std::size_t>(want)) != want) {
      t.blocks.erase(b);
      return nullptr;
    }
    block->was_length = static_cast<std::uint16_t>(want);
    // Past the current length (cut by truncate) the block reads as zeros.
    const std::int64_t keep = std::clamp<std::int64_t>(t.length - start, 0, want);
    std::memcpy(block->now, block->was, static_cast<std::size_t>(keep));
  }
  // Bytes between the old end and a write past it read as zeros, as the
  // file would hold them.
  return block.get();
}

long Journal::write_at(int fd, std::int64_t offset, const void* buf, std::size_t n) {
  Tracked* t = find(fd);
  if (!t) return base_files().write_at(fd, offset, buf, n);
  if (poisoned || offset < 0) return -1;
  if (!touch(*t)) {
    poisoned = true;
    return -1;
  }
  const auto* in = static_cast<const std::uint8_t*>(buf);
  const std::int64_t end = offset + static_cast<std::int64_t>(n);
  for (std::int64_t pos = offset; pos < end;) {
    Block* block = block_of(*t, pos / kBlock);
    if (!block) {
      poisoned = true;
      return -1;
    }
    const std::int64_t take = std::min<std::int64_t>(kBlock - pos % kBlock, end - pos);
    std::memcpy(block->now + pos % kBlock, in + (pos - offset), static_cast<std::size_t>(take));
    pos += take;
  }
  t->length = std::max(t->length, end);
  return static_cast<long>(n);
}

int Journal::truncate(int fd, std::int64_t length) {
  Tracked* t = find(fd);
  if (!t) return base_files().truncate(fd, length);
  if (poisoned || length < 0) return -1;
  if (!touch(*t)) {
    poisoned = true;
    return -1;
  }
  // Every block past the new end keeps its old bytes in the journal, and
  // reads as zeros should the file grow again.
  const std::int64_t old_end = std::max(t->length, t->base_length);
  for (std::int64_t b = length / kBlock; b * kBlock < old_end; ++b) {
    Block* block = block_of(*t, b);
    if (!block) {
      poisoned = true;
      return -1;
    }
    const std::int64_t from = std::max<std::int64_t>(length - b * kBlock, 0);
    std::memset(block->now + from, 0, static_cast<std::size_t>(kBlock - from));
  }
  t->length = length;
  return 0;
}

std::int64_t Journal::size(int fd) {
  Tracked* t = find(fd);
  if (!t || !t->dirty) return base_files().size(fd);
  return t->length;
}

int Journal::close(int fd) {
  Tracked* t = find(fd);
  if (!t) return base_files().close(fd);
  if (t->dirty) {
    // The commit still writes through it.
    t->closed = true;
    return 0;
  }
  files.erase(files.begin() + (t - files.data()));
  return base_files().close(fd);
}

void jnl_begin(const std::string& journal_path) {
  if (g_engine.journal) jnl_end();
  s_journal.path = journal_path;
  s_journal.dir = folder_of(journal_path);
  s_journal.files.clear();
  s_journal.poisoned = false;
  g_engine.journal = &s_journal;
}

namespace {

// How the journal names a file: a bare name in its own folder, else the
// absolute path, so that the journal finds it from wherever the program
// runs.
std::string journal_name(const std::string& file) {
  if (folder_of(file) == s_journal.dir) return name_of(file);
  char* real = ::realpath(folder_of(file).c_str(), nullptr);
  std::string out = real ? std::string(real) + (std::string_view(real) == "/" ? "" : "/") + name_of(file) : file;
  std::free(real);
  return out;
}

}  // namespace

void jnl_track(int fd, const std::string& file) {
  if (!g_engine.journal || fd < 0 || s_journal.find(fd)) return;
  Journal::Tracked t;
  t.fd = fd;
  t.name = journal_name(file);
  s_journal.files.push_back(std::move(t));
}

int jnl_open_tracked(const std::string& host) {
  if (!g_engine.journal) return -1;
  const int fd = base_files().open_rw_nofollow(host.c_str());
  if (fd >= 0) jnl_track(fd, host);
  return fd;
}

DbStatus jnl_rewrite(const std::string& host, std::string_view bytes) {
  const int fd = jnl_open_tracked(host);
  if (fd < 0) return db_fail(5108, DbStatus::WriteFailed);
  FileLayer& files = engine_files();
  const bool ok = files.write_all(fd, 0, bytes.data(), bytes.size()) &&
                  files.truncate(fd, static_cast<std::int64_t>(bytes.size())) == 0;
  files.close(fd);
  return ok ? DbStatus::Ok : db_fail(5108, DbStatus::WriteFailed);
}

DbStatus jnl_write_user_file(const std::string& host, std::string_view bytes, mode_t mode) {
  if (!g_engine.journal) return db_fail(5108, DbStatus::WriteFailed);
  struct stat st {};
  if (::lstat(host.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return db_fail(5108, DbStatus::WriteFailed);
    const int fd = jnl_open_tracked(host);
    if (fd < 0) return db_fail(5108, DbStatus::WriteFailed);
    if (Journal::Tracked* t = s_journal.find(fd)) t->user_named = true;
    FileLayer& files = engine_files();
    const bool ok = files.write_all(fd, 0, bytes.data(), bytes.size()) &&
                    files.truncate(fd, static_cast<std::int64_t>(bytes.size())) == 0;
    files.close(fd);
    return ok ? DbStatus::Ok : db_fail(5108, DbStatus::WriteFailed);
  }
  if (errno != ENOENT || s_journal.poisoned) return db_fail(5108, DbStatus::WriteFailed);
  // The folder it goes in must be there to take it: a name that cannot be
  // made is refused now, not when the commit gets to it.
  const std::string folder = folder_of(host);
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || ::access(folder.c_str(), W_OK | X_OK) != 0)
    return db_fail(5108, DbStatus::WriteFailed);
  // Not there: the commit makes it, from blocks that are all new.
  Journal::Tracked t;
  t.name = journal_name(host);
  t.host = host;
  t.mode = mode;
  t.created = true;
  t.user_named = true;
  t.dirty = true;
  t.closed = true;
  t.length = static_cast<std::int64_t>(bytes.size());
  for (std::size_t at = 0; at < bytes.size(); at += kBlock) {
    auto block = std::make_unique<Journal::Block>();
    std::memset(block->now, 0, kBlock);
    std::memcpy(block->now, bytes.data() + at, std::min<std::size_t>(kBlock, bytes.size() - at));
    t.blocks[static_cast<std::int64_t>(at / kBlock)] = std::move(block);
  }
  s_journal.files.push_back(std::move(t));
  return DbStatus::Ok;
}

bool jnl_pending() {
  if (!g_engine.journal) return false;
  if (s_journal.poisoned) return true;
  return std::any_of(s_journal.files.begin(), s_journal.files.end(), [](const Journal::Tracked& t) { return t.dirty; });
}

DbStatus jnl_commit() {
  Journal& j = s_journal;
  if (!g_engine.journal || !jnl_pending()) return DbStatus::Ok;
  if (j.poisoned) {
    drop_changes(j);
    return db_fail(5101, DbStatus::WriteFailed);
  }
  FileLayer& files = base_files();
  const std::vector<std::uint8_t> image = image_of(j.files);
  // Reading commands wait while the files change, and the commit waits
  // for those already reading.
  CommitExclusion readers_out;

  // A journal still there could not be rolled back (or belongs to other
  // files): it is what puts the files right at the next start, or what the
  // user is to see, so no save may replace it.
  if (const int old = files.open_with(j.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0); old >= 0) {
    files.close(old);
    drop_changes(j);
    return db_fail(5102, DbStatus::WriteFailed);
  }

  // 1. The journal, complete and on the disk, before any file changes: it
  // is written under a name of its own and renamed in, so a journal under
  // its real name is always whole.
  std::string temp;
  const int jfd = files.create_temp(j.path, 0600, &temp);
  bool ok = jfd >= 0;
  if (ok) {
    ok = files.write_at(jfd, 0, image.data(), image.size()) == static_cast<long>(image.size());
    ok = ok && files.sync(jfd) == 0;
    ok = files.close(jfd) == 0 && ok;
    ok = ok && files.rename(temp.c_str(), j.path.c_str()) == 0;
    if (!ok) files.remove(temp.c_str());
  }
  ok = ok && files.sync_dir(j.dir.c_str()) == 0;
  if (!ok) {
    if (jfd >= 0) files.remove(j.path.c_str());
    drop_changes(j);
    return db_fail(5102, DbStatus::WriteFailed);
  }

  // 2. The changes, each file synced. 3. The journal removed.
  int code = 0;
  bool first_written = false;
  for (Journal::Tracked& t : j.files) {
    if (t.dirty && !write_changes(t)) {
      code = 5103;
      break;
    }
    if (t.dirty && !first_written && g_engine.commit_midway) g_engine.commit_midway();
    first_written = first_written || t.dirty;
  }
  if (code == 0 && files.remove(j.path.c_str()) != 0) code = 5104;
  if (code == 0) {
    // The removal is the commit point; a folder that cannot be synced
    // leaves it to the system's own write-back.
    static_cast<void>(files.sync_dir(j.dir.c_str()));
    drop_changes(j);
    return DbStatus::Ok;
  }

  std::vector<Saved> saved;
  bool back = parse(image, saved);
  // A file the commit was to create but could not is not its to remove.
  for (const Journal::Tracked& t : j.files)
    if (t.created && t.fd < 0)
      saved.erase(std::remove_if(saved.begin(), saved.end(), [&](const Saved& one) { return one.name == t.name; }),
                  saved.end());
  back = back && roll_back(saved, j.dir);
  if (back && files.remove(j.path.c_str()) == 0) static_cast<void>(files.sync_dir(j.dir.c_str()));
  drop_changes(j);
  return db_fail(back ? code : 5105, DbStatus::WriteFailed);
}

void jnl_abandon() {
  if (g_engine.journal) drop_changes(s_journal);
}

void jnl_end() {
  if (!g_engine.journal) return;
  drop_changes(s_journal);
  s_journal.files.clear();
  g_engine.journal = nullptr;
}

void jnl_reset() {
  for (Journal::Tracked& t : s_journal.files)
    if (t.closed && t.fd >= 0) base_files().close(t.fd);
  s_journal.files.clear();
  s_journal.poisoned = false;
  g_engine.journal = nullptr;
}

namespace {

// Removes the temporaries a commit cut short in its first step left beside
// the journal (its name, ".", six letters or digits): never a file of
// another name.
void remove_journal_temporaries(const std::string& journal_path) {
  const std::string dir = folder_of(journal_path);
  const std::string stem = name_of(journal_path) + ".";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> left;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name.size() != stem.size() + 6 || name.compare(0, stem.size(), stem) != 0) continue;
    const std::string_view tail = name.substr(stem.size());
    if (std::all_of(tail.begin(), tail.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
      left.emplace_back(name);
  }
  ::closedir(d);
  for (const std::string& name : left) base_files().remove((dir + "/" + name).c_str());
}

// Moves a journal that must not be applied out of the way, under
// path + ".BAD" (".BAD2", ".BAD3" ... when that is taken): never over
// another file. The new name, or "" when it cannot be moved.
std::string set_aside(const std::string& journal_path) {
  FileLayer& files = base_files();
  for (int k = 1; k < 100; ++k) {
    const std::string aside = journal_path + ".BAD" + (k == 1 ? std::string() : std::to_string(k));
    struct stat st {};
    if (::lstat(aside.c_str(), &st) == 0) continue;
    if (files.rename(journal_path.c_str(), aside.c_str()) != 0) return {};
    static_cast<void>(files.sync_dir(folder_of(journal_path).c_str()));
    return aside;
  }
  return {};
}

}  // namespace

DbStatus jnl_recover(const std::string& journal_path, const std::function<bool(const std::string&)>& allowed,
                     std::string* aside) {
  if (aside) aside->clear();
  remove_journal_temporaries(journal_path);
  FileLayer& files = base_files();
  const int fd = files.open_with(journal_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0);
  if (fd < 0) return DbStatus::Ok;
  std::vector<std::uint8_t> image;
  const bool read = read_whole(files, fd, image);
  files.close(fd);
  const std::string dir = folder_of(journal_path);
  std::vector<Saved> saved;
  if (!read) return db_fail(5106, DbStatus::Fail);
  // A journal is only ever renamed in whole: one that does not check is
  // damaged, and one whose blocks hold neither their old nor their new
  // bytes belongs to other files. Neither is applied nor deleted.
  if (!parse(image, saved) || !belongs(saved, dir, allowed)) {
    std::string moved = set_aside(journal_path);
    if (moved.empty()) return db_fail(5107, DbStatus::Fail);
    if (aside) *aside = std::move(moved);
    return DbStatus::Ok;
  }
  CommitExclusion readers_out;
  if (!roll_back(saved, dir)) return db_fail(5106, DbStatus::Fail);
  for (const Saved& s : saved)
    if (s.name.find('/') != std::string::npos) static_cast<void>(files.sync_dir(folder_of(s.name).c_str()));
  if (files.remove(journal_path.c_str()) != 0) return db_fail(5106, DbStatus::Fail);
  static_cast<void>(files.sync_dir(dir.c_str()));
  return DbStatus::Ok;
}
