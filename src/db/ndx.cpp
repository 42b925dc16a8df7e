#include "db/ndx.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <vector>

#include <sys/mman.h>

#include "db/engine_internal.h"

// Pages live in memory in their in-memory form: byte 0 holds the count,
// raised by one in an interior page to include the trailing pointer entry;
// everything else is as on disk. Below the path sits a write-back cache of
// whole pages, flushed in page order at close: the bytes that reach the file
// are those the path alone would write, only later and in fewer calls. A
// level reads its page in the cache where it lies and takes its own copy
// only to change it, so the cache always holds what the path wrote back.

namespace {

constexpr int kPage = kNdxPageSize;
constexpr int kEntryRoom = kPage - 8;            // entries plus the four bytes after the last
constexpr int kMaxEntryLength = kEntryRoom / 2;  // longest entry a file may declare (two per page)
constexpr int kMaxExpression = 450;
constexpr int kFlushRun = 128;  // pages per write when the cache is flushed
constexpr std::uint8_t kMarks = kNdxRewound | kNdxPastEnd;
constexpr std::uint8_t kHeld = kNdxDirty | kNdxLoaded;

// Cached pages come from large blocks, page-aligned lines and (past the
// first small block) transparent huge pages: a search of a large index
// touches pages all over the cache, and this keeps it from missing the TLB.
struct PageArena {
  std::vector<std::uint8_t*> blocks;  // from std::aligned_alloc, freed in release()
  std::size_t left = 0;               // unused pages at the end of the last block
  std::uint8_t* next = nullptr;       // first unused page of the last block

  std::uint8_t* take() {
    if (left == 0 && !grow()) return nullptr;
    --left;
    std::uint8_t* page = next;
    next += kPage;
    return page;
  }
  bool grow() {
    const std::size_t bytes = blocks.empty() ? 64 * kPage : std::size_t{2} << 20;
    auto* block = static_cast<std::uint8_t*>(std::aligned_alloc(blocks.empty() ? 64 : bytes, bytes));
    if (!block) return false;
    // Huge pages once the cache is large (a walk of a whole big index):
    // each costs 2 MB of zeroing at its first touch, too much for the few
    // interior pages a count of a large index keeps.
    if (blocks.size() >= 2) madvise(block, bytes, MADV_HUGEPAGE);
    blocks.push_back(block);
    next = block;
    left = bytes / kPage;
    return true;
  }
  void release() {
    for (std::uint8_t* b : blocks) std::free(b);
    blocks.clear();
    left = 0;
    next = nullptr;
  }
};

// What the layer keeps per index slot besides the handle.
struct IndexFile {
  PageArena arena;                         // memory of the cached pages
  std::vector<std::uint8_t*> cache;        // cached page by page number (in-memory form), or null
  std::vector<std::uint8_t> dirty;         // by page number: 1 when the cached page is not yet in the file
  std::vector<std::uint32_t> dirty_pages;  // the pages dirty marks, each once, in the order marked
  std::size_t cached = 0;                  // pages in the cache
  std::size_t capacity = 0;                // most pages cached; 0 writes through
  std::int64_t pages_on_disk = 0;          // whole pages the file holds, cache included
  std::int64_t loads = 0;                  // pages entered since the last rewind, seek, add or delete
  std::vector<std::int32_t> counts;        // by page number: pairs in the page's subtree; -1 not known
  bool damage_told = false;                // the damage hook was called since the index was opened
  int read_ahead = 0;                      // pages read at once at a page not in the cache (ndx_set_read_ahead)
};
std::array<IndexFile, kDbSlots> s_files;

// Shared work areas (the layer is not re-entrant).
std::uint8_t s_pair[kMaxEntryLength];               // the pair being added or removed
std::uint8_t s_hand[kMaxEntryLength];               // the entry handed to the parent
std::uint8_t s_split[kPage + 2 * kMaxEntryLength];  // a full page's entries plus the new one
std::uint8_t s_page[kPage];                         // a page read straight from the file
std::uint8_t s_disk[kPage];                         // a page on its way to the file
std::uint8_t s_other[kPage];                        // the second page of a split
std::uint8_t s_root[kPage];                         // a new root
std::vector<std::uint8_t> s_run;                    // pages written by one flush call

bool in_use(const NdxHandle& h) { return h.in_use != 0; }
bool valid(const NdxHandle* ndx) { return slot_in_use(g_engine.indexes, ndx, in_use); }

IndexFile& file_of(const NdxHandle* ndx) { return s_files[static_cast<std::size_t>(ndx - g_engine.indexes.data())]; }

// A damaged tree was met (a page outside the file, in a cycle, empty or
// overfull, a tree too deep): 2706. The first time for an open index the
// engine's damage hook hears of it, so that the program can say so once
// and have the index rebuilt, however often walks meet the same damage.
DbStatus damage_found(const NdxHandle* ndx) {
  static_cast<void>(db_fail(2706, DbStatus::Fail));
  IndexFile& f = file_of(ndx);
  if (!f.damage_told) {
    f.damage_told = true;
    if (g_engine.index_damage) g_engine.index_damage(ndx);
  }
  return DbStatus::Fail;
}

// ---- kept key counts ---------------------------------------------------------

void forget_count(NdxHandle* ndx, std::uint32_t page) {
  IndexFile& f = file_of(ndx);
  if (page < f.counts.size()) f.counts[page] = -1;
}
void forget_counts(NdxHandle* ndx) { file_of(ndx).counts.clear(); }
// Adds delta to the kept counts of the given pages (the path to a pair
// that was added or removed: each of their subtrees gained or lost one).
void adjust_counts(NdxHandle* ndx, const std::uint32_t* pages, int n, int delta) {
  IndexFile& f = file_of(ndx);
  for (int i = 0; i < n; ++i)
    if (pages[i] < f.counts.size() && f.counts[pages[i]] >= 0) f.counts[pages[i]] += delta;
}

// ---- entries -------------------------------------------------------------

int count_of(const std::uint8_t* page) { return page[0]; }
void set_count(std::uint8_t* page, int count) { put_u32(page, static_cast<std::uint32_t>(count)); }
std::uint8_t* entry_at(const NdxHandle* ndx, std::uint8_t* page, int position) {
  return page + 4 + (position - 1) * ndx->entry_length;
}
const std::uint8_t* entry_at(const NdxHandle* ndx, const std::uint8_t* page, int position) {
  return page + 4 + (position - 1) * ndx->entry_length;
}
std::uint32_t child_of(const std::uint8_t* entry) { return get_u32(entry); }
std::uint32_t recno_of(const std::uint8_t* entry) { return get_u32(entry + 4); }
bool is_interior(const std::uint8_t* page) { return count_of(page) > 0 && get_u32(page + 4) != 0; }
int keyed_count(const std::uint8_t* page) { return is_interior(page) ? count_of(page) - 1 : count_of(page); }
int physical_max(const NdxHandle* ndx) { return kEntryRoom / ndx->entry_length; }

std::uint64_t big_endian64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}
std::uint32_t big_endian32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return __builtin_bswap32(v);
}

int compare_keys(const NdxHandle* ndx, const std::uint8_t* a, const std::uint8_t* b) {
  if (ndx->numeric) {
    double x, y;
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    return x < y ? -1 : y < x ? 1 : 0;
  }
  return std::memcmp(a, b, ndx->key_length);
}

// Order of (key, record number) pairs; record number 0 ranks after every
// other record number of the same key.
int compare_pairs(const NdxHandle* ndx, const std::uint8_t* entry, const std::uint8_t* pair) {
  int c = compare_keys(ndx, entry + 8, pair + 8);
  if (c != 0) return c;
  auto rank = [](std::uint32_t r) { return r == 0 ? 0x100000000LL : static_cast<long long>(r); };
  long long a = rank(recno_of(entry)), b = rank(recno_of(pair));
  return a < b ? -1 : a > b ? 1 : 0;
}

