#include "db/ndx_build.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstring>
#include <numeric>
#include <utility>
#include <vector>

#include "db/engine_internal.h"
#include "db/ndx.h"

namespace {

constexpr int kPage = kNdxPageSize;
constexpr std::size_t kMaxExpression = 450;
constexpr std::size_t kWriteRun = 256 * kPage;  // bytes per write call

// Copies a key of kl bytes into an entry. A copy of a known length is a
// few moves, not a call: the timecard indexes' keys are 6 and 11 bytes long.
inline void put_key(std::uint8_t* to, const char* key, std::size_t kl) {
  if (kl == 6)
    std::memcpy(to, key, 6);
  else if (kl == 11)
    std::memcpy(to, key, 11);
  else
    std::memcpy(to, key, kl);
}

// One entry to place on the level above: the page it points to and the
// greatest pair below it.
struct Child {
  std::uint32_t page;
  std::uint32_t pair;  // sorted position of the greatest pair below it
};

// Splits n items into the fewest groups of at most max items, as evenly as
// possible (so no page is left nearly empty): the size of group g.
struct Groups {
  std::size_t groups, base, extra;
  Groups(std::size_t n, std::size_t max) {
    groups = (n + max - 1) / max;
    base = n / groups;
    extra = n % groups;
  }
  std::size_t size(std::size_t g) const { return base + (g < extra ? 1 : 0); }
};

// The checks every build makes before it writes anything (its codes).
DbStatus check_pairs(const char* key_expr, char type, const NdxPairs& pairs) {
  if (std::toupper(static_cast<unsigned char>(type)) != 'C') return db_fail(1301, DbStatus::Fail);
  const int key_length = pairs.key_length;
  const std::size_t kl = static_cast<std::size_t>(key_length);
  const bool as_numbers = !pairs.numbers.empty();
  if (key_length <= 0 || key_length > 100 ||
      (as_numbers ? key_length > 19 || !pairs.keys.empty() || pairs.numbers.size() != pairs.count()
                  : pairs.keys.size() != pairs.count() * kl))
    return db_fail(1302, DbStatus::Fail);
  if (as_numbers) {
    std::uint64_t limit = 1;
    for (std::size_t i = 0; i < kl; ++i) limit *= 10;
    // Each look without a branch of its own: a million pairs are looked at
    // by every build.
    bool over = false;
    for (std::uint64_t v : pairs.numbers) over |= v >= limit;
    if (over) return db_fail(1302, DbStatus::Fail);
  }
  const std::size_t expr_length = strnlen(key_expr, kMaxExpression);
  if (expr_length == 0 || expr_length >= kMaxExpression) return db_fail(1304, DbStatus::BadKeyExpr);
  bool not_positive = false;
  for (std::int32_t r : pairs.recnos) not_positive |= r <= 0;
  if (not_positive) return db_fail(1601, DbStatus::RecordRange);
  return DbStatus::Ok;
}

// The number n ASCII digits (1-19) at text spell, in *value: false when a
// byte is not a digit. Eight digits at a time, each step a few operations
// on a 64-bit word (loaded little-endian: the first digit lowest); the
// bytes up to end may be loaded past the n.
bool decimal_value(const char* text, std::size_t n, const char* end, std::uint64_t* value) {
  constexpr std::uint64_t kZeros = 0x3030303030303030, kHigh = 0xF0F0F0F0F0F0F0F0, kSixes = 0x0606060606060606;
  static constexpr std::uint64_t kPowers[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
  std::uint64_t v = 0;
  for (std::size_t at = 0; at < n;) {
    const std::size_t m = std::min<std::size_t>(8, n - at);
    if constexpr (std::endian::native != std::endian::little) {
      for (std::size_t b = 0; b < m; ++b) {
        const unsigned d = static_cast<unsigned char>(text[at + b]) - unsigned{'0'};
        if (d > 9) return false;
        v = v * 10 + d;
      }
      at += m;
      continue;
    }
    std::uint64_t word = 0;
    if (end - (text + at) >= 8) {
      std::memcpy(&word, text + at, 8);  // one load; the bytes past m are dropped
      if (m < 8) word &= ~std::uint64_t{0} >> (8 * (8 - m));
    } else {
      std::memcpy(&word, text + at, m);
    }
    // The m digits as the last of eight, '0's before them.
    if (m < 8) word = word << (8 * (8 - m)) | (kZeros >> (8 * m));
    // Every byte 0x30-0x39: high nibble 3, and adding 6 does not carry.
    if ((word & kHigh) != kZeros || ((word + kSixes) & kHigh) != kZeros) return false;
    word -= kZeros;
    word = word * 10 + (word >> 8);  // pairs of digits
    word = ((word & 0x000000FF000000FF) * (100 + (1000000ULL << 32)) +
            ((word >> 16) & 0x000000FF000000FF) * (1 + (10000ULL << 32))) >>
           32;
    v = v * kPowers[m] + word;
    at += m;
  }
  *value = v;
  return true;
}

// The order of the pairs by radix sort, when it applies: every key maps to
// a number of the same order (keys of digits only as decimal numbers, keys
// of up to 8 bytes as their bytes big-endian), the record numbers do not
// decrease (a stable sort on the keys then puts equal keys in record
// order), and the number, less the smallest, fits beside the pair's index
// in 64 bits. Each pass then sorts on the number's bits alone: the index
// bits below them start in order. False when it does not apply; *distinct
// tells whether the record numbers all differ (then no pair is there twice).
// Record numbers that run on by one (a whole table's) leave the sorted
// pairs in room.items (room.in_items), else their indexes go to room.order.
bool radix_order(const NdxPairs& pairs, NdxBuildRoom& room, bool* distinct) {
  const std::size_t n = pairs.count();
  const std::size_t kl = static_cast<std::size_t>(pairs.key_length);
  if (n < 2 || n > 0xFFFFFFFFu) return false;
  // One look at every record number, without a branch per number: when
  // each is above the one before, they run on by one exactly when the last
  // is as far above the first as there are pairs. Only numbers that do not
  // rise throughout are looked at again, for whether one falls.
  const std::int32_t* recnos = pairs.recnos.data();
  bool flat_or_falls = false;
  for (std::size_t i = 1; i < n; ++i) flat_or_falls |= recnos[i] <= recnos[i - 1];
  bool dense = false;
  if (flat_or_falls) {
    bool falls = false;
    for (std::size_t i = 1; i < n; ++i) falls |= recnos[i] < recnos[i - 1];
    if (falls) return false;
    *distinct = false;
  } else {
    *distinct = true;
    dense = static_cast<std::int64_t>(recnos[n - 1]) - recnos[0] == static_cast<std::int64_t>(n - 1);
  }
  const char* keys = pairs.keys.data();
  std::vector<std::uint64_t>& items = room.items;
  items.resize(n);
  bool digits = kl <= 19;
  // The keys' numbers: those given, or made in items.
  const std::uint64_t* values = items.data();
  if (!pairs.numbers.empty()) {
    values = pairs.numbers.data();
  } else {
    const char* const keys_end = keys + n * kl;
    for (std::size_t i = 0; digits && i < n; ++i) digits = decimal_value(keys + i * kl, kl, keys_end, &items[i]);
  }
  if (!digits) {
    if (kl > 8) return false;
    for (std::size_t i = 0; i < n; ++i) {
      const auto* key = reinterpret_cast<const std::uint8_t*>(keys + i * kl);
      std::uint64_t v = 0;
      for (std::size_t b = 0; b < kl; ++b) v = v << 8 | key[b];
      items[i] = v;
    }
  }
  const auto [lo, hi] = std::minmax_element(values, values + n);
  const std::uint64_t low = *lo;
  const int value_bits = static_cast<int>(std::bit_width(*hi - low));
  const int index_bits = static_cast<int>(std::bit_width(n - 1));
  if (value_bits + index_bits > 64) return false;
  // Each item is a number's offset above the index bits; as they are made
  // the look tells whether they are in order already.
  bool unsorted = false;
  std::uint64_t before = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t item = (values[i] - low) << index_bits | i;
    items[i] = item;
    unsorted |= item < before;
    before = item;
  }

  // Least significant digit first, each pass stable, digits of at most 11
  // bits (a count table that stays in the cache). Keys given in order (an
  // import of an export, in the order of its first index) need no pass.
  constexpr int kMaxDigitBits = 11;
  const int passes = unsorted ? (value_bits + kMaxDigitBits - 1) / kMaxDigitBits : 0;
  std::vector<std::uint64_t>& spare = room.spare;
  spare.resize(passes > 0 ? n : 0);
  const int width = passes > 0 ? (value_bits + passes - 1) / passes : 0;
  const std::size_t digits_per_pass = std::size_t{1} << width;
  const std::uint64_t mask = digits_per_pass - 1;
  // Every pass's digit counts from one read of the items.
  std::vector<std::size_t> counts(static_cast<std::size_t>(passes) * digits_per_pass, 0);
  if (passes > 0)
    for (std::uint64_t x : items) {
      std::uint64_t rest = x >> index_bits;
      for (int p = 0; p < passes; ++p, rest >>= width)
        ++counts[static_cast<std::size_t>(p) * digits_per_pass + (rest & mask)];
    }
  for (int p = 0; p < passes; ++p) {
    const int shift = index_bits + p * width;
    std::size_t* at = counts.data() + static_cast<std::size_t>(p) * digits_per_pass;
    if (at[(items[0] >> shift) & mask] == n) continue;  // one digit everywhere: already in order
    std::size_t sum = 0;
    for (std::size_t d = 0; d < digits_per_pass; ++d) sum += std::exchange(at[d], sum);
    for (std::uint64_t x : items) spare[at[(x >> shift) & mask]++] = x;
    items.swap(spare);
  }
  if (dense) {
    room.in_items = true;
    room.decimal = digits;
    room.low = low;
    room.index_bits = index_bits;
    room.first_recno = pairs.recnos[0];
    return true;
  }
  const std::uint64_t index_mask = (std::uint64_t{1} << index_bits) - 1;
  std::vector<std::uint32_t>& order = room.order;
  order.resize(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(items[i] & index_mask);
  return true;
}

// True when the pairs are in strictly ascending order already (key bytes
// unsigned, then record number): a caller that made them in order. The
// first pair out of order ends the look.
bool in_order(const NdxPairs& pairs) {
  const std::size_t n = pairs.count();
  const std::size_t kl = static_cast<std::size_t>(pairs.key_length);
  const char* keys = pairs.keys.data();
  for (std::size_t i = 1; i < n; ++i) {
    const int c = std::memcmp(keys + (i - 1) * kl, keys + i * kl, kl);
    if (c > 0 || (c == 0 && pairs.recnos[i - 1] >= pairs.recnos[i])) return false;
  }
  return true;
}

// The order of the pairs: key bytes unsigned, then record number; a pair
// given twice is kept once, as ndx_add_key keeps it.
void sorted_order(const NdxPairs& pairs, NdxBuildRoom& room) {
  std::vector<std::uint32_t>& order = room.order;
  const std::size_t n = pairs.count();
  const std::size_t kl = static_cast<std::size_t>(pairs.key_length);
  const char* keys = pairs.keys.data();
  bool distinct = false;
  room.in_items = false;
  if (in_order(pairs)) {
    // Given in order, each pair once: nothing to sort.
    order.resize(n);
    std::iota(order.begin(), order.end(), 0u);
    return;
  }
  if (!radix_order(pairs, room, &distinct)) {
    order.resize(n);
    if (kl <= 16) {
      // Keys of up to 16 bytes sort as two big-endian words (far cheaper
      // than a byte compare per step); longer ones by their bytes.
      struct Packed {
        std::uint64_t hi, lo;
        std::int32_t recno;
        std::uint32_t at;
      };
      std::vector<Packed> packed(n);
      for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t bytes[16] = {};
        std::memcpy(bytes, keys + i * kl, kl);
        std::uint64_t hi = 0, lo = 0;
        for (int b = 0; b < 8; ++b) hi = hi << 8 | bytes[b];
        for (int b = 8; b < 16; ++b) lo = lo << 8 | bytes[b];
        packed[i] = {hi, lo, pairs.recnos[i], static_cast<std::uint32_t>(i)};
      }
      std::sort(packed.begin(), packed.end(), [](const Packed& a, const Packed& b) {
        if (a.hi != b.hi) return a.hi < b.hi;
        if (a.lo != b.lo) return a.lo < b.lo;
        return a.recno < b.recno;
      });
      for (std::size_t i = 0; i < n; ++i) order[i] = packed[i].at;
    } else {
      std::iota(order.begin(), order.end(), 0u);
      std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        int c = std::memcmp(keys + a * kl, keys + b * kl, kl);
        if (c != 0) return c < 0;
        return pairs.recnos[a] < pairs.recnos[b];
      });
    }
  }
  if (distinct) return;
  order.erase(std::unique(order.begin(), order.end(),
                          [&](std::uint32_t a, std::uint32_t b) {
                            return pairs.recnos[a] == pairs.recnos[b] &&
                                   std::memcmp(keys + a * kl, keys + b * kl, kl) == 0;
                          }),
              order.end());
}

