#include "db/ndx_build.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <numeric>
#include <vector>

#include "db/engine_internal.h"
#include "db/ndx.h"

namespace {

constexpr int kPage = kNdxPageSize;
constexpr std::size_t kMaxExpression = 450;
constexpr std::size_t kWriteRun = 256 * kPage;  // bytes per write call

// One entry to place on the level above: the page it points to and the
// greatest pair below it.
struct Child {
  std::uint32_t page;
  std::uint32_t pair;  // index of the greatest pair (into the sorted order)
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

}  // namespace

DbStatus ndx_build_image(const char* key_expr, char type, const NdxPairs& pairs, std::vector<std::uint8_t>& file) {
  if (std::toupper(static_cast<unsigned char>(type)) != 'C') return db_fail(1301, DbStatus::Fail);
  const int key_length = pairs.key_length;
  const std::size_t n = pairs.count();
  if (key_length <= 0 || key_length > 100 || pairs.keys.size() != n * static_cast<std::size_t>(key_length))
    return db_fail(1302, DbStatus::Fail);
  const std::size_t expr_length = strnlen(key_expr, kMaxExpression);
  if (expr_length == 0 || expr_length >= kMaxExpression) return db_fail(1304, DbStatus::BadKeyExpr);
  for (std::int32_t r : pairs.recnos)
    if (r <= 0) return db_fail(1601, DbStatus::RecordRange);

  const std::size_t kl = static_cast<std::size_t>(key_length);
  const std::size_t entry_length = kl + 8;
  const std::size_t max_entries = 504 / entry_length;
  const char* keys = pairs.keys.data();

  // The order of the pairs: key bytes unsigned, then record number. Keys
  // of up to 16 bytes sort as two big-endian words (far cheaper than a
  // byte compare per step); longer ones by their bytes.
  std::vector<std::uint32_t> order(n);
  if (kl <= 16) {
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
  // A pair given twice is kept once, as ndx_add_key keeps it.
  order.erase(std::unique(order.begin(), order.end(),
                          [&](std::uint32_t a, std::uint32_t b) {
                            return pairs.recnos[a] == pairs.recnos[b] &&
                                   std::memcmp(keys + a * kl, keys + b * kl, kl) == 0;
                          }),
              order.end());
  const std::size_t unique = order.size();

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
  file.assign(total * kPage, 0);

  auto put_entry = [&](std::uint8_t* page, std::size_t position, std::uint32_t child, std::uint32_t pair) {
    std::uint8_t* e = page + 4 + position * entry_length;
    put_u32(e, child);
    put_u32(e + 4, static_cast<std::uint32_t>(pairs.recnos[pair]));
    std::memcpy(e + 8, keys + pair * kl, kl);
  };

  std::uint32_t next_page = 1;
  std::vector<Child> children;
  if (unique > 0) {
    Groups leaves(unique, max_entries);
    children.reserve(leaves.groups);
    std::size_t at = 0;
    for (std::size_t g = 0; g < leaves.groups; ++g) {
      const std::size_t count = leaves.size(g);
      std::uint8_t* page = file.data() + static_cast<std::size_t>(next_page) * kPage;
      put_u32(page, static_cast<std::uint32_t>(count));
      for (std::size_t i = 0; i < count; ++i) put_entry(page, i, 0, order[at + i]);
      at += count;
      children.push_back({next_page, order[at - 1]});
      ++next_page;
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
        std::uint8_t* page = file.data() + static_cast<std::size_t>(next_page) * kPage;
        put_u32(page, static_cast<std::uint32_t>(count - 1));
        for (std::size_t i = 0; i < count; ++i) put_entry(page, i, children[c + i].page, children[c + i].pair);
        c += count;
        above.push_back({next_page, children[c - 1].pair});
        ++next_page;
      }
      children.swap(above);
    }
  } else {
    next_page = 2;
  }
  const std::uint32_t root = unique > 0 ? children.front().page : 1;

  std::uint8_t* h = file.data();
  put_u32(h + 0, root);
  put_u32(h + 4, next_page);
  put_u16(h + 12, static_cast<std::uint16_t>(key_length));
  put_u16(h + 14, static_cast<std::uint16_t>(max_entries));
  put_u16(h + 16, 0);
  put_u16(h + 18, static_cast<std::uint16_t>(entry_length));
  std::memcpy(h + 24, key_expr, expr_length);

  return DbStatus::Ok;
}

DbStatus ndx_build(const std::string& host_path, const char* key_expr, char type, const NdxPairs& pairs, bool sync) {
  std::vector<std::uint8_t> file;
  if (DbStatus st = ndx_build_image(key_expr, type, pairs, file); st != DbStatus::Ok) return st;
  FileLayer& files = engine_files();
  const int fd = files.create(host_path.c_str());
  if (fd < 0) return db_fail(1305, DbStatus::Fail);
  bool ok = true;
  for (std::size_t off = 0; ok && off < file.size(); off += kWriteRun) {
    const std::size_t len = std::min(kWriteRun, file.size() - off);
    ok = files.write_at(fd, static_cast<std::int64_t>(off), file.data() + off, len) == static_cast<long>(len);
  }
  // A new whole file replaces an old one by a rename: its bytes must be on
  // the disk before that.
  ok = ok && (!sync || files.sync(fd) == 0);
  const int closed = files.close(fd);
  if (!ok || closed != 0) return db_fail(1306, DbStatus::WriteFailed);
  return DbStatus::Ok;
}