// First position among the keyed entries of page for which `before` is
// false (entries ascend), or one past the last keyed entry.
template <class Before>
int search_page(const NdxHandle* ndx, const std::uint8_t* page, Before before) {
  int lo = 1, hi = keyed_count(page) + 1;
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (before(entry_at(ndx, page, mid)))
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// The search with its comparison fixed for the index's kind of key, so the
// loop does not ask again at every step.
template <class KeyCompare>
int search_with(const NdxHandle* ndx, const std::uint8_t* page, const std::uint8_t* pair, bool by_key, KeyCompare cmp) {
  if (by_key) return search_page(ndx, page, [&](const std::uint8_t* e) { return cmp(e + 8, pair + 8) < 0; });
  const long long want = recno_of(pair) == 0 ? 0x100000000LL : recno_of(pair);
  return search_page(ndx, page, [&](const std::uint8_t* e) {
    const int c = cmp(e + 8, pair + 8);
    if (c != 0) return c < 0;
    const long long have = recno_of(e) == 0 ? 0x100000000LL : recno_of(e);
    return have < want;
  });
}

// First position among the keyed entries whose pair ranks at or after pair
// (keys only when by_key), or one past the last keyed entry.
int lower_bound(const NdxHandle* ndx, const std::uint8_t* page, const std::uint8_t* pair, bool by_key) {
  if (ndx->numeric || ndx->key_length < 4)
    return search_with(ndx, page, pair, by_key,
                       [ndx](const std::uint8_t* a, const std::uint8_t* b) { return compare_keys(ndx, a, b); });
  const int n = ndx->key_length;
  if (n >= 8)
    return search_with(ndx, page, pair, by_key, [n](const std::uint8_t* a, const std::uint8_t* b) {
      for (int at = 0;; at += 8) {
        if (at > n - 8) at = n - 8;
        const std::uint64_t x = big_endian64(a + at), y = big_endian64(b + at);
        if (x != y) return x < y ? -1 : 1;
        if (at == n - 8) return 0;
      }
    });
  return search_with(ndx, page, pair, by_key, [n](const std::uint8_t* a, const std::uint8_t* b) {
    std::uint32_t x = big_endian32(a), y = big_endian32(b);
    if (x == y) {
      x = big_endian32(a + n - 4);
      y = big_endian32(b + n - 4);
    }
    return x == y ? 0 : x < y ? -1 : 1;
  });
}

// ---- the file under the path -------------------------------------------------

void to_disk(const std::uint8_t* page, std::uint8_t* out);

bool write_pages(NdxHandle* ndx, std::uint32_t first, const std::uint8_t* bytes, int pages) {
  const long n = static_cast<long>(pages) * kPage;
  return engine_files().write_at(ndx->fd, static_cast<std::int64_t>(first) * kPage, bytes,
                                 static_cast<std::size_t>(n)) == n;
}

// Writes every dirty cached page in page order, consecutive pages in one call.
// The dirty pages are found from their list, not by a look at every page
// of the file: a commit that changed a few pages of a large index writes
// them without crossing the table. A failed write leaves that run and the
// ones after it dirty.
bool flush_cache(NdxHandle* ndx) {
  IndexFile& f = file_of(ndx);
  std::vector<std::uint32_t>& list = f.dirty_pages;
  if (list.empty()) return true;
  std::sort(list.begin(), list.end());
  s_run.resize(static_cast<std::size_t>(kFlushRun) * kPage);
  std::size_t at = 0;
  while (at < list.size()) {
    const std::uint32_t first = list[at];
    std::size_t n = 0;
    while (at + n < list.size() && list[at + n] == first + n && n < kFlushRun) {
      to_disk(f.cache[first + n], s_run.data() + n * kPage);
      ++n;
    }
    if (!write_pages(ndx, first, s_run.data(), static_cast<int>(n))) {
      list.erase(list.begin(), list.begin() + static_cast<long>(at));
      return false;
    }
    std::fill_n(f.dirty.begin() + static_cast<long>(first), n, 0);
    at += n;
  }
  list.clear();
  return true;
}

void drop_cache(IndexFile& f) {
  f.arena.release();
  f.cache.clear();
  f.dirty.clear();
  f.dirty_pages.clear();
  f.cached = 0;
}

// Gives every level that reads a cached page its own copy of it.
bool copy_out_of_cache(NdxHandle* ndx) {
  for (NdxLevel& level : ndx->path) {
    if (!level.view || level.view == level.buffer.get()) continue;
    if (!level.buffer) level.buffer.reset(new (std::nothrow) std::uint8_t[kPage]);
    if (!level.buffer) return false;
    std::memcpy(level.buffer.get(), level.view, kPage);
    level.view = level.buffer.get();
  }
  return true;
}

// Makes room for one more cached page: when the cache is full every dirty
// page is written and the cache starts afresh.
bool cache_room(NdxHandle* ndx) {
  IndexFile& f = file_of(ndx);
  if (f.cached < f.capacity) return true;
  if (!flush_cache(ndx) || !copy_out_of_cache(ndx)) return false;
  drop_cache(f);
  return true;
}

std::uint8_t* cached(IndexFile& f, std::uint32_t page) { return page < f.cache.size() ? f.cache[page] : nullptr; }

// A new cache slot for page (after cache_room); null when no memory can be
// had. Page numbers stay below the pages the file holds plus those the index
// added, so the tables by page number stay as small as the file.
std::uint8_t* cache_insert(IndexFile& f, std::uint32_t page) {
  std::uint8_t* bytes = f.arena.take();
  if (!bytes) return nullptr;
  if (page >= f.cache.size()) {
    f.cache.resize(page + 1u, nullptr);
    f.dirty.resize(page + 1u, 0);
  }
  f.cache[page] = bytes;
  ++f.cached;
  return bytes;
}

// Stores a page given in its in-memory form (never a cached page itself).
bool store_page(NdxHandle* ndx, std::uint32_t page, const std::uint8_t* memory_form) {
  IndexFile& f = file_of(ndx);
  std::uint8_t* c = f.capacity == 0 ? nullptr : cached(f, page);
  if (!c && f.capacity > 0) {
    if (!cache_room(ndx)) return false;
    c = cache_insert(f, page);
  }
  if (c) {
    std::memcpy(c, memory_form, kPage);
    if (!f.dirty[page]) f.dirty_pages.push_back(page);
    f.dirty[page] = 1;
  } else {
    // No cache, or no memory for one more page: straight to the file.
    to_disk(memory_form, s_disk);
    if (!write_pages(ndx, page, s_disk, 1)) return false;
  }
  f.pages_on_disk = std::max<std::int64_t>(f.pages_on_disk, static_cast<std::int64_t>(page) + 1);
  return true;
}

// Disk form to in-memory form: the count of an interior page includes its
// trailing pointer entry. A count that runs past the page is damage.
DbStatus to_memory(const NdxHandle* ndx, std::uint8_t* page) {
  int count = page[0];
  set_count(page, count);
  if (count != 0 && get_u32(page + 4) != 0) ++count;
  if (count > physical_max(ndx)) return db_fail(2706, DbStatus::Fail);
  set_count(page, count);
  return DbStatus::Ok;
}

void to_disk(const std::uint8_t* page, std::uint8_t* out) {
  std::memcpy(out, page, kPage);
  int count = count_of(page);
  if (is_interior(page) && count > 1) set_count(out, count - 1);
}

// Reads the pages from page on (as many as read_ahead asks, the file holds
// and the cache has room for) in one read and caches those it does not
// hold yet, clean, as they are in the file: a later look at one finds it
// in memory. A page that is not sound is left out, to be read (and found
// damaged) on its own; a failed read caches nothing.
void read_pages_ahead(NdxHandle* ndx, std::uint32_t page) {
  IndexFile& f = file_of(ndx);
  std::int64_t n = std::min<std::int64_t>(f.read_ahead, f.pages_on_disk - static_cast<std::int64_t>(page));
  n = std::min<std::int64_t>(n, static_cast<std::int64_t>(f.capacity - f.cached));
  if (n < 2) return;
  static std::vector<std::uint8_t> run;
  run.resize(static_cast<std::size_t>(n) * kPage);
  const long got = engine_files().read_at(ndx->fd, static_cast<std::int64_t>(page) * kPage, run.data(), run.size());
  if (got < kPage) return;
  const std::size_t whole = static_cast<std::size_t>(got) / kPage;
  for (std::size_t i = 0; i < whole; ++i) {
    const std::uint32_t p = page + static_cast<std::uint32_t>(i);
    if (cached(f, p) || f.cached >= f.capacity) continue;
    std::uint8_t* bytes = run.data() + i * kPage;
    if (to_memory(ndx, bytes) != DbStatus::Ok) continue;
    std::uint8_t* c = cache_insert(f, p);
    if (!c) return;
    std::memcpy(c, bytes, kPage);
    f.dirty[p] = 0;
  }
}

// The bytes of a page in memory form. With a cache, *out points into it
// (valid until the next cache insertion); without, the page is read into
// `into`. Codes: 2706 page outside the file or damaged, read_code short
// read, 2702 a full cache could not be written.
DbStatus get_page(NdxHandle* ndx, std::uint32_t page, std::uint8_t* into, const std::uint8_t** out, int read_code) {
  IndexFile& f = file_of(ndx);
  if (page == 0 || page >= f.pages_on_disk) return damage_found(ndx);
  if (const std::uint8_t* c = cached(f, page)) {
    // A search of the page reads lines that depend on each other: ask for
    // all of them at once, so it waits for memory about once.
    for (int at = 0; at < kPage; at += 64) __builtin_prefetch(c + at);
    *out = c;
    return DbStatus::Ok;
  }
  std::uint8_t* dst = f.capacity > 0 ? s_page : into;
  if (f.read_ahead > 1 && f.capacity > 0 && f.cached < f.capacity) read_pages_ahead(ndx, page);
  if (const std::uint8_t* c = cached(f, page)) {
    *out = c;
    return DbStatus::Ok;
  }
  if (engine_files().read_at(ndx->fd, static_cast<std::int64_t>(page) * kPage, dst, kPage) != kPage)
    return db_fail(read_code, DbStatus::Fail);
  if (to_memory(ndx, dst) != DbStatus::Ok) return damage_found(ndx);
  if (f.capacity > 0) {
    if (!cache_room(ndx)) return db_fail(2702, DbStatus::WriteFailed);
    if (std::uint8_t* c = cache_insert(f, page)) {
      std::memcpy(c, dst, kPage);
      dst = c;
    } else {
      // No memory for the cache: the page is read where it lies.
      if (!into) return db_fail(2703, DbStatus::Fail);
      if (into != dst) std::memcpy(into, dst, kPage);
      dst = into;
    }
  }
  *out = dst;
  return DbStatus::Ok;
}

// ---- the path ----------------------------------------------------------------

bool holds(const NdxLevel& level, std::uint32_t page) { return (level.flags & kHeld) && level.page == page; }
void mark_dirty(NdxLevel& level) { level.flags = static_cast<std::uint8_t>((level.flags & kMarks) | 0x02); }
void mark_clean(NdxLevel& level) { level.flags = static_cast<std::uint8_t>((level.flags & kMarks) | kNdxLoaded); }
void drop_level(NdxLevel& level) {
  level.flags &= kMarks;
  level.page = 0;
  level.position = 0;
  level.view = nullptr;
}

// The level's page ready to be changed: its own copy. Null when no buffer
// can be had.
std::uint8_t* writable(NdxLevel& level) {
  if (level.view != level.buffer.get() || !level.buffer) {
    if (!level.buffer) level.buffer.reset(new (std::nothrow) std::uint8_t[kPage]);
    if (!level.buffer) return nullptr;
    if (level.view) std::memcpy(level.buffer.get(), level.view, kPage);
    level.view = level.buffer.get();
  }
  return level.buffer.get();
}

void note_buffer(NdxHandle* ndx, int level) { ndx->deepest_level = std::max(ndx->deepest_level, level); }

// Empties the path without writing back changed pages; the next walk starts
// at the first key.
void empty_path(NdxHandle* ndx) {
  for (NdxLevel& level : ndx->path) drop_level(level);
  ndx->path[0].flags = kNdxRewound;
  ndx->current_level = 0;
  ndx->key_level = 0;
}

DbStatus write_back(NdxHandle* ndx, NdxLevel& level, int write_code) {
  if (!store_page(ndx, level.page, level.view)) return db_fail(write_code, DbStatus::WriteFailed);
  mark_clean(level);
  return DbStatus::Ok;
}

// Loads page into path level `at`, writing back the page it replaces if
// that was changed.
DbStatus load_level(NdxHandle* ndx, int at, std::uint32_t page) {
  if (at >= kNdxMaxLevels) return damage_found(ndx);
  NdxLevel& level = ndx->path[static_cast<std::size_t>(at)];
  ndx->current_level = at;
  // A walk, seek or search of a sound tree enters each page at most once;
  // more visits mean pages shared between parents.
  IndexFile& f = file_of(ndx);
  if (++f.loads > f.pages_on_disk + kNdxMaxLevels) return damage_found(ndx);
  if (holds(level, page)) return DbStatus::Ok;
  // A page that is already an ancestor on the path closes a cycle.
  for (int i = 0; i < at; ++i)
    if (holds(ndx->path[static_cast<std::size_t>(i)], page)) return damage_found(ndx);
  if (level.flags & kNdxDirty) {
    DbStatus st = write_back(ndx, level, 2702);
    if (st != DbStatus::Ok) return st;
  }
  drop_level(level);
  if (!level.buffer) {
    level.buffer.reset(new (std::nothrow) std::uint8_t[kPage]);
    if (!level.buffer) return db_fail(2703, DbStatus::Fail);
  }
  const std::uint8_t* bytes = nullptr;
  DbStatus st = get_page(ndx, page, level.buffer.get(), &bytes, 2705);
  if (st != DbStatus::Ok) return st;
  level.view = bytes;
  level.page = page;
  note_buffer(ndx, at);
  level.position = 1;
  mark_clean(level);
  return DbStatus::Ok;
}

NdxLevel& level_at(NdxHandle* ndx, int at) { return ndx->path[static_cast<std::size_t>(at)]; }

void copy_out(const NdxHandle* ndx, const std::uint8_t* entry, char* key_out, std::int32_t* recno) {
  std::memcpy(key_out, entry + 8, ndx->key_length);
  *recno = static_cast<std::int32_t>(recno_of(entry));
}

// Descends from page at level `at` to the first entry of its leftmost leaf.
DbStatus descend_first(NdxHandle* ndx, int at, std::uint32_t page, char* key_out, std::int32_t* recno) {
  for (;; ++at) {
    DbStatus st = load_level(ndx, at, page);
    if (st != DbStatus::Ok) return st;
    NdxLevel& level = level_at(ndx, at);
    const std::uint8_t* buf = level.view;
    if (count_of(buf) == 0) return at == 0 ? db_fail(2020, DbStatus::NotFound) : damage_found(ndx);
    level.position = 1;
    if (!is_interior(buf)) {
      ndx->key_level = at;
      copy_out(ndx, entry_at(ndx, buf, 1), key_out, recno);
      return DbStatus::Ok;
    }
    page = child_of(entry_at(ndx, buf, 1));
  }
}

// Key bytes of a seek: a character key ends at its first NUL, and the
// bytes from there on compare as zero.
void seek_key(const NdxHandle* ndx, const char* key, std::uint8_t* pair) {
  std::memset(pair, 0, ndx->entry_length);
  if (ndx->numeric) {
    std::memcpy(pair + 8, key, ndx->key_length);
    return;
  }
  for (int i = 0; i < ndx->key_length && key[i] != '\0'; ++i) pair[8 + i] = static_cast<std::uint8_t>(key[i]);
}

void make_pair(const NdxHandle* ndx, const char* key, std::int32_t recno, std::uint8_t* pair) {
  std::memset(pair, 0, ndx->entry_length);
  put_u32(pair + 4, static_cast<std::uint32_t>(recno));
  std::memcpy(pair + 8, key, ndx->key_length);
}

// Puts the record number and key of `from` into `to`, keeping its child.
void take_pair(const NdxHandle* ndx, std::uint8_t* to, const std::uint8_t* from) {
  std::memcpy(to + 4, from + 4, ndx->entry_length - 4u);
}

// ---- adding ------------------------------------------------------------------

// The page's bytes in memory form: from the path when a level holds it,
// else from the cache or straight from the file.
DbStatus page_for_scan(NdxHandle* ndx, std::uint32_t page, const std::uint8_t** out) {
  for (const NdxLevel& level : ndx->path)
    if (holds(level, page)) {
      *out = level.view;
      return DbStatus::Ok;
    }
  return get_page(ndx, page, s_page, out, 1632);
}

// The greatest entry below an interior page: the last entry of the leaf
// reached through the trailing pointers. Copied into out.
DbStatus greatest_below(NdxHandle* ndx, const std::uint8_t* page, std::uint8_t* out) {
  for (int depth = 0; depth < kNdxMaxLevels; ++depth) {
    const int count = count_of(page);
    if (count == 0) return db_fail(1632, DbStatus::Fail);
    const std::uint8_t* last = entry_at(ndx, page, count);
    if (!is_interior(page)) {
      std::memcpy(out, last, ndx->entry_length);
      return DbStatus::Ok;
    }
    DbStatus st = page_for_scan(ndx, child_of(last), &page);
    if (st != DbStatus::Ok) return st;
  }
  return damage_found(ndx);
}

void build_page(const NdxHandle* ndx, std::uint8_t* page, const std::uint8_t* entries, int count) {
  std::memset(page, 0, kPage);
  set_count(page, count);
  std::memcpy(page + 4, entries, static_cast<std::size_t>(count) * ndx->entry_length);
}

// The pages one insert split: each split's old and new page, bottom up,
// then the new root when the root split.
struct SplitPages {
  std::uint32_t page[2 * kNdxMaxLevels + 1];
  int n = 0;
  void add(std::uint32_t p) {
    if (n < static_cast<int>(std::size(page))) page[n++] = p;
  }
};

// Inserts s_hand at position p of path level `at`, splitting full pages on
// the way up; *split gets the pages the splits made or cut.
DbStatus insert_entry(NdxHandle* ndx, int at, int p, SplitPages* split) {
  const int el = ndx->entry_length;
  for (;;) {
    NdxLevel& level = level_at(ndx, at);
    std::uint8_t* buf = writable(level);
    if (!buf) return db_fail(2703, DbStatus::Fail);
    const int n = count_of(buf);
    const bool leaf = !is_interior(buf);
    if (n < ndx->max_entries) {
      std::uint8_t* slot = entry_at(ndx, buf, p);
      std::memmove(slot + el, slot, static_cast<std::size_t>(n - p + 1) * el + 4);
      std::memcpy(slot, s_hand, static_cast<std::size_t>(el));
      set_count(buf, n + 1);
      mark_dirty(level);
      if (p == n + 1) {
        if (leaf) std::memset(slot + el, 0, 4);
        if (at > 0) {
          NdxLevel& parent = level_at(ndx, at - 1);
          std::uint8_t* up = writable(parent);
          if (!up) return db_fail(2703, DbStatus::Fail);
          take_pair(ndx, entry_at(ndx, up, parent.position), s_hand);
          mark_dirty(parent);
        }
      }
      level.position = static_cast<std::uint8_t>(p);
      return DbStatus::Ok;
    }

    // Split: the old page keeps the lower entries, a new page takes the rest.
    const bool root = at == 0;
    if (root && (level_at(ndx, kNdxMaxLevels - 1).flags & kHeld)) return db_fail(1609, DbStatus::Fail);
    if (ndx->pages >= 0xFFFFFFF0u) return db_fail(1605, DbStatus::Fail);
    int keep = n / 2;
    if (n % 2 == 1 && p > n / 2 + 1) keep = n / 2 + 1;
    std::uint8_t* work = s_split;
    std::memcpy(work, buf + 4, static_cast<std::size_t>(p - 1) * el);
    std::memcpy(work + (p - 1) * el, s_hand, static_cast<std::size_t>(el));
    std::memcpy(work + p * el, buf + 4 + (p - 1) * el, static_cast<std::size_t>(n - p + 1) * el);
    const bool into_old = p <= keep;
    const int old_count = into_old ? keep + 1 : keep;
    const int new_count = n + 1 - old_count;
    const std::uint32_t old_page = level.page;
    const std::uint32_t new_page = ndx->pages;
    forget_count(ndx, old_page);
    forget_count(ndx, new_page);
    if (root) forget_count(ndx, new_page + 1);
    split->add(old_page);
    split->add(new_page);
    if (root) split->add(new_page + 1);

    build_page(ndx, s_other, work + old_count * el, new_count);
    build_page(ndx, buf, work, old_count);
    std::uint8_t greatest[kMaxEntryLength];
    DbStatus st = DbStatus::Ok;
    if (leaf)
      std::memcpy(greatest, entry_at(ndx, s_other, new_count), static_cast<std::size_t>(el));
    else
      st = greatest_below(ndx, s_other, greatest);
    if (st != DbStatus::Ok) return st;
    std::uint8_t old_last[kMaxEntryLength];
    std::memcpy(old_last, entry_at(ndx, buf, old_count), static_cast<std::size_t>(el));

    if (root) {
      const std::uint32_t new_root = new_page + 1;
      std::memset(s_root, 0, kPage);
      set_count(s_root, 2);
      std::memcpy(entry_at(ndx, s_root, 1), old_last, static_cast<std::size_t>(el));
      put_u32(entry_at(ndx, s_root, 1), old_page);
      std::memcpy(entry_at(ndx, s_root, 2), greatest, static_cast<std::size_t>(el));
      put_u32(entry_at(ndx, s_root, 2), new_page);
      if (!store_page(ndx, new_page, s_other) || !store_page(ndx, new_root, s_root))
        return db_fail(1606, DbStatus::WriteFailed);
    } else {
      if (!store_page(ndx, new_page, s_other)) return db_fail(1606, DbStatus::WriteFailed);
    }
    if (into_old) {
      mark_dirty(level);
      level.position = static_cast<std::uint8_t>(p);
    } else {
      if (!store_page(ndx, old_page, buf)) return db_fail(1608, DbStatus::WriteFailed);
      std::memcpy(buf, s_other, kPage);
      level.page = new_page;
      level.position = static_cast<std::uint8_t>(p - old_count);
      mark_clean(level);
    }

    if (root) {
      // The path moves one level down; level 0 takes the new root.
      std::rotate(ndx->path.begin(), ndx->path.end() - 1, ndx->path.end());
      NdxLevel& top = ndx->path[0];
      NdxLevel& below = ndx->path[1];
      if (!top.buffer) top.buffer.reset(new (std::nothrow) std::uint8_t[kPage]);
      if (!top.buffer) return db_fail(1609, DbStatus::Fail);
      std::memcpy(top.buffer.get(), s_root, kPage);
      top.view = top.buffer.get();
      top.page = new_page + 1;
      top.position = static_cast<std::uint8_t>(into_old ? 1 : 2);
      top.flags = static_cast<std::uint8_t>((below.flags & kMarks) | kNdxLoaded);
      below.flags &= static_cast<std::uint8_t>(~kMarks);
      ndx->root = new_page + 1;
      ndx->pages += 2;
      ndx->key_level = std::min(ndx->key_level + 1, kNdxMaxLevels - 1);
      ndx->deepest_level = kNdxMaxLevels - 1;
      return DbStatus::Ok;
    }
    ndx->pages += 1;
    // The parent's entry for the old page takes its new last pair, and an
    // entry for the new page goes right after it.
    NdxLevel& parent = level_at(ndx, at - 1);
    std::uint8_t* up = writable(parent);
    if (!up) return db_fail(2703, DbStatus::Fail);
    take_pair(ndx, entry_at(ndx, up, parent.position), old_last);
    mark_dirty(parent);
    std::memcpy(s_hand, greatest, static_cast<std::size_t>(el));
    put_u32(s_hand, new_page);
    --at;
    p = parent.position + 1;
  }
}

// After an insert that split pages: their kept counts again, from their
// entries (a leaf's pair count, an interior page's sum of its children's
// counts), bottom up, so that a skip by the counts still descends through
// them. A count that cannot be made this way stays not known. Nothing is
// kept while the index keeps no counts.
void count_split_pages(NdxHandle* ndx, const SplitPages& split) {
  IndexFile& f = file_of(ndx);
  if (f.counts.empty()) return;
  for (int i = 0; i < split.n; ++i) {
    const std::uint32_t page = split.page[i];
    const std::uint8_t* bytes = nullptr;
    if (page_for_scan(ndx, page, &bytes) != DbStatus::Ok) continue;
    const int count = count_of(bytes);
    std::int64_t total = 0;
    if (!is_interior(bytes)) {
      total = count;
    } else {
      for (int p = 1; p <= count && total >= 0; ++p) {
        const std::uint32_t child = child_of(entry_at(ndx, bytes, p));
        total = child < f.counts.size() && f.counts[child] >= 0 ? total + f.counts[child] : -1;
      }
    }
    if (count == 0 || total < 0 || total > 0x7FFFFFFF) continue;
    if (page >= f.counts.size()) f.counts.resize(page + 1u, -1);
    f.counts[page] = static_cast<std::int32_t>(total);
  }
}

// ---- removing ----------------------------------------------------------------

struct Found {
  DbStatus st;
  int code;  // detail code when st is not Ok
};

// Finds the pair s_pair below page at level `at`; on success the path
// leads to it and *leaf is its level.
Found find_pair(NdxHandle* ndx, int at, std::uint32_t page, int* leaf) {
  DbStatus st = load_level(ndx, at, page);
  if (st != DbStatus::Ok) return {st, g_engine.db_error};
  NdxLevel& level = level_at(ndx, at);
  const int count = count_of(level.view);
  if (count == 0) return {DbStatus::NotFound, 1701};
  if (is_interior(level.view)) {
    for (int p = lower_bound(ndx, level.view, s_pair, true);; ++p) {
      level.position = static_cast<std::uint8_t>(p);
      Found r = find_pair(ndx, at + 1, child_of(entry_at(ndx, level.view, p)), leaf);
      if (r.st != DbStatus::NotFound) return r;
      // Equal keys can span children: try the next one. (The level's view
      // may have moved while the cache made room.)
      const std::uint8_t* e = entry_at(ndx, level.view, p);
      if (p >= count || compare_keys(ndx, e + 8, s_pair + 8) != 0) return r;
      ndx->current_level = at;
    }
  }
  for (int p = 1; p <= count; ++p) {
    const std::uint8_t* e = entry_at(ndx, level.view, p);
    int c = compare_keys(ndx, e + 8, s_pair + 8);
    if (c < 0) continue;
    if (c > 0) break;
    if (recno_of(e) == recno_of(s_pair)) {
      level.position = static_cast<std::uint8_t>(p);
      *leaf = at;
      return {DbStatus::Ok, 0};
    }
  }
  return {DbStatus::NotFound, 1702};
}

// Removes the entry at position p of path level `at`.
DbStatus remove_entry(NdxHandle* ndx, int at, int p) {
  const int el = ndx->entry_length;
  for (;;) {
    NdxLevel& level = level_at(ndx, at);
    const int n = count_of(level.view);
    const bool interior = is_interior(level.view);
    if (n == 1) {
      if (at > 0) {
        // The page empties: it is dropped and the parent loses its entry.
        drop_level(level);
        --at;
        p = level_at(ndx, at).position;
        continue;
      }
      // The index becomes empty.
      for (int i = 1; i < kNdxMaxLevels; ++i) drop_level(level_at(ndx, i));
      std::uint8_t* buf = writable(level);
      if (!buf) return db_fail(2703, DbStatus::Fail);
      std::memset(buf, 0, kPage);
      level.page = 1;
      level.position = 1;
      mark_dirty(level);
      ndx->root = 1;
      ndx->pages = 2;
      forget_counts(ndx);
      return DbStatus::Ok;
    }
    std::uint8_t* buf = writable(level);
    if (!buf) return db_fail(2703, DbStatus::Fail);
    std::uint8_t* slot = entry_at(ndx, buf, p);
    std::memmove(slot, slot + el, static_cast<std::size_t>(n - p) * el + 4);
    set_count(buf, n - 1);
    mark_dirty(level);
    if (p == n) {
      // The page's greatest pair changed: parents whose entry for it is
      // their last pass it on up.
      const std::uint8_t* last = entry_at(ndx, buf, n - 1);
      for (int up = at; up > 0; --up) {
        NdxLevel& parent = level_at(ndx, up - 1);
        std::uint8_t* pb = writable(parent);
        if (!pb) return db_fail(2703, DbStatus::Fail);
        take_pair(ndx, entry_at(ndx, pb, parent.position), last);
        mark_dirty(parent);
        if (parent.position != count_of(pb)) break;
      }
    }
    if (interior && n - 1 == 1) {
      const std::uint8_t* only = entry_at(ndx, buf, 1);
      if (at == 0) {
        // The single child becomes the root; the path moves one level up.
        ndx->root = child_of(only);
        const std::uint8_t marks = level.flags & kMarks;
        drop_level(level);
        std::rotate(ndx->path.begin(), ndx->path.begin() + 1, ndx->path.end());
        drop_level(ndx->path[kNdxMaxLevels - 1]);
        ndx->path[0].flags = static_cast<std::uint8_t>((ndx->path[0].flags & kHeld) | marks);
        ndx->deepest_level = kNdxMaxLevels - 1;
      } else {
        // The parent points past this page to its one child.
        NdxLevel& parent = level_at(ndx, at - 1);
        std::uint8_t* pb = writable(parent);
        if (!pb) return db_fail(2703, DbStatus::Fail);
        std::memcpy(entry_at(ndx, pb, parent.position), only, static_cast<std::size_t>(el));
        mark_dirty(parent);
        drop_level(level);
      }
    }
    return DbStatus::Ok;
  }
}

// The pairs in the subtree of page (at path depth `depth`), from the kept
// counts where known; the counts of the pages read are kept.
DbStatus keys_under(NdxHandle* ndx, std::uint32_t page, int depth, std::int64_t* out) {
  IndexFile& f = file_of(ndx);
  if (depth >= kNdxMaxLevels) return damage_found(ndx);
  if (page < f.counts.size() && f.counts[page] >= 0) {
    *out = f.counts[page];
    return DbStatus::Ok;
  }
  const std::uint8_t* bytes = nullptr;
  DbStatus st = page_for_scan(ndx, page, &bytes);
  if (st != DbStatus::Ok) return st;
  const int count = count_of(bytes);
  std::int64_t total = 0;
  if (count == 0) {
    // Only the root of an empty index may be empty.
    if (depth != 0) return damage_found(ndx);
  } else if (!is_interior(bytes)) {
    total = count;
  } else {
    // Child numbers are copied out first: reading a child may move cached pages.
    std::uint32_t children[kEntryRoom / 9 + 1];
    for (int p = 1; p <= count; ++p) children[p - 1] = child_of(entry_at(ndx, bytes, p));
    for (int i = 0; i < count; ++i) {
      std::int64_t below = 0;
      st = keys_under(ndx, children[i], depth + 1, &below);
      if (st != DbStatus::Ok) return st;
      total += below;
      if (total > 0x7FFFFFFF) return damage_found(ndx);
    }
  }
  if (page >= f.counts.size()) f.counts.resize(page + 1u, -1);
  f.counts[page] = static_cast<std::int32_t>(total);
  *out = total;
  return DbStatus::Ok;
}

// Before the first count of the keys: reads the file in large pieces. The
// count of each leaf is kept (that is all a count needs of a leaf) and the
// interior pages go into the cache while it has room, so that the count
// reads few pages one by one and the cache never has to be emptied. Leaves
// are not cached: a count needs none of their keys, and copying every leaf
// of a large index into fresh memory costs more than the count itself; a
// walk reads the leaves it reaches. Pages that do not read as pages are
// left out (reading them one by one later reports them); so are empty
// leaves, which only a root may be, and leaves the path holds.
void preload(NdxHandle* ndx) {
  IndexFile& f = file_of(ndx);
  if (f.cached != 0) return;
  std::array<std::uint32_t, kNdxMaxLevels> held{};
  std::size_t held_count = 0;
  for (const NdxLevel& level : ndx->path)
    if (level.flags & kHeld) held[held_count++] = level.page;
  // The tables by page number take the file's size at once, not page by
  // page as the interior pages go in.
  const auto file_pages = static_cast<std::size_t>(f.pages_on_disk);
  if (f.capacity > 0 && f.cache.size() < file_pages) {
    f.cache.resize(file_pages, nullptr);
    f.dirty.resize(file_pages, 0);
  }
  constexpr int kPiece = 256;
  std::vector<std::uint8_t> piece(static_cast<std::size_t>(kPiece) * kPage);
  for (std::int64_t first = 1; first < f.pages_on_disk; first += kPiece) {
    const std::int64_t n = std::min<std::int64_t>(kPiece, f.pages_on_disk - first);
    const long want = static_cast<long>(n * kPage);
    if (engine_files().read_at(ndx->fd, first * kPage, piece.data(), static_cast<std::size_t>(want)) != want) return;
    for (std::int64_t i = 0; i < n; ++i) {
      std::uint8_t* bytes = piece.data() + i * kPage;
      const auto page = static_cast<std::uint32_t>(first + i);
      if (cached(f, page) || to_memory(ndx, bytes) != DbStatus::Ok) continue;
      if (!is_interior(bytes)) {
        // A leaf the path holds may have changed since it was read.
        if (count_of(bytes) == 0 ||
            std::find(held.begin(), held.begin() + held_count, page) != held.begin() + held_count)
          continue;
        if (page >= f.counts.size()) f.counts.resize(static_cast<std::size_t>(f.pages_on_disk), -1);
        f.counts[page] = count_of(bytes);
        continue;
      }
      if (f.cached >= f.capacity) continue;
      std::uint8_t* c = cache_insert(f, page);
      if (!c) return;
      std::memcpy(c, bytes, kPage);
    }
  }
}

void release(NdxHandle* ndx) {
  IndexFile& f = file_of(ndx);
  drop_cache(f);
  f = IndexFile{};
  *ndx = NdxHandle{};
}

}  // namespace

