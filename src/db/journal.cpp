#include "db/journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "db/engine_internal.h"
#include "platform/data_lock.h"

namespace {

constexpr int kBlock = 512;
// The journal this program writes is of version 3; one of version 2 (left
// by an earlier version of the program) is still read and rolled back.
constexpr std::uint8_t kMagic[8] = {'H', 'D', 'J', 'N', 'L', 0x1A, 0x00, 0x03};
constexpr std::size_t kMagicStem = 7;  // the bytes before the version
constexpr int kVersion = 3;
constexpr int kRunBlocks = 256;  // blocks per read or write of a commit
// Marks on a file's length before the commit in the journal.
constexpr std::uint64_t kCreatedMark = std::uint64_t{1} << 63;
constexpr std::uint64_t kUserNamedMark = std::uint64_t{1} << 62;

Journal s_journal;

constexpr std::uint64_t kFnvBasis = 14695981039346656037ull;
constexpr std::uint64_t kFnvPrime = 1099511628211ull;

// FNV-1a, 64 bits, byte by byte: the digest of a block's new bytes in a
// journal of version 2.
std::uint64_t fnv1a64(const std::uint8_t* p, std::size_t n) {
  std::uint64_t h = kFnvBasis;
  for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * kFnvPrime;
  return h;
}

// The 8 bytes at p as a little-endian word.
inline std::uint64_t le_word(const std::uint8_t* p) {
  std::uint64_t w = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&w, p, sizeof w);
  } else {
    for (int i = 7; i >= 0; --i) w = w << 8 | p[i];
  }
  return w;
}

// The digest of a block's new bytes in a journal of version 3: FNV-1a
// over its little-endian 64-bit words (a last part word zero-padded),
// then its byte count. One multiplication per word; two blocks that
// differ in one word always differ in digest.
std::uint64_t block_digest(const std::uint8_t* p, std::size_t n) {
  std::uint64_t h = kFnvBasis;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) h = (h ^ le_word(p + i)) * kFnvPrime;
  if (i < n) {
    std::uint8_t tail[8] = {};
    std::memcpy(tail, p + i, n - i);
    h = (h ^ le_word(tail)) * kFnvPrime;
  }
  return (h ^ n) * kFnvPrime;
}

// block_digest of n whole 512-byte blocks at p, four at a time, the four
// chains interleaved so that their multiplications overlap.
void block_digests(const std::uint8_t* p, std::int64_t n, std::uint64_t* out) {
  std::int64_t b = 0;
  for (; b + 4 <= n; b += 4) {
    const std::uint8_t* q = p + b * 512;
    std::uint64_t h0 = kFnvBasis, h1 = h0, h2 = h0, h3 = h0;
    for (int i = 0; i < 512; i += 8) {
      h0 = (h0 ^ le_word(q + i)) * kFnvPrime;
      h1 = (h1 ^ le_word(q + 512 + i)) * kFnvPrime;
      h2 = (h2 ^ le_word(q + 1024 + i)) * kFnvPrime;
      h3 = (h3 ^ le_word(q + 1536 + i)) * kFnvPrime;
    }
    out[b] = (h0 ^ 512) * kFnvPrime;
    out[b + 1] = (h1 ^ 512) * kFnvPrime;
    out[b + 2] = (h2 ^ 512) * kFnvPrime;
    out[b + 3] = (h3 ^ 512) * kFnvPrime;
  }
  for (; b < n; ++b) out[b] = block_digest(p + b * 512, 512);
}

// The digest of a block's new bytes in a journal of the given version.
std::uint64_t digest_of(int version, const std::uint8_t* p, std::size_t n) {
  return version == 2 ? fnv1a64(p, n) : block_digest(p, n);
}

// The closing checksum of a journal of version 3: FNV-1a over 64-bit
// little-endian words, in four lanes taking every fourth word (so that
// their multiplications overlap), the bytes of a last part word zero-padded,
// the lanes and the byte count folded together at the end. Bytes may come
// in pieces of any size.
class JournalSum {
 public:
  void add(const std::uint8_t* p, std::size_t n) {
    total_ += n;
    if (pending_ > 0) {
      const std::size_t take = std::min(n, sizeof held_ - pending_);
      std::memcpy(held_ + pending_, p, take);
      pending_ += take;
      p += take;
      n -= take;
      if (pending_ < sizeof held_) return;
      words(held_);
      pending_ = 0;
    }
    for (; n >= sizeof held_; p += sizeof held_, n -= sizeof held_) words(p);
    std::memcpy(held_, p, n);
    pending_ = n;
  }
  std::uint64_t value() const {
    std::uint64_t lane[4] = {lane_[0], lane_[1], lane_[2], lane_[3]};
    std::uint8_t tail[sizeof held_] = {};
    std::memcpy(tail, held_, pending_);
    for (std::size_t w = 0; w * 8 < pending_; ++w) lane[w] = (lane[w] ^ le_word(tail + w * 8)) * kFnvPrime;
    std::uint64_t h = kFnvBasis;
    for (const std::uint64_t l : lane) h = (h ^ l) * kFnvPrime;
    return (h ^ total_) * kFnvPrime;
  }