// The pairs with their numbers written out as key_length digits each.
NdxPairs spelled_out(const NdxPairs& pairs) {
  NdxPairs out;
  out.key_length = pairs.key_length;
  out.recnos = pairs.recnos;
  const std::size_t kl = static_cast<std::size_t>(pairs.key_length);
  out.keys.resize(pairs.count() * kl);
  for (std::size_t i = 0; i < pairs.count(); ++i) {
    std::uint64_t v = pairs.numbers[i];
    for (std::size_t b = kl; b-- > 0; v /= 10) out.keys[i * kl + b] = static_cast<char>('0' + v % 10);
  }
  return out;
}

// Where a layout puts its pages, in file order: begin(total) once with the
// page count, then page() for each page in turn (zeroed; written until the
// next call), then end(). begin or end giving false stops the layout
// (WriteFailed, the engine's code as the pages left it).
//
// Pages written to a file: runs of whole pages of at most kWriteRun bytes,
// each handed to put(offset, bytes, length) (false to stop).
template <class Put>
struct RunPages {
  Put put;
  std::vector<std::uint8_t> run;
  std::size_t run_start = 0, held = 0;  // file offset of run[0], bytes of run in use
  bool ok = true;
  bool begin(std::size_t total) {
    run.resize(std::min(kWriteRun, total * kPage));
    return true;
  }
  std::uint8_t* page() {
    if (held == run.size()) {
      ok = ok && put(run_start, run.data(), held);
      run_start += held;
      held = 0;
    }
    std::uint8_t* p = run.data() + held;
    std::memset(p, 0, kPage);
    held += kPage;
    return p;
  }
  bool end() { return ok && put(run_start, run.data(), held); }
};