void ndx_reset_caches() {
  for (IndexFile& f : s_files) {
    drop_cache(f);
    f = IndexFile{};
  }
}

DbStatus ndx_create(const std::string& path, const char* key_expr, int key_length, char type) {
  const char t = static_cast<char>(std::toupper(static_cast<unsigned char>(type)));
  if (t == 'N' || t == 'D')
    key_length = 8;
  else if (t != 'C')
    return db_fail(1301, DbStatus::Fail);
  if (key_length <= 0 || key_length > 100) return db_fail(1302, DbStatus::Fail);
  std::uint8_t pages[2 * kPage] = {};
  const std::size_t expr_length = strnlen(key_expr, kMaxExpression);
  if (expr_length == 0 || expr_length >= kMaxExpression) return db_fail(1304, DbStatus::BadKeyExpr);
  put_u32(pages + 0, 1);
  put_u32(pages + 4, 2);
  put_u16(pages + 12, static_cast<std::uint16_t>(key_length));
  put_u16(pages + 14, static_cast<std::uint16_t>(504 / (key_length + 8)));
  put_u16(pages + 16, t == 'C' ? 0 : 1);
  put_u16(pages + 18, static_cast<std::uint16_t>(key_length + 8));
  std::memcpy(pages + 24, key_expr, expr_length);
  return create_with(path, pages, sizeof pages, 1305, 1306);
}