 private:
  void words(const std::uint8_t* p) {
    for (int i = 0; i < 4; ++i) lane_[i] = (lane_[i] ^ le_word(p + 8 * i)) * kFnvPrime;
  }
  std::uint64_t lane_[4] = {kFnvBasis, kFnvBasis, kFnvBasis, kFnvBasis};
  std::uint8_t held_[32] = {};
  std::size_t pending_ = 0;
  std::uint64_t total_ = 0;
};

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
  int version = 0;          // of the journal naming it
  struct Piece {
    std::int64_t offset;
    const std::uint8_t* was;  // the bytes before the commit (was_count of them)
    int was_count;
    std::uint64_t now;  // digest of the bytes after it (now_count of them)
    int now_count;
  };
};

// The bytes of a journal, read in pieces: from the image a commit keeps
// in memory, or from the journal's file.
class JournalBytes {
 public:
  // The image of a journal this program wrote.
  explicit JournalBytes(const std::vector<std::uint8_t>& image)
      : image_(&image), size_(static_cast<std::int64_t>(image.size())), version_(kVersion) {}
  JournalBytes(int fd, std::int64_t size) : fd_(fd), size_(size), version_(0) {}
  std::int64_t size() const { return size_; }
  // True once a read of the journal's file failed.
  bool unreadable() const { return unreadable_; }
  // The journal's version once checks() found it whole (2 or 3), else 0.
  int version() const { return version_; }
  void set_version(int v) { version_ = v; }
  // The bytes of its closing checksum.
  std::int64_t sum_size() const { return version_ == 2 ? 4 : 8; }
  // The n bytes at pos (inside the journal), valid until the next call;
  // null when they cannot be read.
  const std::uint8_t* at(std::int64_t pos, std::size_t n) {
    if (pos < 0 || n > static_cast<std::size_t>(size_ - pos)) return nullptr;
    if (image_) return image_->data() + pos;
    if (pos >= buffer_at_ &&
        pos + static_cast<std::int64_t>(n) <= buffer_at_ + static_cast<std::int64_t>(buffer_.size()))
      return buffer_.data() + (pos - buffer_at_);
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::int64_t>(std::max<std::size_t>(n, kChunk), size_ - pos));
    buffer_.resize(want);
    buffer_at_ = pos;
    if (base_files().read_at(fd_, pos, buffer_.data(), want) != static_cast<long>(want)) {
      buffer_.clear();
      unreadable_ = true;
      return nullptr;
    }
    return buffer_.data();
  }

 private:
  static constexpr std::size_t kChunk = std::size_t{1} << 16;
  const std::vector<std::uint8_t>* image_ = nullptr;
  int fd_ = -1;
  std::int64_t size_ = 0;
  std::vector<std::uint8_t> buffer_;
  std::int64_t buffer_at_ = 0;
  bool unreadable_ = false;
  int version_;
};

// True when the journal is of this kind and whole: its magic (version 2
// or 3), and the checksum at its end over every byte before it: for
// version 2 a 32-bit FNV-1a, for version 3 a JournalSum. Sets in's version.
bool checks(JournalBytes& in) {
  in.set_version(0);
  const std::int64_t n = in.size();
  if (n < static_cast<std::int64_t>(sizeof kMagic) + 8) return false;
  const std::uint8_t* magic = in.at(0, sizeof kMagic);
  if (!magic || std::memcmp(magic, kMagic, kMagicStem) != 0 || (magic[kMagicStem] != 2 && magic[kMagicStem] != 3))
    return false;
  const int version = magic[kMagicStem];
  const std::int64_t sum_at = n - (version == 2 ? 4 : 8);
  std::uint32_t h = 2166136261u;
  JournalSum sum;
  for (std::int64_t at = 0; at < sum_at;) {
    const auto take = static_cast<std::size_t>(std::min<std::int64_t>(sum_at - at, 1 << 16));
    const std::uint8_t* p = in.at(at, take);
    if (!p) return false;
    if (version == 2) {
      for (std::size_t i = 0; i < take; ++i) h = (h ^ p[i]) * 16777619u;
    } else {
      sum.add(p, take);
    }
    at += static_cast<std::int64_t>(take);
  }
  const std::uint8_t* tail = in.at(sum_at, static_cast<std::size_t>(n - sum_at));
  if (!tail || (version == 2 ? get_u32(tail) != h : get_u64(tail) != sum.value())) return false;
  in.set_version(version);
  return true;
}