// Pages laid straight into the bytes of a whole file, sized once.
struct ImagePages {
  std::vector<std::uint8_t>& file;
  std::size_t next = 0;
  bool begin(std::size_t total) {
    file.assign(total * kPage, 0);
    return true;
  }
  std::uint8_t* page() {
    std::uint8_t* p = file.data() + next;
    next += kPage;
    return p;
  }
  bool end() { return true; }
};

// The count leaf entries at page (after its count) of the pairs a sort
// left in room.items from sorted position at: each the child 0, the record
// number and the key, as lay_out's put_entry writes them. The loop keeps
// the room's fields in registers (a byte stored into the page could be one
// of them, for all the compiler knows, were they read through the room),
// and spells a key again only when it changes.
void put_leaf_entries_from_items(std::uint8_t* page, const NdxBuildRoom& room, std::size_t at, std::size_t count,
                                 std::size_t kl, std::size_t entry_length) {
  const std::uint64_t* items = room.items.data() + at;
  const int bits = room.index_bits;
  const std::uint64_t mask = (std::uint64_t{1} << bits) - 1, low = room.low;
  const std::int32_t first = room.first_recno;
  const bool decimal = room.decimal;
  char key[20];
  bool spelled = false;
  std::uint64_t spelled_from = 0;
  std::uint8_t* e = page + 4;
  for (std::size_t i = 0; i < count; ++i, e += entry_length) {
    const std::uint64_t item = items[i];
    std::uint64_t value = (item >> bits) + low;
    if (!spelled || value != spelled_from) {
      spelled = true;
      spelled_from = value;
      for (std::size_t b = kl; b-- > 0;) {
        key[b] = static_cast<char>(decimal ? '0' + value % 10 : value & 0xFF);
        value = decimal ? value / 10 : value >> 8;
      }
    }
    put_u32(e, 0);
    put_u32(e + 4, static_cast<std::uint32_t>(first + static_cast<std::int32_t>(item & mask)));
    put_key(e + 8, key, kl);
  }
}