DbStatus ndx_open(const std::string& path, NdxHandle** out) {
  NdxHandle* ndx = free_slot(g_engine.indexes, in_use);
  if (!ndx) return db_fail(1401, DbStatus::Fail);
  FileLayer& files = engine_files();
  const int fd = files.open_rw(path.c_str());
  if (fd < 0) return db_fail(1402, DbStatus::Fail);
  auto fail = [&](int code, DbStatus st) {
    files.close(fd);
    return db_fail(code, st);
  };
  std::unique_ptr<std::uint8_t[]> header(new (std::nothrow) std::uint8_t[kPage]);
  if (!header) return fail(1403, DbStatus::Fail);
  const std::uint8_t* h = header.get();
  if (files.read_at(fd, 0, header.get(), kPage) != kPage) return fail(1404, DbStatus::Fail);
  const std::uint32_t root = get_u32(h);
  const std::uint32_t pages = get_u32(h + 4);
  const int key_length = h[12];
  const int max_entries = h[14];
  const int key_type = h[16];
  const int entry_length = h[18];
  if (key_type != 0 && key_type != 1) return fail(1405, DbStatus::BadKeyType);
  // Sizes that would put entries past a page, or a root outside the pages.
  if (key_length < 1 || key_length > 100 || (key_type == 1 && key_length != 8) || entry_length < key_length + 8 ||
      max_entries < 2 || max_entries * entry_length > kEntryRoom || root < 1 || pages < 2 || root >= pages)
    return fail(1406, DbStatus::Fail);
  // New pages go at the page count: one past the file's end means a
  // damaged header, and writing there would leave a hole.
  const std::int64_t size = files.size(fd);
  if (size < 0) return fail(1404, DbStatus::Fail);
  if (pages > (size + kPage - 1) / kPage) return fail(1406, DbStatus::Fail);

  ndx->fd = fd;
  ndx->in_use = 1;
  ndx->header_root = ndx->root = root;
  ndx->header_pages = ndx->pages = pages;
  ndx->key_length = static_cast<std::uint8_t>(key_length);
  ndx->entry_length = static_cast<std::uint8_t>(entry_length);
  ndx->max_entries = static_cast<std::uint8_t>(max_entries);
  ndx->numeric = key_type == 1 ? 1 : 0;
  for (NdxLevel& level : ndx->path) level = NdxLevel{};
  ndx->path[0].flags = kNdxRewound;
  ndx->current_level = 0;
  ndx->key_level = 0;
  ndx->deepest_level = -1;
  IndexFile& f = file_of(ndx);
  drop_cache(f);
  f.capacity = static_cast<std::size_t>(std::max(0, g_engine.ndx_cache_pages));
  f.pages_on_disk = size / kPage;
  f.loads = 0;
  f.counts.clear();
  f.damage_told = false;
  f.read_ahead = 0;
  const std::size_t expr_length = strnlen(reinterpret_cast<const char*>(h + 24), kMaxExpression);
  ndx->expression.assign(reinterpret_cast<const char*>(h + 24), expr_length);
  *out = ndx;
  return DbStatus::Ok;
}