// Walks a journal that checks: on_file(s) for each file it names, then
// on_piece(s, p) for each of its blocks, then on_end(s). Each returns
// false to stop the walk. False when a callback stopped it or the journal
// is damaged (a name or a count that does not fit) or cannot be read.
template <class OnFile, class OnPiece, class OnEnd>
bool walk(JournalBytes& in, OnFile on_file, OnPiece on_piece, OnEnd on_end) {
  const std::int64_t end = in.size() - in.sum_size();
  const bool v2 = in.version() == 2;
  std::int64_t at = sizeof kMagic;
  auto room = [&](std::int64_t want) { return at <= end && end - at >= want; };
  const std::uint8_t* p = in.at(at, 4);
  if (!p) return false;
  const std::uint32_t count = get_u32(p);
  at += 4;
  for (std::uint32_t f = 0; f < count; ++f) {
    Saved s;
    s.version = in.version();
    if (!room(2) || !(p = in.at(at, 2))) return false;
    const std::uint16_t name_length = get_u16(p);
    at += 2;
    if (name_length == 0 || !room(name_length + 20) || !(p = in.at(at, name_length + 20u))) return false;
    s.name.assign(reinterpret_cast<const char*>(p), name_length);
    // A bare name, or an absolute path with no "." or ".." in it.
    if (s.name.find('\0') != std::string::npos || s.name == "." || s.name == ".." ||
        (s.name.find('/') != std::string::npos &&
         (s.name[0] != '/' || s.name.find("/./") != std::string::npos || s.name.find("/../") != std::string::npos ||
          s.name.back() == '/' || s.name.back() == '.')))
      return false;
    p += name_length;
    const std::uint64_t before = get_u64(p);
    s.created = (before & kCreatedMark) != 0;
    s.user_named = (before & kUserNamedMark) != 0;
    s.length = static_cast<std::int64_t>(before & ~(kCreatedMark | kUserNamedMark));
    s.after = static_cast<std::int64_t>(get_u64(p + 8));
    const std::uint32_t pieces = get_u32(p + 16);
    at += name_length + 20;
    if (s.length < 0 || s.after < 0 || (s.created && s.length != 0)) return false;
    if (!on_file(s)) return false;
    for (std::uint32_t k = 0; k < pieces; ++k) {
      if (!room(12) || !(p = in.at(at, 12))) return false;
      const auto offset = static_cast<std::int64_t>(get_u64(p));
      const int was = get_u16(p + 8);
      const int now = get_u16(p + 10);
      at += 12;
      // Version 2 keeps a created file's new bytes in place of old ones;
      // version 3 keeps them for its first block only, and names no block
      // past the old length of a file the commit does not create.
      const std::int64_t old_count = std::clamp<std::int64_t>(s.length - offset, 0, kBlock);
      const bool counts_fit = s.created ? was == (v2 || offset == 0 ? now : 0)
                              : v2      ? was == old_count
                                        : was == old_count && was > 0;
      if (offset < 0 || offset % kBlock != 0 || was > kBlock || now > kBlock || !counts_fit ||
          now != std::clamp<std::int64_t>(s.after - offset, 0, kBlock) || !room(was + 8) ||
          !(p = in.at(at, static_cast<std::size_t>(was) + 8)))
        return false;
      if (!on_piece(s, Saved::Piece{offset, p, was, get_u64(p + was), now})) return false;
      at += was + 8;
    }
    if (!on_end(s)) return false;
  }
  return at == end;
}