// Lays out the file of the checked pairs and hands its pages to pages in
// file order. The header comes first: the page count, and so the root (the
// last page), follow from the number of pairs alone.
template <class Pages>
DbStatus lay_out(const char* key_expr, const NdxPairs& given, NdxBuildRoom& room, Pages& pages) {
  // Keys given as numbers are spelled out in digits unless the sort can
  // leave the pairs in its array.
  NdxPairs spelled;
  bool sorted = false;
  if (!given.numbers.empty()) {
    bool distinct = false;
    room.in_items = false;
    sorted = radix_order(given, room, &distinct) && room.in_items;
    if (!sorted) spelled = spelled_out(given);
  }
  const NdxPairs& pairs = given.numbers.empty() || sorted ? given : spelled;
  const int key_length = pairs.key_length;
  const std::size_t kl = static_cast<std::size_t>(key_length);
  const std::size_t entry_length = kl + 8;
  const std::size_t max_entries = 504 / entry_length;
  const char* keys = pairs.keys.data();
  if (!sorted) sorted_order(pairs, room);
  const std::vector<std::uint32_t>& order = room.order;
  const std::size_t unique = room.in_items ? pairs.count() : order.size();

  // Page count: the header, the leaves (one empty leaf for no pairs), then
  // each interior level until one page remains.
  std::size_t total = 2;
  if (unique > 0) {
    std::size_t level = Groups(unique, max_entries).groups;
    total = 1 + level;
    while (level > 1) {
      level = Groups(level, max_entries).groups;
      total += level;
    }
  }
  if (total >= 0xFFFFFFF0u) return db_fail(1302, DbStatus::Fail);

  if (!pages.begin(total)) return DbStatus::WriteFailed;
  auto next_page = [&]() -> std::uint8_t* { return pages.page(); };
  // The pair at sorted position pos: its key's bytes and its record
  // number. Pairs left in room.items are made from their numbers (no read
  // of the pairs in key order, which is no order in memory), the key bytes
  // again only when the key changes.
  const std::uint64_t index_mask = (std::uint64_t{1} << room.index_bits) - 1;
  char made[20];
  bool made_any = false;
  std::uint64_t made_from = 0;
  auto pair_at = [&](std::size_t pos, std::int32_t* recno) -> const char* {
    if (!room.in_items) {
      const std::uint32_t pair = order[pos];
      *recno = pairs.recnos[pair];
      return keys + pair * kl;
    }
    const std::uint64_t item = room.items[pos];
    *recno = room.first_recno + static_cast<std::int32_t>(item & index_mask);
    std::uint64_t value = (item >> room.index_bits) + room.low;
    if (!made_any || value != made_from) {
      made_any = true;
      made_from = value;
      for (std::size_t b = kl; b-- > 0;) {
        made[b] = static_cast<char>(room.decimal ? '0' + value % 10 : value & 0xFF);
        value = room.decimal ? value / 10 : value >> 8;
      }
    }
    return made;
  };
  auto put_entry = [&](std::uint8_t* page, std::size_t position, std::uint32_t child, std::uint32_t pos) {
    std::uint8_t* e = page + 4 + position * entry_length;
    put_u32(e, child);
    std::int32_t recno = 0;
    const char* key = pair_at(pos, &recno);
    put_u32(e + 4, static_cast<std::uint32_t>(recno));
    put_key(e + 8, key, kl);
  };

  std::uint8_t* h = next_page();
  put_u32(h + 0, static_cast<std::uint32_t>(unique > 0 ? total - 1 : 1));
  put_u32(h + 4, static_cast<std::uint32_t>(total));
  put_u16(h + 12, static_cast<std::uint16_t>(key_length));
  put_u16(h + 14, static_cast<std::uint16_t>(max_entries));
  put_u16(h + 16, 0);
  put_u16(h + 18, static_cast<std::uint16_t>(entry_length));
  std::memcpy(h + 24, key_expr, strnlen(key_expr, kMaxExpression));

  if (unique == 0) {
    next_page();  // the empty root leaf
  } else {
    std::uint32_t page_number = 1;
    std::vector<Child> children;
    Groups leaves(unique, max_entries);
    children.reserve(leaves.groups);
    std::size_t at = 0;
    for (std::size_t g = 0; g < leaves.groups; ++g) {
      const std::size_t count = leaves.size(g);
      std::uint8_t* page = next_page();
      put_u32(page, static_cast<std::uint32_t>(count));
      if (room.in_items)
        put_leaf_entries_from_items(page, room, at, count, kl, entry_length);
      else
        for (std::size_t i = 0; i < count; ++i) put_entry(page, i, 0, static_cast<std::uint32_t>(at + i));
      at += count;
      children.push_back({page_number++, static_cast<std::uint32_t>(at - 1)});
    }
    // Interior levels: the disk count leaves out the trailing entry, which
    // still carries its child's greatest pair as ndx_add_key writes it.
    while (children.size() > 1) {
      Groups groups(children.size(), max_entries);
      std::vector<Child> above;
      above.reserve(groups.groups);
      std::size_t c = 0;
      for (std::size_t g = 0; g < groups.groups; ++g) {
        const std::size_t count = groups.size(g);
        std::uint8_t* page = next_page();
        put_u32(page, static_cast<std::uint32_t>(count - 1));
        for (std::size_t i = 0; i < count; ++i) put_entry(page, i, children[c + i].page, children[c + i].pair);
        c += count;
        above.push_back({page_number++, children[c - 1].pair});
      }
      children.swap(above);
    }
  }
  return pages.end() ? DbStatus::Ok : DbStatus::WriteFailed;
}

}  // namespace