namespace {
// Writes every changed page and, when they changed, the root and page
// count: after it the file is what ndx_close() would leave.
DbStatus write_out(NdxHandle* ndx) {
  DbStatus st = DbStatus::Ok;
  for (int at = kNdxMaxLevels - 1; at >= 0 && st == DbStatus::Ok; --at) {
    NdxLevel& level = level_at(ndx, at);
    if ((level.flags & kNdxDirty) && level.buffer) st = write_back(ndx, level, 2802);
  }
  if (st == DbStatus::Ok && !flush_cache(ndx)) st = db_fail(2802, DbStatus::WriteFailed);
  if (st == DbStatus::Ok && (ndx->root != ndx->header_root || ndx->pages != ndx->header_pages)) {
    std::uint8_t head[8];
    put_u32(head, ndx->root);
    put_u32(head + 4, ndx->pages);
    if (engine_files().write_at(ndx->fd, 0, head, sizeof head) != static_cast<long>(sizeof head))
      return db_fail(1503, DbStatus::WriteFailed);
    ndx->header_root = ndx->root;
    ndx->header_pages = ndx->pages;
  }
  return st;
}
}  // namespace

DbStatus ndx_flush(NdxHandle* ndx) {
  if (!valid(ndx)) return db_fail(1590, DbStatus::Fail);
  return write_out(ndx);
}