// True when a journal checks and every name and count in it fits.
bool well_formed(JournalBytes& in) {
  const auto go_on = [](const auto&...) { return true; };
  return checks(in) && walk(in, go_on, go_on, go_on);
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
bool block_fits(const Saved& s, const Saved::Piece& p, const std::uint8_t* cur, int cur_count) {
  if (cur_count >= p.was_count && std::memcmp(cur, p.was, static_cast<std::size_t>(p.was_count)) == 0) return true;
  return cur_count >= p.now_count && digest_of(s.version, cur, static_cast<std::size_t>(p.now_count)) == p.now;
}

// True when every file the journal names is there and every block it names
// holds what its commit can have left: the journal belongs to these files.
bool belongs(JournalBytes& in, const std::string& dir, const std::function<bool(const std::string&)>& allowed) {
  FileLayer& files = base_files();
  std::uint8_t cur[kBlock];
  int fd = -1;
  std::int64_t size = 0;
  const auto on_file = [&](const Saved& s) {
    if (s.name.find('/') != std::string::npos && !s.user_named && (!allowed || !allowed(s.name))) return false;
    fd = files.open_with(path_of(s, dir).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0);
    // A file the commit creates may not be there yet.
    if (fd < 0) return s.created && errno == ENOENT;
    size = files.size(fd);
    return size >= 0 && !(s.created && size > s.after);
  };
  const auto on_piece = [&](const Saved& s, const Saved::Piece& p) {
    if (fd < 0) return true;
    const int want = static_cast<int>(std::clamp<std::int64_t>(size - p.offset, 0, kBlock));
    if (want == 0) return true;
    if (files.read_at(fd, p.offset, cur, static_cast<std::size_t>(want)) != want) return false;
    // A created file holds nothing but the commit's bytes: each block
    // whole, the last one perhaps cut short by a write that stopped. The
    // journal keeps the new bytes of a block in place of old ones (every
    // block in version 2, the first in version 3), else their digest; the
    // bytes of a block cut short there cannot be told by a digest.
    if (s.created) {
      if (want != p.now_count && p.offset + want != size) return false;
      if (want > p.now_count) return false;
      if (p.was_count == p.now_count) return std::memcmp(cur, p.was, static_cast<std::size_t>(want)) == 0;
      return want < p.now_count || digest_of(s.version, cur, static_cast<std::size_t>(want)) == p.now;
    }
    return block_fits(s, p, cur, want);
  };
  const auto on_end = [&](const Saved&) {
    if (fd >= 0) files.close(fd);
    fd = -1;
    return true;
  };
  const bool fits = walk(in, on_file, on_piece, on_end);
  if (fd >= 0) files.close(fd);
  return fits;
}

// Puts every file a whole journal names back as it was, through the layer
// under the journal, but those skip says are not the commit's to put back
// (null: none). The names it puts back go to *names when given. False when
// any file could not be put back.
bool roll_back(JournalBytes& in, const std::string& dir, const std::function<bool(const std::string&)>& skip,
               std::vector<std::string>* names = nullptr) {
  FileLayer& files = base_files();
  bool ok = true;
  int fd = -1;
  bool written = true;
  const auto on_file = [&](const Saved& s) {
    fd = -1;
    written = true;
    if (skip && skip(s.name)) return true;
    if (names) names->push_back(s.name);
    const std::string file = path_of(s, dir);
    if (s.created) {
      // Before the commit the file was not there.
      if (files.remove(file.c_str()) != 0 && errno != ENOENT) ok = false;
      if (files.sync_dir(folder_of(file).c_str()) != 0) ok = false;
      return true;
    }
    fd = files.open_rw_nofollow(file.c_str());
    if (fd < 0) ok = false;
    return true;
  };
  const auto on_piece = [&](const Saved&, const Saved::Piece& p) {
    if (fd >= 0 && p.was_count > 0 &&
        files.write_at(fd, p.offset, p.was, static_cast<std::size_t>(p.was_count)) != p.was_count)
      written = false;
    return true;
  };
  const auto on_end = [&](const Saved& s) {
    if (fd < 0) return true;
    // Cut only once every old byte is back: a shorter file holding some
    // new bytes would match neither side at the next try.
    if (!written || files.truncate(fd, s.length) != 0) ok = false;
    if (files.sync(fd) != 0) ok = false;
    if (files.close(fd) != 0) ok = false;
    fd = -1;
    return true;
  };
  if (!walk(in, on_file, on_piece, on_end)) ok = false;
  if (fd >= 0) files.close(fd);
  return ok;
}

constexpr std::size_t kScratchRun = std::size_t{1} << 18;     // scratch bytes gathered per write
constexpr std::size_t kJournalBuffer = std::size_t{1} << 20;  // journal bytes gathered per write
// How far past a file's end (in blocks) a block may lie and still go to
// the scratch file, whose index takes 4 bytes per block up to it: one far
// past it that does not follow on from the blocks already there stays in
// memory.
constexpr std::int64_t kSpillReach = 65536;

// Blocks the journal may hold in memory.
std::size_t memory_blocks() { return g_engine.journal_memory / kBlock; }

// Writes the scratch bytes gathered so far: false when they could not be.
bool scratch_flush(Journal& j) {
  if (j.run.empty()) return true;
  const bool ok = base_files().write_all(j.scratch, j.run_at, j.run.data(), j.run.size());
  j.run.clear();
  return ok;
}

// Puts n bytes at offset at of the scratch file, gathered with those
// before them when they follow on.
bool scratch_put(Journal& j, std::int64_t at, const std::uint8_t* p, std::size_t n) {
  if (!j.run.empty() && at == j.run_at + static_cast<std::int64_t>(j.run.size()) && j.run.size() + n <= kScratchRun) {
    j.run.insert(j.run.end(), p, p + n);
    return true;
  }
  if (!scratch_flush(j)) return false;
  j.run_at = at;
  j.run.assign(p, p + n);
  return true;
}

// Makes the scratch file beside the journal and removes its name at once:
// only the descriptor keeps it, so nothing of it outlives the process (a
// kill between the two leaves a temporary of the journal, which recovery
// removes).
bool open_scratch(Journal& j) {
  FileLayer& files = base_files();
  std::string name;
  const int fd = files.create_temp(j.path, 0600, &name);
  if (fd < 0) return false;
  if (files.remove(name.c_str()) != 0) {
    files.close(fd);
    return false;
  }
  j.scratch = fd;
  j.slots = 0;
  j.run.reserve(kScratchRun);
  return true;
}

// Where a changed block's bytes are: in memory, or in a slot of the
// scratch file; neither for a block not changed.
struct Place {
  std::uint8_t* memory = nullptr;
  std::int64_t slot = -1;
  bool changed() const { return memory || slot >= 0; }
};

Place place_of(Journal::Tracked& t, std::int64_t b) {
  if (!t.blocks.empty())
    if (auto it = t.blocks.find(b); it != t.blocks.end()) return {it->second->now, -1};
  if (b < static_cast<std::int64_t>(t.spilled.size()) && t.spilled[static_cast<std::size_t>(b)] != 0)
    return {nullptr, static_cast<std::int64_t>(t.spilled[static_cast<std::size_t>(b)]) - 1};
  return {};
}

// The bytes block b of t holds for the engine before it changes: the
// file's (zeros where a truncation cut them), zeros past them. False when
// they cannot be read.
bool unchanged_bytes(const Journal::Tracked& t, std::int64_t b, std::uint8_t* out) {
  std::memset(out, 0, kBlock);
  const std::int64_t start = b * kBlock;
  if (t.fd < 0 || start >= t.base_length) return true;
  const long want = static_cast<long>(std::min<std::int64_t>(kBlock, t.base_length - start));
  if (base_files().read_at(t.fd, start, out, static_cast<std::size_t>(want)) != want) return false;
  const std::int64_t keep = std::clamp<std::int64_t>(t.length - start, 0, want);
  std::memset(out + keep, 0, static_cast<std::size_t>(want - keep));
  return true;
}

// Makes block b of t a changed one holding bytes: in memory while the
// journal holds fewer blocks there than its cap (or when b lies far past
// the file's end), else in a new slot of the scratch file. False when the
// scratch file cannot take it.
bool add_block(Journal& j, Journal::Tracked& t, std::int64_t b, const std::uint8_t* bytes) {
  const bool far =
      b > static_cast<std::int64_t>(t.spilled.size()) && b >= std::max(t.base_length, t.length) / kBlock + kSpillReach;
  if (j.held < memory_blocks() || far) {
    auto block = std::make_unique<Journal::Block>();
    std::memcpy(block->now, bytes, kBlock);
    t.blocks.emplace(b, std::move(block));
    ++j.held;
    return true;
  }
  if (j.slots == UINT32_MAX - 1) return false;
  if (j.scratch < 0 && !open_scratch(j)) return false;
  if (b >= static_cast<std::int64_t>(t.spilled.size())) t.spilled.resize(static_cast<std::size_t>(b) + 1, 0);
  const std::uint32_t slot = j.slots++;
  t.spilled[static_cast<std::size_t>(b)] = slot + 1;
  ++t.spilled_count;
  return scratch_put(j, std::int64_t{slot} * kBlock, bytes, kBlock);
}

// Writes n bytes at offset into t's changed blocks (t's length not yet
// moved). False when a block's bytes cannot be had or kept.
bool put_bytes(Journal& j, Journal::Tracked& t, std::int64_t offset, const std::uint8_t* in, std::size_t n) {
  const std::int64_t end = offset + static_cast<std::int64_t>(n);
  std::uint8_t fresh[kBlock];
  for (std::int64_t pos = offset; pos < end;) {
    const std::int64_t b = pos / kBlock;
    const std::int64_t within = pos % kBlock;
    const std::int64_t take = std::min<std::int64_t>(kBlock - within, end - pos);
    const std::uint8_t* from = in + (pos - offset);
    const Place p = place_of(t, b);
    if (p.memory) {
      std::memcpy(p.memory + within, from, static_cast<std::size_t>(take));
    } else if (p.slot >= 0) {
      if (!scratch_put(j, p.slot * kBlock + within, from, static_cast<std::size_t>(take))) return false;
    } else {
      // A block written whole needs nothing of what it held, and is kept
      // straight from the caller's bytes.
      if (take == kBlock) {
        if (!add_block(j, t, b, from)) return false;
      } else {
        if (!unchanged_bytes(t, b, fresh)) return false;
        std::memcpy(fresh + within, from, static_cast<std::size_t>(take));
        if (!add_block(j, t, b, fresh)) return false;
      }
    }
    pos += take;
  }
  return true;
}

// The journal as it is written: gathered in a buffer, written when it is
// full, with the checksum of every byte so far.
struct JournalOut {
  int fd = -1;
  std::vector<std::uint8_t> buffer;
  std::int64_t written = 0;  // bytes already in the file
  JournalSum sum;
  bool ok = true;

  void put(const std::uint8_t* p, std::size_t n) {
    sum.add(p, n);
    if (buffer.size() + n > kJournalBuffer) flush();
    buffer.insert(buffer.end(), p, p + n);
  }
  void put_u16(std::uint16_t v) {
    const std::uint8_t b[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
    put(b, 2);
  }
  void put_u32(std::uint32_t v) {
    std::uint8_t b[4];
    for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    put(b, 4);
  }
  void put_u64(std::uint64_t v) {
    std::uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    put(b, 8);
  }
  void flush() {
    if (buffer.empty()) return;
    ok = ok && base_files().write_all(fd, written, buffer.data(), buffer.size());
    written += static_cast<std::int64_t>(buffer.size());
    buffer.clear();
  }
  // Ends the journal with its checksum. A journal that never filled the
  // buffer stays in it (for a rollback) and goes out in one write.
  void finish() {
    const std::uint64_t h = sum.value();
    std::uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(h >> (8 * i));
    if (buffer.size() + 8 > kJournalBuffer) flush();
    buffer.insert(buffer.end(), b, b + 8);
    if (written == 0) {
      ok = ok && base_files().write_all(fd, 0, buffer.data(), buffer.size());
    } else {
      flush();
    }
  }
};

// Calls f(first, n, bytes) for the changed blocks of t before block stop
// (all of them by default) in block order, in runs of up to kRunBlocks
// consecutive blocks whose bytes (n * 512) are at bytes, until f gives
// false. False when a run's bytes could not be read from the scratch file,
// or f stopped it.
template <class F>
bool for_each_run(Journal& j, Journal::Tracked& t, F f, std::int64_t stop = INT64_MAX) {
  // Room for the longest run this file can have, kept for the next commit.
  static std::vector<std::uint8_t> run;
  const auto room = static_cast<std::size_t>(
      std::min<std::int64_t>(kRunBlocks, static_cast<std::int64_t>(t.blocks.size()) + t.spilled_count) * kBlock);
  if (run.size() < room) run.resize(room);
  auto mem = t.blocks.begin();
  std::size_t spill = 0;
  const auto skip_unspilled = [&] {
    while (spill < t.spilled.size() && t.spilled[spill] == 0) ++spill;
  };
  skip_unspilled();
  // The next changed block in order before stop, or -1.
  const auto next = [&]() -> std::int64_t {
    const std::int64_t m = mem != t.blocks.end() ? mem->first : -1;
    const std::int64_t s = spill < t.spilled.size() ? static_cast<std::int64_t>(spill) : -1;
    const std::int64_t b = m < 0 ? s : s < 0 ? m : std::min(m, s);
    return b >= stop ? -1 : b;
  };
  for (std::int64_t first = next(); first >= 0; first = next()) {
    std::int64_t n = 0;
    // The scratch slots read so far as one read: the first one and how many.
    std::int64_t read_slot = -1, read_count = 0, read_into = 0;
    const auto read_pending = [&] {
      if (read_count == 0) return true;
      const auto bytes = static_cast<std::size_t>(read_count * kBlock);
      const bool got = base_files().read_at(j.scratch, read_slot * kBlock, run.data() + read_into * kBlock, bytes) ==
                       static_cast<long>(bytes);
      read_count = 0;
      return got;
    };
    while (n < kRunBlocks && next() == first + n) {
      if (mem != t.blocks.end() && mem->first == first + n) {
        std::memcpy(run.data() + n * kBlock, mem->second->now, kBlock);
        ++mem;
      } else {
        const std::int64_t slot = t.spilled[spill] - 1;
        if (read_count > 0 && slot != read_slot + read_count && !read_pending()) return false;
        if (read_count == 0) {
          read_slot = slot;
          read_into = n;
        }
        ++read_count;
        ++spill;
        skip_unspilled();
      }
      ++n;
    }
    if (!read_pending() || !f(first, n, run.data())) return false;
  }
  return true;
}

// Writes the journal of every dirty tracked file to out.
bool write_journal(Journal& j, JournalOut& out) {
  out.put(kMagic, sizeof kMagic);
  std::uint32_t count = 0;
  for (const Journal::Tracked& t : j.files) count += t.dirty ? 1 : 0;
  out.put_u32(count);
  static std::vector<std::uint8_t> was;
  for (Journal::Tracked& t : j.files) {
    if (!t.dirty) continue;
    const auto room = static_cast<std::size_t>(
        std::min<std::int64_t>(kRunBlocks, static_cast<std::int64_t>(t.blocks.size()) + t.spilled_count) * kBlock);
    if (was.size() < room) was.resize(room);
    out.put_u16(static_cast<std::uint16_t>(t.name.size()));
    out.put(reinterpret_cast<const std::uint8_t*>(t.name.data()), t.name.size());
    out.put_u64(static_cast<std::uint64_t>(t.base_length) | (t.created ? kCreatedMark : 0) |
                (t.user_named ? kUserNamedMark : 0));
    out.put_u64(static_cast<std::uint64_t>(t.length));
    // A file the commit does not create names only the blocks it changes
    // within its old length: the rollback's cut to that length takes the
    // rest, whatever they hold. A created file names every block.
    const std::int64_t stop = t.created ? INT64_MAX : (t.base_length + kBlock - 1) / kBlock;
    std::int64_t pieces = static_cast<std::int64_t>(t.blocks.size()) + t.spilled_count;
    if (!t.created) {
      pieces = std::distance(t.blocks.begin(), t.blocks.lower_bound(stop));
      const auto spilled_end =
          t.spilled.begin() + std::min<std::int64_t>(stop, static_cast<std::int64_t>(t.spilled.size()));
      pieces += std::count_if(t.spilled.begin(), spilled_end, [](std::uint32_t slot) { return slot != 0; });
    }
    out.put_u32(static_cast<std::uint32_t>(pieces));
    const bool ok = for_each_run(
        j, t,
        [&](std::int64_t first, std::int64_t n, const std::uint8_t* now) {
          // The bytes before the commit come from the file, untouched so far.
          const std::int64_t start = first * kBlock;
          const std::int64_t old_bytes = std::clamp<std::int64_t>(t.base_length - start, 0, n * kBlock);
          if (!t.created && old_bytes > 0 &&
              base_files().read_at(t.fd, start, was.data(), static_cast<std::size_t>(old_bytes)) != old_bytes)
            return false;
          // Every block of the run but one at the file's new end is whole.
          std::uint64_t digests[kRunBlocks];
          const std::int64_t whole = std::clamp<std::int64_t>((t.length - start) / kBlock, 0, n);
          block_digests(now, whole, digests);
          for (std::int64_t i = 0; i < n; ++i) {
            const std::int64_t offset = start + i * kBlock;
            const std::uint8_t* block = now + i * kBlock;
            const auto now_count = static_cast<std::uint16_t>(std::clamp<std::int64_t>(t.length - offset, 0, kBlock));
            // A file the commit creates has no old bytes: the new ones of its
            // first block are kept in their place, for recovery to tell it
            // from any other file (with the digests of the others).
            const std::uint8_t* kept = t.created ? block : was.data() + i * kBlock;
            const auto kept_count =
                t.created ? static_cast<std::uint16_t>(offset == 0 ? now_count : 0)
                          : static_cast<std::uint16_t>(std::clamp<std::int64_t>(t.base_length - offset, 0, kBlock));
            std::uint8_t head[12];
            for (int k = 0; k < 8; ++k)
              head[k] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(offset) >> (8 * k));
            head[8] = static_cast<std::uint8_t>(kept_count);
            head[9] = static_cast<std::uint8_t>(kept_count >> 8);
            head[10] = static_cast<std::uint8_t>(now_count);
            head[11] = static_cast<std::uint8_t>(now_count >> 8);
            out.put(head, sizeof head);
            out.put(kept, kept_count);
            out.put_u64(i < whole ? digests[i] : block_digest(block, now_count));
          }
          return true;
        },
        stop);
    if (!ok) return false;
  }
  out.finish();
  return out.ok;
}

// Writes a tracked file's changed blocks, consecutive ones in one call, and
// syncs it.
bool write_changes(Journal& j, Journal::Tracked& t) {
  FileLayer& files = base_files();
  if (t.created && t.fd < 0) {
    // Made now, after the journal that removes it again is on the disk.
    t.fd = files.open_with(t.host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, t.mode);
    // The umask may have taken bits the file is meant to have.
    if (t.fd < 0 || files.set_mode(t.fd, t.mode) != 0) return false;
  }
  const bool ok = for_each_run(j, t, [&](std::int64_t first, std::int64_t n, const std::uint8_t* now) {
    const std::int64_t offset = first * kBlock;
    const std::int64_t bytes = std::min<std::int64_t>(n * kBlock, t.length - offset);
    return bytes <= 0 || files.write_at(t.fd, offset, now, static_cast<std::size_t>(bytes)) == bytes;
  });
  if (!ok) return false;
  if (t.length < t.base_length && files.truncate(t.fd, t.length) != 0) return false;
  if (files.sync(t.fd) != 0) return false;
  return !t.created || files.sync_dir(folder_of(t.host).c_str()) == 0;
}

// Forgets every pending change; descriptors the engine closed are closed
// now, and so is the scratch file.
void drop_changes(Journal& j) {
  for (Journal::Tracked& t : j.files) {
    t.blocks.clear();
    std::vector<std::uint32_t>().swap(t.spilled);
    t.spilled_count = 0;
    t.dirty = false;
    if (t.closed && t.fd >= 0) base_files().close(t.fd);
  }
  j.files.erase(std::remove_if(j.files.begin(), j.files.end(), [](const Journal::Tracked& t) { return t.closed; }),
                j.files.end());
  j.poisoned = false;
  j.held = 0;
  if (j.scratch >= 0) base_files().close(j.scratch);
  j.scratch = -1;
  j.slots = 0;
  std::vector<std::uint8_t>().swap(j.run);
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
  if (!scratch_flush(*this)) {
    poisoned = true;
    return -1;
  }
  auto* out = static_cast<std::uint8_t*>(buf);
  const std::int64_t end = std::min<std::int64_t>(offset + static_cast<std::int64_t>(n), t->length);
  for (std::int64_t pos = offset; pos < end;) {
    const Place p = place_of(*t, pos / kBlock);
    std::int64_t stop = std::min<std::int64_t>((pos / kBlock + 1) * kBlock, end);
    if (p.memory) {
      std::memcpy(out + (pos - offset), p.memory + pos % kBlock, static_cast<std::size_t>(stop - pos));
    } else if (p.slot >= 0) {
      // Blocks in consecutive slots come in one read.
      for (std::int64_t slot = p.slot + 1; stop < end; ++slot) {
        const Place q = place_of(*t, stop / kBlock);
        if (q.memory || q.slot != slot) break;
        stop = std::min<std::int64_t>(stop + kBlock, end);
      }
      const auto want = static_cast<std::size_t>(stop - pos);
      if (base_files().read_at(scratch, p.slot * kBlock + pos % kBlock, out + (pos - offset), want) !=
          static_cast<long>(want))
        return -1;
    } else {
      // Unchanged blocks up to the next changed one come from the file.
      while (stop < end && !place_of(*t, stop / kBlock).changed()) stop = std::min<std::int64_t>(stop + kBlock, end);
      const long got = base_files().read_at(fd, pos, out + (pos - offset), static_cast<std::size_t>(stop - pos));
      if (got < 0) return -1;
      if (got < stop - pos) std::memset(out + (pos - offset) + got, 0, static_cast<std::size_t>(stop - pos - got));
    }
    pos = stop;
  }
  return end > offset ? static_cast<long>(end - offset) : 0;
}

namespace {

// Starts keeping the changes of t (its length before them read); false
// when its size cannot be had.
bool touch(Journal::Tracked& t) {
  if (t.dirty) return true;
  const std::int64_t size = base_files().size(t.fd);
  if (size < 0) return false;
  t.base_length = t.length = size;
  t.dirty = true;
  return true;
}

}  // namespace

long Journal::write_at(int fd, std::int64_t offset, const void* buf, std::size_t n) {
  Tracked* t = find(fd);
  if (!t) return base_files().write_at(fd, offset, buf, n);
  if (poisoned || offset < 0) return -1;
  if (!touch(*t) || !put_bytes(*this, *t, offset, static_cast<const std::uint8_t*>(buf), n)) {
    poisoned = true;
    return -1;
  }
  t->length = std::max(t->length, offset + static_cast<std::int64_t>(n));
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
  static const std::uint8_t kZeros[kBlock] = {};
  std::uint8_t fresh[kBlock];
  const std::int64_t old_end = std::max(t->length, t->base_length);
  for (std::int64_t b = length / kBlock; b * kBlock < old_end; ++b) {
    const std::int64_t from = std::max<std::int64_t>(length - b * kBlock, 0);
    const Place p = place_of(*t, b);
    bool ok = true;
    if (p.memory) {
      std::memset(p.memory + from, 0, static_cast<std::size_t>(kBlock - from));
    } else if (p.slot >= 0) {
      ok = scratch_put(*this, p.slot * kBlock + from, kZeros, static_cast<std::size_t>(kBlock - from));
    } else {
      ok = unchanged_bytes(*t, b, fresh);
      std::memset(fresh + from, 0, static_cast<std::size_t>(kBlock - from));
      ok = ok && add_block(*this, *t, b, fresh);
    }
    if (!ok) {
      poisoned = true;
      return -1;
    }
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
    if (Journal::Tracked* t = s_journal.find(fd)) {
      t->user_named = true;
      t->host = host;
    }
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
  s_journal.files.push_back(std::move(t));
  Journal::Tracked& made = s_journal.files.back();
  if (!put_bytes(s_journal, made, 0, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())) {
    s_journal.poisoned = true;
    return db_fail(5108, DbStatus::WriteFailed);
  }
  made.length = static_cast<std::int64_t>(bytes.size());
  return DbStatus::Ok;
}

DbStatus jnl_append_user_file(const std::string& host, std::string_view bytes) {
  if (!g_engine.journal || s_journal.poisoned) return db_fail(5108, DbStatus::WriteFailed);
  for (Journal::Tracked& t : s_journal.files) {
    if (!t.user_named || !t.dirty || t.host != host) continue;
    if (!put_bytes(s_journal, t, t.length, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())) {
      s_journal.poisoned = true;
      return db_fail(5108, DbStatus::WriteFailed);
    }
    t.length += static_cast<std::int64_t>(bytes.size());
    return DbStatus::Ok;
  }
  return db_fail(5108, DbStatus::WriteFailed);
}

bool jnl_pending() {
  if (!g_engine.journal) return false;
  if (s_journal.poisoned) return true;
  return std::any_of(s_journal.files.begin(), s_journal.files.end(), [](const Journal::Tracked& t) { return t.dirty; });
}

DbStatus jnl_commit() {
  Journal& j = s_journal;
  if (!g_engine.journal || !jnl_pending()) return DbStatus::Ok;
  if (j.poisoned || !scratch_flush(j)) {
    drop_changes(j);
    return db_fail(5101, DbStatus::WriteFailed);
  }
  FileLayer& files = base_files();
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
  JournalOut out;
  out.fd = files.create_temp(j.path, 0600, &temp);
  bool ok = out.fd >= 0;
  if (ok) {
    ok = write_journal(j, out);
    ok = ok && files.sync(out.fd) == 0;
    ok = files.close(out.fd) == 0 && ok;
    ok = ok && files.rename(temp.c_str(), j.path.c_str()) == 0;
    if (!ok) files.remove(temp.c_str());
  }
  ok = ok && files.sync_dir(j.dir.c_str()) == 0;
  if (!ok) {
    if (out.fd >= 0) files.remove(j.path.c_str());
    drop_changes(j);
    return db_fail(5102, DbStatus::WriteFailed);
  }
  // A small journal stays in memory for a rollback; a larger one is read
  // back from its file.
  std::vector<std::uint8_t> image;
  if (out.written == 0) image.swap(out.buffer);
  const std::int64_t journal_size = out.written > 0 ? out.written : static_cast<std::int64_t>(image.size());
  std::vector<std::uint8_t>().swap(out.buffer);

  // 2. The changes, each file synced. 3. The journal removed.
  int code = 0;
  bool first_written = false;
  for (Journal::Tracked& t : j.files) {
    if (t.dirty && !write_changes(j, t)) {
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

  // A file the commit was to create but could not is not its to remove.
  const auto not_made = [&](const std::string& name) {
    return std::any_of(j.files.begin(), j.files.end(),
                       [&](const Journal::Tracked& t) { return t.created && t.fd < 0 && t.name == name; });
  };
  bool back = false;
  if (!image.empty()) {
    JournalBytes in(image);
    back = roll_back(in, j.dir, not_made);
  } else if (const int jfd = files.open_with(j.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0); jfd >= 0) {
    JournalBytes in(jfd, journal_size);
    back = files.size(jfd) == journal_size && well_formed(in) && roll_back(in, j.dir, not_made);
    files.close(jfd);
  }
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
  if (s_journal.scratch >= 0) base_files().close(s_journal.scratch);
  s_journal.scratch = -1;
  s_journal.held = 0;
  s_journal.slots = 0;
  s_journal.run.clear();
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
  const std::string dir = folder_of(journal_path);
  const std::int64_t size = files.size(fd);
  if (size < 0) {
    files.close(fd);
    return db_fail(5106, DbStatus::Fail);
  }
  JournalBytes in(fd, size);
  // A journal is only ever renamed in whole: one that does not check is
  // damaged, and one whose blocks hold neither their old nor their new
  // bytes belongs to other files. Neither is applied nor deleted.
  const bool fits = well_formed(in) && belongs(in, dir, allowed);
  if (in.unreadable()) {
    files.close(fd);
    return db_fail(5106, DbStatus::Fail);
  }
  if (!fits) {
    files.close(fd);
    std::string moved = set_aside(journal_path);
    if (moved.empty()) return db_fail(5107, DbStatus::Fail);
    if (aside) *aside = std::move(moved);
    return DbStatus::Ok;
  }
  CommitExclusion readers_out;
  std::vector<std::string> names;
  const bool back = roll_back(in, dir, nullptr, &names);
  files.close(fd);
  if (!back) return db_fail(5106, DbStatus::Fail);
  for (const std::string& name : names)
    if (name.find('/') != std::string::npos) static_cast<void>(files.sync_dir(folder_of(name).c_str()));
  if (files.remove(journal_path.c_str()) != 0) return db_fail(5106, DbStatus::Fail);
  static_cast<void>(files.sync_dir(dir.c_str()));
  return DbStatus::Ok;
}