DbStatus ndx_build_image(const char* key_expr, char type, const NdxPairs& pairs, std::vector<std::uint8_t>& file,
                         NdxBuildRoom* room) {
  if (DbStatus st = check_pairs(key_expr, type, pairs); st != DbStatus::Ok) return st;
  file.clear();
  NdxBuildRoom own;
  ImagePages pages{file};
  return lay_out(key_expr, pairs, room ? *room : own, pages);
}

DbStatus ndx_build_runs(const char* key_expr, char type, const NdxPairs& pairs, const NdxPut& put, NdxBuildRoom* room) {
  if (DbStatus st = check_pairs(key_expr, type, pairs); st != DbStatus::Ok) return st;
  NdxBuildRoom own;
  RunPages<const NdxPut&> pages{put, {}};
  return lay_out(key_expr, pairs, room ? *room : own, pages);
}

DbStatus ndx_build(const std::string& host_path, const char* key_expr, char type, const NdxPairs& pairs, bool sync,
                   NdxBuildRoom* room) {
  if (DbStatus st = check_pairs(key_expr, type, pairs); st != DbStatus::Ok) return st;
  FileLayer& files = engine_files();
  const int fd = files.create(host_path.c_str());
  if (fd < 0) return db_fail(1305, DbStatus::Fail);
  NdxBuildRoom own;
  auto put = [&](std::size_t offset, const std::uint8_t* bytes, std::size_t n) {
    return files.write_at(fd, static_cast<std::int64_t>(offset), bytes, n) == static_cast<long>(n);
  };
  RunPages<decltype(put)> pages{put, {}};
  DbStatus st = lay_out(key_expr, pairs, room ? *room : own, pages);
  // A new whole file replaces an old one by a rename: its bytes must be on
  // the disk before that.
  bool ok = st == DbStatus::Ok && (!sync || files.sync(fd) == 0);
  const int closed = files.close(fd);
  if (st == DbStatus::Fail) return st;
  if (!ok || closed != 0) return db_fail(1306, DbStatus::WriteFailed);
  return DbStatus::Ok;
}