DbStatus ndx_close(NdxHandle* ndx) {
  if (!valid(ndx)) return db_fail(1590, DbStatus::Fail);
  DbStatus st = write_out(ndx);
  FileLayer& files = engine_files();
  const int fd = ndx->fd;
  release(ndx);
  if (files.close(fd) != 0 && st == DbStatus::Ok) st = db_fail(1504, DbStatus::Fail);
  return st;
}

void ndx_discard(NdxHandle* ndx) {
  if (!valid(ndx)) return;
  const int fd = ndx->fd;
  release(ndx);
  engine_files().close(fd);
}

DbStatus ndx_rewind(NdxHandle* ndx) {
  if (!valid(ndx)) return db_fail(1590, DbStatus::Fail);
  NdxLevel& top = ndx->path[0];
  top.flags = static_cast<std::uint8_t>((top.flags & ~kNdxPastEnd) | kNdxRewound);
  file_of(ndx).loads = 0;
  return DbStatus::Ok;
}

DbStatus ndx_next(NdxHandle* ndx, char* key_out, std::int32_t* recno) {
  if (!valid(ndx)) return db_fail(1590, DbStatus::Fail);
  NdxLevel& top = ndx->path[0];
  if (top.flags & kNdxRewound) {
    file_of(ndx).loads = 0;
    top.flags &= static_cast<std::uint8_t>(~(kNdxRewound | kNdxPastEnd));
    DbStatus st = descend_first(ndx, 0, ndx->root, key_out, recno);
    if (st != DbStatus::Ok) top.flags = static_cast<std::uint8_t>(top.flags | kNdxRewound);
    return st;
  }
  if (top.flags & kNdxPastEnd) return db_fail(2010, DbStatus::NoMoreKeys);
  for (int at = ndx->key_level; at >= 0; --at) {
    NdxLevel& level = level_at(ndx, at);
    if (!(level.flags & kHeld)) return damage_found(ndx);
    const std::uint8_t* buf = level.view;
    const int count = count_of(buf);
    if (level.position <= count) ++level.position;
    if (level.position > count) continue;
    const std::uint8_t* e = entry_at(ndx, buf, level.position);
    if (is_interior(buf)) return descend_first(ndx, at + 1, child_of(e), key_out, recno);
    ndx->key_level = at;
    copy_out(ndx, e, key_out, recno);
    return DbStatus::Ok;
  }
  top.flags = static_cast<std::uint8_t>(top.flags | kNdxPastEnd);
  return db_fail(2010, DbStatus::NoMoreKeys);
}

DbStatus ndx_current(NdxHandle* ndx, char* key_out, std::int32_t* recno) {
  if (!valid(ndx)) return db_fail(1590, DbStatus::Fail);
  const NdxLevel& top = ndx->path[0];
  if (top.flags & kNdxRewound) return db_fail(1901, DbStatus::NoCurrentKey);
  if (top.flags & kNdxPastEnd) return db_fail(1902, DbStatus::NoMoreKeys);
  const NdxLevel& level = level_at(ndx, ndx->key_level);
  if (!(level.flags & kHeld) || is_interior(level.view) || level.position < 1 || level.position > count_of(level.view))
    return db_fail(1901, DbStatus::NoCurrentKey);
  copy_out(ndx, entry_at(ndx, level.view, level.position), key_out, recno);
  return DbStatus::Ok;
}

namespace {
// From the first key: makes the pair `count` places on current by the kept
// key counts of the subtrees, entering one page per level instead of every
// leaf before it. The path is left as count calls of ndx_next leave it.
// False, with the handle rewound, when a count on the way is not known or
// does not fit the pages (or a page cannot be entered): the caller then
// walks, and meets whatever stopped this.
bool skip_by_counts(NdxHandle* ndx, std::int32_t count) {
  IndexFile& f = file_of(ndx);
  NdxLevel& top = ndx->path[0];
  auto give_up = [&] {
    top.flags = static_cast<std::uint8_t>((top.flags & ~kNdxPastEnd) | kNdxRewound);
    f.loads = 0;
    return false;
  };
  if (f.counts.empty()) return false;
  f.loads = 0;
  top.flags &= static_cast<std::uint8_t>(~(kNdxRewound | kNdxPastEnd));
  std::int64_t target = count;  // 1-based, within the subtree of page
  std::uint32_t page = ndx->root;
  for (int at = 0; at < kNdxMaxLevels; ++at) {
    if (load_level(ndx, at, page) != DbStatus::Ok) return give_up();
    NdxLevel& level = level_at(ndx, at);
    const std::uint8_t* buf = level.view;
    const int n = count_of(buf);
    if (n == 0) return give_up();
    if (!is_interior(buf)) {
      if (target > n) return give_up();
      level.position = static_cast<std::uint8_t>(target);
      ndx->key_level = at;
      return true;
    }
    int p = 1;
    for (;; ++p) {
      if (p > n) return give_up();
      const std::uint32_t child = child_of(entry_at(ndx, buf, p));
      if (child >= f.counts.size() || f.counts[child] < 0) return give_up();
      if (target <= f.counts[child]) break;
      target -= f.counts[child];
    }
    level.position = static_cast<std::uint8_t>(p);
    page = child_of(entry_at(ndx, buf, p));
  }
  return give_up();
}
}  // namespace

DbStatus ndx_skip(NdxHandle* ndx, std::int32_t count, std::int32_t* skipped) {
  *skipped = 0;
  if (!valid(ndx)) return db_fail(1590, DbStatus::Fail);
  if (count > 0 && (ndx->path[0].flags & kNdxRewound) && skip_by_counts(ndx, count)) {
    *skipped = count;
    return DbStatus::Ok;
  }
  char key[kMaxEntryLength];
  std::int32_t recno = 0;
  while (count > 0) {
    const NdxLevel& top = ndx->path[0];
    if (!(top.flags & (kNdxRewound | kNdxPastEnd))) {
      // Within the current leaf: as many pairs as it holds after the
      // current one, in one step.
      NdxLevel& leaf = level_at(ndx, ndx->key_level);
      if (!(leaf.flags & kHeld)) return damage_found(ndx);
      if (!is_interior(leaf.view)) {
        const int room = std::max(0, count_of(leaf.view) - static_cast<int>(leaf.position));
        const int step = static_cast<int>(std::min<std::int32_t>(count, room));
        leaf.position = static_cast<std::uint8_t>(leaf.position + step);
        *skipped += step;
        count -= step;
        if (count == 0) break;
      }
    }
    // The first pair, or the first of the next leaf, or the end.
    DbStatus st = ndx_next(ndx, key, &recno);
    if (st != DbStatus::Ok) return st;
    ++*skipped;
    --count;
  }
  return DbStatus::Ok;
}

DbStatus ndx_keys_before(NdxHandle* ndx, std::int32_t* before) {
  *before = 0;
  if (!valid(ndx)) return db_fail(1590, DbStatus::Fail);
  const NdxLevel& top = ndx->path[0];
  if (top.flags & kNdxRewound) return db_fail(1901, DbStatus::NoCurrentKey);
  if (top.flags & kNdxPastEnd) return db_fail(1902, DbStatus::NoMoreKeys);
  const NdxLevel& leaf = level_at(ndx, ndx->key_level);
  if (!(leaf.flags & kHeld) || is_interior(leaf.view) || leaf.position < 1 || leaf.position > count_of(leaf.view))
    return db_fail(1901, DbStatus::NoCurrentKey);
  // The subtrees left of the path at every level, then the pairs before
  // the current one in its leaf.
  std::int64_t total = leaf.position - 1;
  for (int at = 0; at < ndx->key_level; ++at) {
    const NdxLevel& level = level_at(ndx, at);
    if (!(level.flags & kHeld) || !is_interior(level.view) || level.position > count_of(level.view))
      return damage_found(ndx);
    std::uint32_t left[kEntryRoom / 9 + 1];
    const int n = level.position - 1;
    for (int p = 1; p <= n; ++p) left[p - 1] = child_of(entry_at(ndx, level.view, p));
    for (int i = 0; i < n; ++i) {
      std::int64_t below = 0;
      DbStatus st = keys_under(ndx, left[i], at + 1, &below);
      if (st != DbStatus::Ok) return st;
      total += below;
    }
  }
  if (total > 0x7FFFFFFF) return damage_found(ndx);
  *before = static_cast<std::int32_t>(total);
  return DbStatus::Ok;
}

DbStatus ndx_key_count(NdxHandle* ndx, std::int32_t* count) {
  *count = 0;
  if (!valid(ndx)) return db_fail(1590, DbStatus::Fail);
  IndexFile& f = file_of(ndx);
  if (f.counts.empty()) preload(ndx);
  std::int64_t total = 0;
  DbStatus st = keys_under(ndx, ndx->root, 0, &total);
  if (st != DbStatus::Ok) return st;
  if (total > 0x7FFFFFFF) return damage_found(ndx);
  *count = static_cast<std::int32_t>(total);
  return DbStatus::Ok;
}

DbStatus ndx_seek(NdxHandle* ndx, const char* key, std::int32_t* recno) {
  if (!valid(ndx)) return db_fail(1590, DbStatus::Fail);
  file_of(ndx).loads = 0;
  seek_key(ndx, key, s_pair);
  ndx->path[0].flags &= static_cast<std::uint8_t>(~(kNdxRewound | kNdxPastEnd));
  auto fail = [&](int code, DbStatus st) {
    ndx->path[0].flags |= kNdxRewound;
    return db_fail(code, st);
  };
  std::uint32_t page = ndx->root;
  for (int at = 0;; ++at) {
    DbStatus st = load_level(ndx, at, page);
    if (st != DbStatus::Ok) return fail(g_engine.db_error, st);
    NdxLevel& level = level_at(ndx, at);
    const std::uint8_t* buf = level.view;
    if (count_of(buf) == 0) return fail(2601, DbStatus::NotFound);
    const int p = lower_bound(ndx, buf, s_pair, true);
    if (is_interior(buf)) {
      level.position = static_cast<std::uint8_t>(p);
      page = child_of(entry_at(ndx, buf, p));
      continue;
    }
    ndx->key_level = at;
    if (p > count_of(buf)) {
      level.position = static_cast<std::uint8_t>(count_of(buf));
      ndx->path[0].flags |= kNdxPastEnd;
      return db_fail(2603, DbStatus::NoMoreKeys);
    }
    level.position = static_cast<std::uint8_t>(p);
    const std::uint8_t* e = entry_at(ndx, buf, p);
    *recno = static_cast<std::int32_t>(recno_of(e));
    if (compare_keys(ndx, e + 8, s_pair + 8) == 0) return DbStatus::Ok;
    return db_fail(2602, DbStatus::Greater);
  }
}

DbStatus ndx_seek_pair(NdxHandle* ndx, const char* key, std::int32_t recno) {
  if (!valid(ndx)) return db_fail(1590, DbStatus::Fail);
  if (recno <= 0) return db_fail(1601, DbStatus::RecordRange);
  file_of(ndx).loads = 0;
  make_pair(ndx, key, recno, s_pair);
  ndx->path[0].flags &= static_cast<std::uint8_t>(~(kNdxRewound | kNdxPastEnd));
  // By the pair: an interior entry this layer writes holds its child's
  // greatest pair, so the first entry at or after the pair leads to the
  // leaf that holds it, one page per level.
  std::uint32_t page = ndx->root;
  for (int at = 0; at < kNdxMaxLevels; ++at) {
    if (load_level(ndx, at, page) != DbStatus::Ok) break;
    NdxLevel& level = level_at(ndx, at);
    const std::uint8_t* buf = level.view;
    const int n = count_of(buf);
    if (n == 0) break;
    const int p = lower_bound(ndx, buf, s_pair, false);
    if (is_interior(buf)) {
      if (p < 1 || p > n) break;
      level.position = static_cast<std::uint8_t>(p);
      page = child_of(entry_at(ndx, buf, p));
      continue;
    }
    if (p <= n && compare_pairs(ndx, entry_at(ndx, buf, p), s_pair) == 0) {
      level.position = static_cast<std::uint8_t>(p);
      ndx->key_level = at;
      return DbStatus::Ok;
    }
    break;
  }
  // Interior entries written by other programs may carry no record
  // number: then every child the key spans is searched, as a removal does.
  file_of(ndx).loads = 0;
  int leaf = 0;
  const Found r = find_pair(ndx, 0, ndx->root, &leaf);
  if (r.st == DbStatus::Ok) {
    ndx->key_level = leaf;
    return DbStatus::Ok;
  }
  ndx->path[0].flags |= kNdxRewound;
  return db_fail(r.code, r.st);
}

DbStatus ndx_add_key(NdxHandle* ndx, const char* key, std::int32_t recno) {
  if (!valid(ndx)) return db_fail(1590, DbStatus::Fail);
  if (recno <= 0) return db_fail(1601, DbStatus::RecordRange);
  file_of(ndx).loads = 0;
  make_pair(ndx, key, recno, s_pair);
  std::uint32_t page = ndx->root;
  for (int at = 0;; ++at) {
    DbStatus st = load_level(ndx, at, page);
    if (st != DbStatus::Ok) {
      empty_path(ndx);
      return st;
    }
    NdxLevel& level = level_at(ndx, at);
    const std::uint8_t* buf = level.view;
    // Descend into the first entry that ranks at or after the pair: an
    // interior copy equal to the pair leads to the leaf that holds it.
    const int p = lower_bound(ndx, buf, s_pair, false);
    if (is_interior(buf)) {
      level.position = static_cast<std::uint8_t>(p);
      page = child_of(entry_at(ndx, buf, p));
      continue;
    }
    if (p <= count_of(buf) && compare_pairs(ndx, entry_at(ndx, buf, p), s_pair) == 0) {
      level.position = static_cast<std::uint8_t>(p);
      ndx->key_level = at;
      return DbStatus::Ok;
    }
    ndx->key_level = at;
    std::memcpy(s_hand, s_pair, ndx->entry_length);
    std::uint32_t path_pages[kNdxMaxLevels];
    for (int i = 0; i <= at; ++i) path_pages[i] = level_at(ndx, i).page;
    SplitPages split;
    st = insert_entry(ndx, at, p, &split);
    if (st != DbStatus::Ok) {
      empty_path(ndx);
      forget_counts(ndx);
      return st;
    }
    adjust_counts(ndx, path_pages, at + 1, +1);
    count_split_pages(ndx, split);
    return st;
  }
}

DbStatus ndx_delete_key(NdxHandle* ndx, const char* key, std::int32_t recno) {
  if (!valid(ndx)) return db_fail(1590, DbStatus::Fail);
  file_of(ndx).loads = 0;
  make_pair(ndx, key, recno, s_pair);
  int leaf = 0;
  Found r = find_pair(ndx, 0, ndx->root, &leaf);
  if (r.st == DbStatus::Ok) {
    std::uint32_t path_pages[kNdxMaxLevels];
    for (int i = 0; i <= leaf; ++i) path_pages[i] = level_at(ndx, i).page;
    const DbStatus st = remove_entry(ndx, leaf, level_at(ndx, leaf).position);
    if (st != DbStatus::Ok) {
      r = {st, g_engine.db_error};
      forget_counts(ndx);
    } else {
      adjust_counts(ndx, path_pages, leaf + 1, -1);
    }
  }
  if (r.st != DbStatus::Ok && r.st != DbStatus::NotFound) empty_path(ndx);
  ndx->path[0].flags = static_cast<std::uint8_t>((ndx->path[0].flags & ~kNdxPastEnd) | kNdxRewound);
  if (r.st != DbStatus::Ok) return db_fail(r.code, r.st);
  return DbStatus::Ok;
}

void ndx_set_read_ahead(NdxHandle* ndx, int pages) {
  if (!valid(ndx)) return;
  file_of(ndx).read_ahead = std::clamp(pages, 0, 1024);
}
