/*
 * Drives the index functions end to end on files on disk and checks both what the calls return and
 * the bytes they leave. Small tests pin the header layout, status codes, splits and removals.
 * Others count page reads, damage files on purpose, or compare read-ahead with page-by-page
 * reading. The parameterized test at the end runs random operations on two index files and on an
 * ordered set of pairs, which must agree after each phase. A file is read back after a flush or
 * close where its finished bytes matter, since the header changes late, and an independent tree
 * walk then checks its structure.
 */
#include "db/ndx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "db/db_testing.h"
#include "db/engine.h"
#include "db/failing_files_testing.h"
#include "db/ndx_build.h"
#include "platform/le_bytes.h"

namespace {

using Pair = std::pair<std::string, std::int32_t>;

// The key must hold at least eight bytes. Copying them avoids reading a double through a char
// pointer, which alignment and aliasing rules do not allow.
double as_double(const std::string& key) {
  double d;
  std::memcpy(&d, key.data(), sizeof d);
  return d;
}

// Inverse of as_double: the key holds the double's bytes as they lie in memory, so it may contain
// NULs and its length must be carried separately.
std::string key_of(double d) {
  std::string k(8, '\0');
  std::memcpy(k.data(), &d, sizeof d);
  return k;
}

// Index order: keys as unsigned bytes (or doubles by value), then record
// numbers, 0 after every other.
struct PairLess {
  bool numeric = false;
  // Returns exactly -1, 0 or 1. The model test also uses it without the record numbers, to tell an
  // equal key from a greater one.
  int compare_keys(const std::string& a, const std::string& b) const {
    // std::string compares chars as unsigned bytes, so a key byte of 0x80 or more sorts after
    // ASCII. The random last bytes in the model test depend on this.
    if (!numeric) return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
    double x = as_double(a), y = as_double(b);
    return x < y ? -1 : y < x ? 1 : 0;
  }
  bool operator()(const Pair& a, const Pair& b) const {
    int c = compare_keys(a.first, b.first);
    if (c != 0) return c < 0;
    // 0x100000000 is one more than a 32-bit unsigned value can hold, so it ranks above any
    // std::int32_t; the widening to long long makes room for it.
    auto rank = [](std::int32_t r) { return r == 0 ? 0x100000000LL : static_cast<long long>(r); };
    return rank(a.second) < rank(b.second);
  }
};

// Checks a closed index file: header, page counts, ascending order across
// the leaves, and every interior entry equal to its child's greatest pair.
// Returns the leaves' pairs in order.
class TreeChecker {
 public:
  // Keeps a reference to the bytes, not a copy, so they must outlive the checker. A temporary is
  // fine when check() is called in the same expression.
  TreeChecker(const Bytes& file, bool numeric) : b_(file), less_{numeric} {}

  // Call it once per object: the visited pages, the leaves and the depth pile up in members and
  // are not reset. It reports through EXPECT and goes on, so one run can show several faults of a
  // tree.
  std::vector<Pair> check() {
    EXPECT_GE(b_.size(), 1024u);
    root_ = get_u32(b_.data() + 0);
    pages_ = get_u32(b_.data() + 4);
    // Reads just the low byte of this and the next two 16-bit fields. That is enough here: keys
    // have at most 100 bytes, entries 108, and a page holds at most 56 entries.
    key_length_ = b_[12];
    max_ = b_[14];
    entry_length_ = b_[18];
    EXPECT_EQ(b_.size() % 512, 0u);
    EXPECT_GE(b_.size() / 512, pages_);
    // Page 0 is the header, so the root can be page 1 at the lowest.
    EXPECT_GE(root_, 1u);
    EXPECT_LT(root_, pages_);
    Pair greatest;
    walk(root_, 0, &greatest);
    // The comparison is strict, so a pair stored twice fails here as well as one out of order.
    for (std::size_t i = 1; i < leaves_.size(); ++i)
      EXPECT_TRUE(less_(leaves_[i - 1], leaves_[i])) << "order broken at leaf entry " << i;
    return leaves_;
  }
  // Stays 0 until check() has run; a lone root leaf counts as depth 1.
  int depth() const { return depth_; }

 private:
  const std::uint8_t* page(std::uint32_t n) const { return b_.data() + n * 512; }
  // An entry is a 4-byte child page, a 4-byte record number and then the key. The key is copied by
  // length because it may contain NULs.
  Pair pair_at(const std::uint8_t* e) const {
    return {std::string(reinterpret_cast<const char*>(e + 8), key_length_), static_cast<std::int32_t>(u32_of(e + 4))};
  }
  static std::uint32_t u32_of(const std::uint8_t* p) {
    // The top byte is widened to unsigned first: shifted as a plain int, a value of 128 or more
    // would run into the sign bit.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
  }

  // Returns false when the subtree is empty (only the root may be).
  bool walk(std::uint32_t n, int level, Pair* greatest) {
    // Each page number is entered once at most, so the recursion ends even where children form a
    // loop.
    if (n == 0 || n >= pages_ || !seen_.insert(n).second) {
      ADD_FAILURE() << "page " << n << " outside the index or reached twice";
      return false;
    }
    depth_ = std::max(depth_, level + 1);
    const std::uint8_t* p = page(n);
    const int count = p[0];
    // There is no page type field: a page is interior when its first entry has a child, as leaf
    // entries carry child 0.
    const bool interior = count > 0 && u32_of(p + 4) != 0;
    // An interior page stores count keys and then one more entry whose child pointer alone
    // matters. With a count of 1 it has two children.
    const int entries = interior ? count + 1 : count;
    // The trailing pointer takes up an entry too, so an interior page of 26 entries has at most 25
    // keys.
    EXPECT_LE(entries, max_) << "page " << n;
    if (count == 0) {
      EXPECT_EQ(n, root_) << "empty page below the root";
      return false;
    }
    for (int i = 0; i < entries; ++i) {
      const std::uint8_t* e = p + 4 + i * entry_length_;
      const std::uint32_t child = u32_of(e);
      if (!interior) {
        // The page was taken for a leaf by its first entry; this makes sure the later entries
        // agree.
        EXPECT_EQ(child, 0u) << "leaf " << n;
        leaves_.push_back(pair_at(e));
        *greatest = leaves_.back();
        continue;
      }
      Pair below;
      // A failed or empty subtree has no greatest pair to compare, so its entry is passed over;
      // the failure was already recorded inside the call.
      if (!walk(child, level + 1, &below)) continue;
      // The trailing entry has no key of its own to check. Its subtree still supplies the greatest
      // pair handed up to the parent.
      if (i < count) {
        EXPECT_EQ(pair_at(e), below) << "interior entry " << i << " of page " << n;
      }
      *greatest = below;
    }
    if (interior) {
      // Removals must not leave an interior page that merely passes through to a single child.
      EXPECT_GE(entries, 2) << "interior page " << n << " with one child";
    }
    return true;
  }

  const Bytes& b_;
  PairLess less_;
  // These fields are filled from the header by check() before the walk uses them.
  std::uint32_t root_ = 0, pages_ = 0;
  int key_length_ = 0, max_ = 0, entry_length_ = 0, depth_ = 0;
  std::set<std::uint32_t> seen_;
  std::vector<Pair> leaves_;
};

class NdxTest : public DbTest {
 protected:
  // Uses EXPECT because ASSERT needs a function that returns void. On failure the caller may get a
  // null handle. The length asked for is not always the one used: numeric keys become 8 bytes.
  NdxHandle* create_open(const std::string& name, int key_length, char type = 'C', const char* expr = "EMP+WORKDATE") {
    EXPECT_EQ(ndx_create(path(name), expr, key_length, type), DbStatus::Ok);
    NdxHandle* h = nullptr;
    EXPECT_EQ(ndx_open(path(name), &h), DbStatus::Ok);
    return h;
  }
  // The last three digits lead, followed by the whole number: 1234 gives "23400001234". Keys
  // therefore sort in numeric order below 1000 only; from there on 1000 sorts before 1. The number
  // keeps keys distinct.
  static std::string key11(int n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%03d%08d", n % 1000, n);
    return std::string(buf, 11);
  }
  // Leaves the index past its last key. An ending other than NoMoreKeys fails, except NotFound
  // when nothing was read, which is how an empty index answers.
  static std::vector<Pair> walk(NdxHandle* h) {
    std::vector<Pair> out;
    EXPECT_EQ(ndx_rewind(h), DbStatus::Ok);
    char key[128];
    std::int32_t recno = 0;
    DbStatus st;
    while ((st = ndx_next(h, key, &recno)) == DbStatus::Ok) out.push_back({std::string(key, h->key_length), recno});
    EXPECT_TRUE(st == DbStatus::NoMoreKeys || (st == DbStatus::NotFound && out.empty())) << static_cast<int>(st);
    return out;
  }
};

// A new file is two 512-byte pages: the header and page 1, an empty root leaf. A page has 4 bytes
// of count, so 11-byte keys in 19-byte entries give 508 / 19 = 26 entries per page.
TEST_F(NdxTest, NewIndexHasTheNdxHeaderAndEmptyRootByteForByte) {
  ASSERT_EQ(ndx_create(path("D.NDX"), "EMP+WORKDATE", 11, 'C'), DbStatus::Ok);
  Bytes b = read_bytes(path("D.NDX"));
  ASSERT_EQ(b.size(), 1024u);
  EXPECT_EQ(get_u32(b.data() + 0), 1u);
  EXPECT_EQ(get_u32(b.data() + 4), 2u);
  EXPECT_EQ(get_u32(b.data() + 8), 0u);
  EXPECT_EQ(get_u16(b.data() + 12), 11);
  EXPECT_EQ(get_u16(b.data() + 14), 26);
  EXPECT_EQ(get_u16(b.data() + 16), 0);
  EXPECT_EQ(get_u16(b.data() + 18), 19);
  EXPECT_EQ(get_u32(b.data() + 20), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[24])), "EMP+WORKDATE");
  // Starts right after the 12 characters of the expression and runs to the end, so it covers its
  // terminator, the rest of the header and the whole root page.
  for (std::size_t i = 24 + 12; i < 1024; ++i) ASSERT_EQ(b[i], 0) << i;

  // Numeric and date types ignore the length asked for and take 8 bytes: 508 / 16 = 31 per page.
  // Character keys keep theirs: length 6 gives 508 / 14 = 36 and length 100 gives 508 / 108 = 4.
  // Lower-case type letters are accepted.
  struct Case {
    char type;
    int asked, length, per_page, key_type;
  } cases[] = {{'N', 3, 8, 31, 1}, {'d', 50, 8, 31, 1}, {'c', 6, 6, 36, 0}, {'C', 100, 100, 4, 0}, {'C', 1, 1, 56, 0}};
  for (const Case& c : cases) {
    // The same name is used for each case, so creating must also replace an index that exists.
    ASSERT_EQ(ndx_create(path("K.NDX"), "X", c.asked, c.type), DbStatus::Ok) << c.type;
    Bytes k = read_bytes(path("K.NDX"));
    EXPECT_EQ(get_u16(k.data() + 12), c.length) << c.type;
    EXPECT_EQ(get_u16(k.data() + 14), c.per_page) << c.type;
    EXPECT_EQ(get_u16(k.data() + 16), c.key_type) << c.type;
    EXPECT_EQ(get_u16(k.data() + 18), c.length + 8) << c.type;
  }
}

TEST_F(NdxTest, CreateRefusesBadArguments) {
  // The two lengths sit on either side of the limit: 449 characters are accepted, 450 are not.
  const std::string long_expr(450, 'E'), longest(449, 'E');
  struct Case {
    const char* what;
    const char* expr;
    int length;
    char type;
    DbStatus st;
    int code;
  } cases[] = {
      {"type L", "X", 5, 'L', DbStatus::Fail, 1301},
      {"length 0", "X", 0, 'C', DbStatus::Fail, 1302},
      {"length 101", "X", 101, 'C', DbStatus::Fail, 1302},
      {"empty expression", "", 5, 'C', DbStatus::BadKeyExpr, 1304},
      {"450 characters", long_expr.c_str(), 5, 'C', DbStatus::BadKeyExpr, 1304},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ndx_create(path("X.NDX"), c.expr, c.length, c.type), c.st) << c.what;
    EXPECT_EQ(g_engine.db_error, c.code) << c.what;
  }
  EXPECT_EQ(ndx_create(path("X.NDX"), longest.c_str(), 5, 'C'), DbStatus::Ok);
  // The arguments are valid here; what fails is the file itself, as its directory does not exist.
  EXPECT_EQ(ndx_create(path("nodir/X.NDX"), "X", 5, 'C'), DbStatus::Fail);
  EXPECT_EQ(g_engine.db_error, 1305);
}

// Walks through the position states in order: empty, rewound (before the first key), on a key, and
// past the last. Each has its own status and error code, so callers can tell "no keys" from "no
// more keys".
TEST_F(NdxTest, EmptyIndexAndRewoundIndexReportNoKey) {
  NdxHandle* h = create_open("E.NDX", 11);
  char key[16];
  std::int32_t recno = 0;
  EXPECT_EQ(ndx_next(h, key, &recno), DbStatus::NotFound);
  EXPECT_EQ(g_engine.db_error, 2020);
  EXPECT_EQ(ndx_seek(h, key11(1).c_str(), &recno), DbStatus::NotFound);
  EXPECT_EQ(g_engine.db_error, 2601);
  ASSERT_EQ(ndx_add_key(h, key11(1).c_str(), 1), DbStatus::Ok);
  ASSERT_EQ(ndx_rewind(h), DbStatus::Ok);
  // A rewind puts the position before the first key, so there is no current key until a next or a
  // seek.
  EXPECT_EQ(ndx_current(h, key, &recno), DbStatus::NoCurrentKey);
  EXPECT_EQ(g_engine.db_error, 1901);
  ASSERT_EQ(ndx_next(h, key, &recno), DbStatus::Ok);
  EXPECT_EQ(ndx_next(h, key, &recno), DbStatus::NoMoreKeys);
  EXPECT_EQ(g_engine.db_error, 2010);
  // Running off the end is remembered as a position: asking for the current key reports the end
  // again instead of the last key.
  EXPECT_EQ(ndx_current(h, key, &recno), DbStatus::NoMoreKeys);
  EXPECT_EQ(g_engine.db_error, 1902);
  // Record numbers start at 1, so 0 is refused before the key is stored.
  EXPECT_EQ(ndx_add_key(h, key11(2).c_str(), 0), DbStatus::RecordRange);
  EXPECT_EQ(g_engine.db_error, 1601);
  ASSERT_EQ(ndx_close(h), DbStatus::Ok);
  // A closed handle is still a slot of the engine's table, so using it gives an error status.
  EXPECT_EQ(ndx_next(h, key, &recno), DbStatus::Fail);
  EXPECT_EQ(g_engine.db_error, 1590);
}

TEST_F(NdxTest, DuplicateKeysWalkByRecordNumberAndAPairIsStoredOnce) {
  NdxHandle* h = create_open("D.NDX", 11);
  // Added out of order on purpose, so that the walk shows ordering by record number and not by
  // insertion.
  for (int r : {9, 3, 5}) ASSERT_EQ(ndx_add_key(h, key11(7).c_str(), r), DbStatus::Ok);
  // Adding a pair that is already there reports Ok but stores nothing; the count byte read below
  // must stay 3.
  ASSERT_EQ(ndx_add_key(h, key11(7).c_str(), 5), DbStatus::Ok);
  const std::vector<Pair> want = {{key11(7), 3}, {key11(7), 5}, {key11(7), 9}};
  EXPECT_EQ(walk(h), want);
  ASSERT_EQ(ndx_close(h), DbStatus::Ok);
  // Byte 512 is the low byte of the count in page 1, the root leaf.
  EXPECT_EQ(read_bytes(path("D.NDX"))[512], 3);
}

// A flush leaves the file exactly as a close would, whether the changed
// pages sit in the cache or on the path, and the handle goes on working.
TEST_F(NdxTest, FlushLeavesTheBytesACloseWouldAndKeepsTheIndexOpen) {
  // Cache size 0 keeps changed pages on the path alone; the other size leaves them in the cache.
  // The flush must reach both.
  for (int cache : {0, kNdxCachePagesDefault}) {
    g_engine.ndx_cache_pages = cache;
    const std::string name = "F" + std::to_string(cache) + ".NDX";
    NdxHandle* h = create_open(name, 11);
    // 7919 shares no factor with 1000, so the 400 keys are all different and arrive scattered,
    // which splits pages in many places.
    for (int n = 1; n <= 400; ++n) ASSERT_EQ(ndx_add_key(h, key11(n * 7919 % 1000).c_str(), n), DbStatus::Ok);
    ASSERT_EQ(ndx_flush(h), DbStatus::Ok);
    const Bytes flushed = read_bytes(path(name));
    std::int32_t recno = 0;
    // Shows that the handle still works after the flush. Record 1 was added under 7919 % 1000 =
    // 919. A seek changes no page, so the close after it must leave the flushed bytes as they are.
    EXPECT_EQ(ndx_seek(h, key11(7919 % 1000).c_str(), &recno), DbStatus::Ok);
    EXPECT_EQ(recno, 1);
    ASSERT_EQ(ndx_close(h), DbStatus::Ok);
    EXPECT_EQ(read_bytes(path(name)), flushed) << "cache " << cache;
  }
}

TEST_F(NdxTest, SeekFindsTheFirstEqualOrGreaterKey) {
  NdxHandle* h = create_open("S.NDX", 11);
  for (int n : {10, 20, 30}) ASSERT_EQ(ndx_add_key(h, key11(n).c_str(), n), DbStatus::Ok);
  // Key 20 now has records 20, 5 and 3; a seek must land on the lowest, 3, and the next step must
  // give 5.
  for (int r : {5, 3}) ASSERT_EQ(ndx_add_key(h, key11(20).c_str(), r), DbStatus::Ok);
  char key[16];
  std::int32_t recno = 0;
  EXPECT_EQ(ndx_seek(h, key11(20).c_str(), &recno), DbStatus::Ok);
  EXPECT_EQ(recno, 3);
  ASSERT_EQ(ndx_current(h, key, &recno), DbStatus::Ok);
  EXPECT_EQ(recno, 3);
  ASSERT_EQ(ndx_next(h, key, &recno), DbStatus::Ok);
  EXPECT_EQ(recno, 5);
  // 25 is not stored, so the seek stops on 30, the first greater key, and says so with Greater
  // instead of Ok.
  EXPECT_EQ(ndx_seek(h, key11(25).c_str(), &recno), DbStatus::Greater);
  EXPECT_EQ(g_engine.db_error, 2602);
  EXPECT_EQ(recno, 30);
  EXPECT_EQ(ndx_seek(h, key11(31).c_str(), &recno), DbStatus::NoMoreKeys);
  EXPECT_EQ(g_engine.db_error, 2603);
  // The failed seek left the position past the end, so the next step does not start again from the
  // first key.
  EXPECT_EQ(ndx_next(h, key, &recno), DbStatus::NoMoreKeys);
  // A shorter key ended by a NUL seeks by prefix: "020" finds 020 00000020.
  EXPECT_EQ(ndx_seek(h, "020", &recno), DbStatus::Greater);
  EXPECT_EQ(recno, 3);
  // No key begins with "021" and all the "020" keys sort before it, so the seek moves on to 030.
  EXPECT_EQ(ndx_seek(h, "021", &recno), DbStatus::Greater);
  EXPECT_EQ(recno, 30);
  ASSERT_EQ(ndx_close(h), DbStatus::Ok);
}

// A leaf takes 26 of these entries, so the 27th add splits it into 13 and 14. Page 1 stays the
// left leaf, page 2 becomes the right one and page 3 the new root.
TEST_F(NdxTest, TwentySevenAscendingKeysSplitTheRootOnce) {
  NdxHandle* h = create_open("A.NDX", 11);
  for (int n = 1; n <= 27; ++n) ASSERT_EQ(ndx_add_key(h, key11(n).c_str(), n), DbStatus::Ok);
  EXPECT_EQ(h->root, 3u);
  EXPECT_EQ(get_u32(read_bytes(path("A.NDX")).data() + 0), 1u);  // the header changes only at close
  // The 13th pair is the left leaf's greatest and its interior copy: adding
  // it again must change nothing.
  ASSERT_EQ(ndx_add_key(h, key11(13).c_str(), 13), DbStatus::Ok);
  EXPECT_EQ(walk(h).size(), 27u);
  ASSERT_EQ(ndx_close(h), DbStatus::Ok);
  Bytes b = read_bytes(path("A.NDX"));
  // The header page, two leaves and the root.
  ASSERT_EQ(b.size(), 4u * 512);
  EXPECT_EQ(get_u32(b.data() + 0), 3u);
  EXPECT_EQ(get_u32(b.data() + 4), 4u);
  EXPECT_EQ(get_u32(b.data() + (3 * 512)), 1u);           // root: one key plus the trailing pointer
  EXPECT_EQ(get_u32(b.data() + (3 * 512 + 4)), 1u);       // left child
  EXPECT_EQ(get_u32(b.data() + (3 * 512 + 4 + 19)), 2u);  // trailing pointer to the right leaf
  EXPECT_EQ(get_u32(b.data() + (1 * 512)), 13u);
  EXPECT_EQ(get_u32(b.data() + (2 * 512)), 14u);
  std::vector<Pair> leaves = TreeChecker(b, false).check();
  ASSERT_EQ(leaves.size(), 27u);
  // Record numbers equal the key numbers here, so each leaf pair can be worked out from its place.
  for (int n = 1; n <= 27; ++n) EXPECT_EQ(leaves[static_cast<std::size_t>(n - 1)], Pair(key11(n), n));
}

// Adds that split leaves, interior pages and the root after the keys were
// counted keep the counts of the pages they make: a skip from the first
// key still enters one page per level (without a cache, one read each)
// instead of every leaf before its target, and lands where the walk does.
TEST_F(NdxTest, SplitsKeepTheCountsThatSkipsDescendBy) {
  // Must be set before the index is opened. With no cache each page entered costs a read, which
  // makes files.reads a measure of the descent.
  g_engine.ndx_cache_pages = 0;
  FailingFiles files;
  files.only = "S.NDX";
  g_engine.files = &files;
  NdxHandle* h = create_open("S.NDX", 11);
  // Adds 1, 4, 7 and so on up to 598: 200 keys, leaving gaps for later adds to fall between them.
  for (int n = 1; n <= 600; n += 3) ASSERT_EQ(ndx_add_key(h, key11(n).c_str(), n), DbStatus::Ok);
  std::int32_t count = 0;
  // The count is taken before the big run of adds; from here on the adds have to keep the counts
  // right as they split pages.
  ASSERT_EQ(ndx_key_count(h, &count), DbStatus::Ok);
  ASSERT_EQ(count, 200);
  const std::uint32_t root = h->root;
  // Between the first keys, in their midst and after them: every page splits.
  for (int n = 2; n <= 3000; ++n) {
    // Leaves out the 200 keys that are already stored, so the adds bring the total to exactly
    // 3000.
    if (n % 3 == 1 && n <= 600) continue;
    ASSERT_EQ(ndx_add_key(h, key11(n).c_str(), n), DbStatus::Ok);
  }
  // The root must have split, or the test would not show that counts survive a new root level.
  ASSERT_NE(h->root, root);
  const std::vector<Pair> want = walk(h);
  ASSERT_EQ(want.size(), 3000u);
  count = 3000;
  for (std::int32_t at : {1, 150, 1234, 2500, count}) {
    SCOPED_TRACE(at);
    ASSERT_EQ(ndx_rewind(h), DbStatus::Ok);
    // Reset after the rewind so that the reads of the walk and of earlier skips do not count.
    files.reads = 0;
    std::int32_t skipped = 0;
    ASSERT_EQ(ndx_skip(h, at, &skipped), DbStatus::Ok);
    EXPECT_EQ(skipped, at);
    // Allows for four levels. With pages about half full, 3000 pairs need some 231 leaves, 18
    // pages above them, 2 above those and a root.
    EXPECT_LE(files.reads, 4);
    char key[128];
    std::int32_t recno = 0;
    ASSERT_EQ(ndx_current(h, key, &recno), DbStatus::Ok);
    // Skipping n from a rewound index makes the n-th key current, counted from 1, hence the index
    // at - 1.
    EXPECT_EQ(Pair(std::string(key, 11), recno), want[static_cast<std::size_t>(at - 1)]);
  }
  ASSERT_EQ(ndx_close(h), DbStatus::Ok);
  // The object lives in this function, so the engine must not keep its address after the test. It
  // is cleared after the close, which still needs the file.
  g_engine.files = nullptr;
}

// One key on 3,000 records spans some 150 leaves: the seek to one of its
// pairs enters one page per level (a read each without a cache) and makes
// it current at its ordinal. Interior entries without record numbers, as
// other programs may write them, are searched child by child instead; so
// is a pair that is not there.
TEST_F(NdxTest, SeekPairFindsOnePairAmongManyOfItsKey) {
  g_engine.ndx_cache_pages = 0;
  FailingFiles files;
  files.only = "D.NDX";
  g_engine.files = &files;
  NdxHandle* h = create_open("D.NDX", 11);
  const std::string same = key11(7);
  // One pair goes before the long run and one after it, so that seeks to the run have neighbours
  // on both sides.
  ASSERT_EQ(ndx_add_key(h, key11(1).c_str(), 9), DbStatus::Ok);
  for (int r = 1; r <= 3000; ++r) ASSERT_EQ(ndx_add_key(h, same.c_str(), r), DbStatus::Ok);
  ASSERT_EQ(ndx_add_key(h, key11(9).c_str(), 1), DbStatus::Ok);
  // Copied now because it is needed further down while the handle is closed.
  const int entry_length = h->entry_length;
  // The expected order of the whole index: place 0 is key 1, places 1 to 3000 are the run, place
  // 3001 is key 9.
  std::vector<Pair> all{{key11(1), 9}};
  for (int r = 1; r <= 3000; ++r) all.emplace_back(same, r);
  all.emplace_back(key11(9), 1);
  struct Case {
    const char* key;
    std::int32_t recno;
    DbStatus st;
    std::int32_t before;  // pairs before it when found
  };
  // Named strings, because the cases keep pointers into them.
  const std::string k1 = key11(1), k9 = key11(9), k8 = key11(8);
  // One pair precedes the run, so record r of the repeated key has r pairs before it. The misses
  // cover a record past the run, a key that lies between stored keys, and a stored key with a
  // lower record.
  const Case cases[] = {{same.c_str(), 1, DbStatus::Ok, 1},       {same.c_str(), 1777, DbStatus::Ok, 1777},
                        {same.c_str(), 3000, DbStatus::Ok, 3000}, {k1.c_str(), 9, DbStatus::Ok, 0},
                        {k9.c_str(), 1, DbStatus::Ok, 3001},      {same.c_str(), 3001, DbStatus::NotFound, 0},
                        {k8.c_str(), 5, DbStatus::NotFound, 0},   {k1.c_str(), 1, DbStatus::NotFound, 0}};
  for (bool foreign : {false, true}) {
    if (foreign) {
      // The record numbers of the interior entries cleared in the file.
      ASSERT_EQ(ndx_close(h), DbStatus::Ok);
      Bytes b = read_bytes(path("D.NDX"));
      for (std::size_t page = 512; page + 512 <= b.size(); page += 512) {
        const std::uint32_t n = get_u32(b.data() + page);
        // Runs to n inclusive to take in the trailing pointer of an interior page. The second
        // condition keeps the entry inside the page: in a leaf of 26 entries, number 26 would end
        // at byte 517.
        for (std::uint32_t i = 0; i <= n && 4 + (i + 1) * entry_length <= 512; ++i) {
          std::uint8_t* e = b.data() + page + 4 + i * static_cast<std::uint32_t>(entry_length);
          // A child other than 0 marks an interior entry. Leaf entries have child 0 and must keep
          // their record numbers, which are the data.
          if (get_u32(e) != 0) put_u32(e + 4, 0);
        }
      }
      write_bytes(path("D.NDX"), b);
      ASSERT_EQ(ndx_open(path("D.NDX"), &h), DbStatus::Ok);
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(foreign ? "foreign " : "") + std::to_string(c.recno));
      files.reads = 0;
      ASSERT_EQ(ndx_seek_pair(h, c.key, c.recno), c.st);
      // The limit on reads holds for the direct descent only; without record numbers in the
      // interior entries the search may have to enter many children.
      if (!foreign && c.st == DbStatus::Ok) {
        EXPECT_LE(files.reads, 4);
      }
      char key[128];
      std::int32_t recno = 0;
      if (c.st != DbStatus::Ok) {
        // A pair that is not found leaves no current key, not the nearest one as a plain seek
        // would.
        EXPECT_EQ(ndx_current(h, key, &recno), DbStatus::NoCurrentKey);
        continue;
      }
      ASSERT_EQ(ndx_current(h, key, &recno), DbStatus::Ok);
      EXPECT_EQ(Pair(std::string(key, 11), recno), Pair(c.key, c.recno));
      std::int32_t before = -1;
      ASSERT_EQ(ndx_keys_before(h, &before), DbStatus::Ok);
      EXPECT_EQ(before, c.before);
      // Stepping on checks that the seek left a usable path, also across a leaf boundary. After
      // key 9 at place 3001 the index of 3002 pairs ends.
      const DbStatus next = ndx_next(h, key, &recno);
      if (c.before + 1 < static_cast<std::int32_t>(all.size())) {
        ASSERT_EQ(next, DbStatus::Ok);
        EXPECT_EQ(Pair(std::string(key, 11), recno), all[static_cast<std::size_t>(c.before + 1)]);
      } else {
        EXPECT_EQ(next, DbStatus::NoMoreKeys);
      }
    }
  }
  EXPECT_EQ(ndx_seek_pair(h, same.c_str(), 0), DbStatus::RecordRange);
  ASSERT_EQ(ndx_close(h), DbStatus::Ok);
  g_engine.files = nullptr;
}

TEST_F(NdxTest, RemovingKeys) {
  NdxHandle* h = create_open("R.NDX", 11);
  for (int n = 1; n <= 100; ++n) ASSERT_EQ(ndx_add_key(h, key11(n).c_str(), n), DbStatus::Ok);
  ASSERT_EQ(ndx_close(h), DbStatus::Ok);
  const Bytes full = read_bytes(path("R.NDX"));
  ASSERT_EQ(ndx_open(path("R.NDX"), &h), DbStatus::Ok);
  // The key exists but with record 50, so a removal must match the whole pair and not the key
  // alone.
  EXPECT_EQ(ndx_delete_key(h, key11(50).c_str(), 51), DbStatus::NotFound);
  EXPECT_EQ(g_engine.db_error, 1702);
  EXPECT_EQ(ndx_delete_key(h, key11(500).c_str(), 500), DbStatus::NotFound);
  ASSERT_EQ(ndx_close(h), DbStatus::Ok);
  // Removals that find nothing must not change a single byte, not even through the close.
  EXPECT_EQ(read_bytes(path("R.NDX")), full);

  ASSERT_EQ(ndx_open(path("R.NDX"), &h), DbStatus::Ok);
  char key[16];
  std::int32_t recno = 0;
  // Puts the position on key 60, so that the next step after the removal can show whether the
  // position was reset.
  ASSERT_EQ(ndx_seek(h, key11(60).c_str(), &recno), DbStatus::Ok);
  ASSERT_EQ(ndx_delete_key(h, key11(1).c_str(), 1), DbStatus::Ok);
  ASSERT_EQ(ndx_next(h, key, &recno), DbStatus::Ok);  // rewound by the removal
  EXPECT_EQ(recno, 2);
  for (int n = 2; n <= 100; ++n) ASSERT_EQ(ndx_delete_key(h, key11(n).c_str(), n), DbStatus::Ok) << n;
  // With the last pair gone the index answers as a new one does: NotFound, not NoMoreKeys.
  EXPECT_EQ(ndx_next(h, key, &recno), DbStatus::NotFound);
  ASSERT_EQ(ndx_close(h), DbStatus::Ok);
  Bytes b = read_bytes(path("R.NDX"));
  EXPECT_EQ(b.size(), full.size());  // not shortened
  // An emptied index goes back to root page 1 and a count of two pages, as just after creation,
  // although the file keeps its length.
  EXPECT_EQ(get_u32(b.data() + 0), 1u);
  EXPECT_EQ(get_u32(b.data() + 4), 2u);
  EXPECT_EQ(get_u32(b.data() + 512), 0u);
}

// The bytes of a double do not sort like its value, negative numbers least of all, so this fails
// if numeric keys are compared as bytes.
TEST_F(NdxTest, NumericKeysOrderByValue) {
  NdxHandle* h = create_open("N.NDX", 3, 'N', "WORKTIME");
  // Length 3 was asked for; numeric keys take 8 bytes regardless.
  ASSERT_EQ(h->key_length, 8);
  const double values[] = {3.5, -2.0, 100.0, 0.0, -0.5, 1e9, 42.0};
  for (std::size_t i = 0; i < std::size(values); ++i)
    ASSERT_EQ(ndx_add_key(h, key_of(values[i]).c_str(), static_cast<std::int32_t>(i + 1)), DbStatus::Ok);
  std::vector<double> got;
  for (const Pair& p : walk(h)) got.push_back(as_double(p.first));
  EXPECT_EQ(got, (std::vector<double>{-2.0, -0.5, 0.0, 3.5, 42.0, 100.0, 1e9}));
  std::int32_t recno = 0;
  EXPECT_EQ(ndx_seek(h, key_of(50.0).c_str(), &recno), DbStatus::Greater);
  // Record numbers are places in values counted from 1: the first value above 50 is 100.0, the
  // third one.
  EXPECT_EQ(recno, 3);
  EXPECT_EQ(ndx_seek(h, key_of(0.0).c_str(), &recno), DbStatus::Ok);  // a key of zero bytes is no prefix
  EXPECT_EQ(recno, 4);
  ASSERT_EQ(ndx_close(h), DbStatus::Ok);
}

// The sound header has key length 11, entry length 19, 26 entries per page, root 1 and two pages.
// Each case breaks one rule: 18 is below 11 + 8, 27 entries would need 4 + 27 * 19 = 517 bytes,
// root 2 equals the page count, and 3 pages exceed the 1024 bytes.
TEST_F(NdxTest, OpenRefusesBadHeaders) {
  ASSERT_EQ(ndx_create(path("G.NDX"), "X", 11, 'C'), DbStatus::Ok);
  const Bytes good = read_bytes(path("G.NDX"));
  struct Case {
    const char* what;
    void (*damage)(Bytes&);
    DbStatus st;
    int code;
  } cases[] = {
      {"key type 2", [](Bytes& b) { b[16] = 2; }, DbStatus::BadKeyType, 1405},
      {"short header", [](Bytes& b) { b.resize(300); }, DbStatus::Fail, 1404},
      {"key length 0", [](Bytes& b) { b[12] = 0; }, DbStatus::Fail, 1406},
      {"entry length below key + 8", [](Bytes& b) { b[18] = 18; }, DbStatus::Fail, 1406},
      {"too many entries per page", [](Bytes& b) { b[14] = 27; }, DbStatus::Fail, 1406},
      {"root 0", [](Bytes& b) { b[0] = 0; }, DbStatus::Fail, 1406},
      {"root past the pages", [](Bytes& b) { b[0] = 2; }, DbStatus::Fail, 1406},
      {"page count past the file", [](Bytes& b) { b[4] = 3; }, DbStatus::Fail, 1406},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh copy, so damages do not add up.
    Bytes b = good;
    c.damage(b);
    write_bytes(path("B.NDX"), b);
    NdxHandle* h = nullptr;
    EXPECT_EQ(ndx_open(path("B.NDX"), &h), c.st) << c.what;
    EXPECT_EQ(g_engine.db_error, c.code) << c.what;
  }
  // Entry length rounded up by another program is read as written.
  Bytes b = good;
  // 25 entries of 20 bytes end at byte 504 and fit the page. Code that worked out the stride from
  // the key length instead of reading it would misplace each entry after the first.
  b[18] = 20;
  b[14] = 25;
  write_bytes(path("W.NDX"), b);
  NdxHandle* h = nullptr;
  ASSERT_EQ(ndx_open(path("W.NDX"), &h), DbStatus::Ok);
  // Adding in descending order splits pages at their front, and 60 keys do not fit one page of 25.
  for (int n = 60; n > 0; --n) ASSERT_EQ(ndx_add_key(h, key11(n).c_str(), n), DbStatus::Ok);
  EXPECT_EQ(walk(h).size(), 60u);
  ASSERT_EQ(ndx_close(h), DbStatus::Ok);
  EXPECT_EQ(TreeChecker(read_bytes(path("W.NDX")), false).check().size(), 60u);
  // A refused open must give its slot back, or the failed cases above would use up the table.
  for (const NdxHandle& slot : g_engine.indexes) EXPECT_EQ(slot.in_use, 0);
}

// Damaged trees end every operation with a status: pages that point to
// themselves or to each other, shared children, counts past the page,
// empty pages and pages past the end of the file.
TEST_F(NdxTest, DamagedTreesEndWithAStatus) {
  NdxHandle* h = create_open("T.NDX", 100);  // four entries per page: a deep tree soon
  for (int n = 1; n <= 300; ++n)
    ASSERT_EQ(ndx_add_key(h, std::string(100, static_cast<char>('A' + n % 26)).c_str(), n), DbStatus::Ok);
  ASSERT_EQ(ndx_close(h), DbStatus::Ok);
  const Bytes good = read_bytes(path("T.NDX"));
  const std::uint32_t root = get_u32(good.data() + 0);
  const std::uint32_t pages = get_u32(good.data() + 4);
  // Writes the number low byte first, the order that get_u32 reads.
  auto set_u32 = [](Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  struct Case {
    const char* what;
    // A std::function because these lambdas capture the root and the page count, which a plain
    // function pointer cannot.
    std::function<void(Bytes&)> damage;
  } cases[] = {
      {"root points to itself", [&](Bytes& b) { set_u32(b, root * 512 + 4, root); }},
      {"every child is the root's first child",
       [&](Bytes& b) {
         // Read before the loop overwrites the root's entries.
         const std::uint32_t first = get_u32(b.data() + (root * 512 + 4));
         for (std::uint32_t p = 1; p < pages; ++p) {
           // Leaves have child 0 in the first entry and are passed over; page 0 is the header and
           // is not visited.
           if (get_u32(b.data() + (p * 512 + 4)) == 0) continue;
           for (int e = 0; e <= static_cast<int>(b[p * 512]); ++e)
             set_u32(b, p * 512 + 4 + e * 108, p == root ? first : root);
         }
       }},
      {"children point up to the root",
       [&](Bytes& b) {
         // Changes the first child of each interior page below the root, so a descent along the
         // left edge comes back to the root.
         for (std::uint32_t p = 1; p < pages; ++p)
           if (p != root && get_u32(b.data() + (p * 512 + 4)) != 0) set_u32(b, p * 512 + 4, root);
       }},
      {"count past the page", [&](Bytes& b) { b[root * 512] = 200; }},
      {"child past the file", [&](Bytes& b) { set_u32(b, root * 512 + 4, pages + 50); }},
      {"empty pages below the root",
       [&](Bytes& b) {
         for (std::uint32_t p = 1; p < pages; ++p)
           if (p != root) b[p * 512] = 0;
       }},
  };
  for (const Case& c : cases) {
    Bytes b = good;
    c.damage(b);
    write_bytes(path("X.NDX"), b);
    // The open must succeed: it is the pages that are damaged, not the header, so the fault shows
    // up later in the operations.
    ASSERT_EQ(ndx_open(path("X.NDX"), &h), DbStatus::Ok) << c.what;
    char key[128];
    std::int32_t recno = 0;
    // One counter serves both walks of a case, hence the higher limit on the second. The tree had
    // 300 pairs, so 5000 steps mean a walk that goes round in a loop.
    int steps = 0;
    DbStatus st;
    while ((st = ndx_next(h, key, &recno)) == DbStatus::Ok) ASSERT_LT(++steps, 5000) << c.what;
    EXPECT_NE(st, DbStatus::Ok) << c.what;
    std::int32_t skipped = 0;
    ASSERT_EQ(ndx_rewind(h), DbStatus::Ok);
    // There are nowhere near that many keys, so Ok would mean that the skip was fooled by repeated
    // pages.
    EXPECT_NE(ndx_skip(h, 0x7FFFFFFF, &skipped), DbStatus::Ok) << c.what;
    ASSERT_EQ(ndx_rewind(h), DbStatus::Ok);
    // Either result is allowed for a skip to the middle; what counts is that the skip and the
    // count return at all.
    if (ndx_skip(h, 150, &skipped) == DbStatus::Ok) (void)ndx_keys_before(h, &skipped);
    if (ndx_seek(h, std::string(100, 'Z').c_str(), &recno) != DbStatus::Fail) (void)ndx_keys_before(h, &skipped);
    // The calls that follow may succeed or fail depending on the damage, so their statuses are
    // ignored. The removal aims at a pair the sound tree had: 'A' + 2 is 'C', with record 2.
    const std::string k(100, 'M');
    (void)ndx_seek(h, k.c_str(), &recno);
    (void)ndx_add_key(h, k.c_str(), 999);
    (void)ndx_delete_key(h, std::string(100, 'C').c_str(), 2);
    while (ndx_next(h, key, &recno) == DbStatus::Ok) ASSERT_LT(++steps, 10000) << c.what;
    (void)ndx_close(h);
  }
}

// Read-ahead over an index built bottom up (its leaves one after another)
// and one built key by key: walks and seeks give what they give page by
// page, and a damaged leaf in the middle of a run stops the walk at the
// same pair with the same status.
TEST_F(NdxTest, ReadAheadWalksAndSeeksAsPageByPage) {
  NdxPairs pairs;
  pairs.key_length = 11;
  NdxHandle* h = create_open("K.NDX", 11);
  for (int n = 1; n <= 3000; ++n) {
    // 3001 is prime, so n * 7919 % 3001 takes each value from 1 to 3000 once, in scattered order.
    // Both indexes get the same pairs.
    const std::string k = key11(n * 7919 % 3001);
    pairs.add(k.c_str(), n);
    ASSERT_EQ(ndx_add_key(h, k.c_str(), n), DbStatus::Ok);
  }
  ASSERT_EQ(ndx_close(h), DbStatus::Ok);
  ASSERT_EQ(ndx_build(path("B.NDX"), "EMP+WORKDATE", 'C', pairs, false), DbStatus::Ok);
  Bytes damaged = read_bytes(path("B.NDX"));
  damaged[40 * 512] = 200;  // a leaf's count past its page
  write_bytes(path("D.NDX"), damaged);

  // What a walk gives: the pairs up to its end and the status it ends with.
  auto walk_to_end = [](NdxHandle* index, std::vector<Pair>* got) {
    EXPECT_EQ(ndx_rewind(index), DbStatus::Ok);
    char key[128];
    std::int32_t recno = 0;
    DbStatus st;
    while ((st = ndx_next(index, key, &recno)) == DbStatus::Ok) got->push_back({std::string(key, 11), recno});
    return st;
  };
  for (const char* name : {"K.NDX", "B.NDX", "D.NDX"}) {
    // The small cache holds far fewer pages than the 64 asked for in one run, so a run cannot
    // simply be kept whole.
    for (int cache : {kNdxCachePagesDefault, 7}) {
      std::vector<Pair> want, got;
      std::int32_t want_recno = 0, got_recno = 0;
      g_engine.ndx_cache_pages = cache;
      ASSERT_EQ(ndx_open(path(name), &h), DbStatus::Ok);
      // The first opening reads page by page and sets the expected results; the second one below
      // repeats the same steps with read-ahead.
      const DbStatus want_end = walk_to_end(h, &want);
      const DbStatus want_seek = ndx_seek(h, key11(1500).c_str(), &want_recno);
      ASSERT_EQ(ndx_close(h), DbStatus::Ok);
      ASSERT_EQ(ndx_open(path(name), &h), DbStatus::Ok);
      ndx_set_read_ahead(h, 64);
      EXPECT_EQ(walk_to_end(h, &got), want_end) << name << " " << cache;
      EXPECT_EQ(got, want) << name << " " << cache;
      EXPECT_EQ(ndx_seek(h, key11(1500).c_str(), &got_recno), want_seek) << name;
      EXPECT_EQ(got_recno, want_recno) << name;
      ASSERT_EQ(ndx_close(h), DbStatus::Ok);
      if (std::string(name) == "D.NDX") {
        // Makes sure the damage was really met, and after enough pairs for it to lie well inside
        // the walk.
        EXPECT_EQ(want_end, DbStatus::Fail);
        EXPECT_GT(want.size(), 100u);
      } else {
        EXPECT_EQ(want.size(), 3000u);
      }
    }
  }
  // Walking and seeking must not write, even in an index found to be damaged.
  EXPECT_EQ(read_bytes(path("D.NDX")), damaged);
}

// Random adds, removals, seeks and walks with many duplicate keys, checked
// against an ordered set, with the file closed, checked and reopened after
// each phase. The same operations run on a second file with the page cache
// off: both files must be byte for byte the same after every close.
struct ModelCase {
  const char* name;
  int key_length;
  char type;
  // The numeric case passes 0, which is harmless because its keys are made without using this
  // field.
  int alphabet;  // distinct leading characters: few gives many duplicates
};

// Googletest finds this overload by its name and prints the case name where it would otherwise
// dump the bytes of the struct.
void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.name; }

class NdxModelTest : public NdxTest, public ::testing::WithParamInterface<ModelCase> {
 protected:
  // Skips from the first key, from a skipped-to position and from a seek
  // must land where the key-by-key walk does, and the count of keys before
  // the landing place must be its ordinal less one.
  static void check_skips(NdxHandle* h, const std::vector<Pair>& want, std::mt19937& rng) {
    // want must be the full contents of h in index order; the expected landing places below are
    // taken from it.
    const auto size = static_cast<std::int32_t>(want.size());
    char key[128];
    std::int32_t recno = 0;
    // taken pairs were skipped; past: the skip wanted more than there were.
    auto landed_at = [&](std::int32_t taken, bool past, const char* how) {
      // taken counts from 1: pair want[taken - 1] is current and want[taken] comes next. With 0
      // taken the position is before the first key, so just the next step is checked.
      std::int32_t before = -1;
      if (past) {
        ASSERT_EQ(ndx_current(h, key, &recno), DbStatus::NoMoreKeys) << how;
      } else if (taken > 0) {
        ASSERT_EQ(ndx_current(h, key, &recno), DbStatus::Ok) << how << " " << taken;
        ASSERT_EQ(Pair(std::string(key, h->key_length), recno), want[static_cast<std::size_t>(taken - 1)]) << how;
        ASSERT_EQ(ndx_keys_before(h, &before), DbStatus::Ok) << how;
        ASSERT_EQ(before, taken - 1) << how;
      }
      const DbStatus st = ndx_next(h, key, &recno);
      if (taken < size) {
        ASSERT_EQ(st, DbStatus::Ok) << how << " " << taken;
        ASSERT_EQ(Pair(std::string(key, h->key_length), recno), want[static_cast<std::size_t>(taken)]) << how;
      } else {
        ASSERT_NE(st, DbStatus::Ok) << how;
      }
    };
    for (int trial = 0; trial < 40; ++trial) {
      // Reaches up to size + 3, so some skips run past the end; the addition also avoids a
      // division by zero for an empty index.
      const auto a = static_cast<std::int32_t>(rng() % static_cast<unsigned>(size + 4));
      const auto b = static_cast<std::int32_t>(rng() % 300);
      std::int32_t skipped = -1;
      ASSERT_EQ(ndx_rewind(h), DbStatus::Ok);
      const DbStatus st = ndx_skip(h, a, &skipped);
      // The number skipped is reported even when the skip falls short: asking for 103 of 100 keys
      // gives 100 along with NoMoreKeys.
      ASSERT_EQ(skipped, std::min(a, size));
      ASSERT_EQ(st, a <= size ? DbStatus::Ok : size == 0 ? DbStatus::NotFound : DbStatus::NoMoreKeys) << a;
      if (a <= size) {
        std::int32_t more = -1;
        const DbStatus then = ndx_skip(h, b, &more);
        // The second skip counts from where the first ended. With 100 pairs, a = 90 and b = 30, it
        // passes 10 more and ends past the last key.
        ASSERT_EQ(more, std::min(b, size - a));
        ASSERT_EQ(then, a + b <= size ? DbStatus::Ok : DbStatus::NoMoreKeys);
        landed_at(a + more, then != DbStatus::Ok, "two skips");
      }
      // The checks below pick a pair at random, which needs at least one.
      if (size == 0) continue;
      // The seek to a pair makes it current at its ordinal.
      const auto nth = static_cast<std::int32_t>(rng() % static_cast<unsigned>(size));
      const Pair& pair = want[static_cast<std::size_t>(nth)];
      ASSERT_EQ(ndx_seek_pair(h, pair.first.data(), pair.second), DbStatus::Ok);
      std::int32_t before = -1;
      ASSERT_EQ(ndx_keys_before(h, &before), DbStatus::Ok);
      ASSERT_EQ(before, nth);
      // Record numbers in the model go up to 3000, so one raised by 5000 cannot be there.
      ASSERT_EQ(ndx_seek_pair(h, pair.first.data(), pair.second + 5000), DbStatus::NotFound);
      // From a seek: the seek makes pair `at` current, as one step past it.
      const auto at = static_cast<std::int32_t>(rng() % static_cast<unsigned>(size));
      const std::string& k = want[static_cast<std::size_t>(at)].first;
      ASSERT_NE(ndx_seek(h, k.c_str(), &recno), DbStatus::NotFound);
      // With duplicate keys the seek lands on the first pair of that key, which may lie before the
      // one picked, so its place is searched for here.
      std::int32_t first = 0;
      while (first < size && want[static_cast<std::size_t>(first)].first != k) ++first;
      // Such a key seeks by its prefix and may land on an earlier pair than first.
      if (h->numeric == 0 && k.find('\0') != std::string::npos) continue;  // a NUL ends the seek key early
      const DbStatus then = ndx_skip(h, b, &skipped);
      // The seek already counts as first + 1 pairs taken. With first = 4 and b = 3, eight are
      // taken and want[7] is current.
      ASSERT_EQ(then, first + 1 + b <= size ? DbStatus::Ok : DbStatus::NoMoreKeys);
      landed_at(first + 1 + skipped, then != DbStatus::Ok, "seek and skip");
    }
  }
};

TEST_P(NdxModelTest, MatchesAnOrderedSet) {
  const ModelCase& mc = GetParam();
  const bool numeric = mc.type == 'N';
  // The fixed seed makes each run draw the same operations, so a failure can be repeated.
  std::mt19937 rng(1234);
  auto random_key = [&] {
    // 400 values from -50.0 to 49.75 in steps of a quarter, which doubles hold exactly, so equal
    // keys have equal bytes.
    if (numeric) return key_of(static_cast<double>(static_cast<int>(rng() % 400) - 200) / 4.0);
    std::string k(static_cast<std::size_t>(mc.key_length), 'k');
    // At most three characters vary: an alphabet of 3 gives just 27 beginnings and therefore many
    // duplicates.
    for (std::size_t i = 0; i < k.size() && i < 3; ++i) k[i] = static_cast<char>('0' + rng() % mc.alphabet);
    // Now and then the last byte takes any value, including NUL and those above 127, to test
    // comparison as unsigned bytes.
    if (k.size() > 3 && rng() % 4 == 0) k[k.size() - 1] = static_cast<char>(rng() % 256);
    return k;
  };
  PairLess less{numeric};
  // Ordered as the index is, so iterating it gives the expected walk, and inserting a pair twice
  // has no effect, just as in the index.
  std::set<Pair, PairLess> model(less);
  ASSERT_EQ(ndx_create(path("M.NDX"), "KEY", mc.key_length, mc.type), DbStatus::Ok);
  ASSERT_EQ(ndx_create(path("P.NDX"), "KEY", mc.key_length, mc.type), DbStatus::Ok);
  NdxHandle* h = nullptr;
  NdxHandle* plain = nullptr;
  int deepest = 0;
  for (int phase = 0; phase < 8; ++phase) {
    g_engine.ndx_cache_pages = phase % 3 == 2 ? 3 : kNdxCachePagesDefault;  // a small cache evicts often
    ASSERT_EQ(ndx_open(path("M.NDX"), &h), DbStatus::Ok);
    if (phase % 2 == 1) ndx_set_read_ahead(h, 5);  // pages read in runs: the same files and results
    // Changed between the two opens: h was opened with the size set above, while the second index
    // is to run without a cache.
    g_engine.ndx_cache_pages = 0;
    ASSERT_EQ(ndx_open(path("P.NDX"), &plain), DbStatus::Ok);
    // Every other phase adds and removes with the key counts kept.
    if (phase % 2 == 1) {
      std::int32_t count = -1;
      ASSERT_EQ(ndx_key_count(h, &count), DbStatus::Ok);
      ASSERT_EQ(count, static_cast<std::int32_t>(model.size()));
    }
    // The first five phases add in about 900 of 1200 operations, so the tree grows. Later ones add
    // in about 100 and mostly remove, so pages empty and the tree shrinks. The top 50 values of r
    // are seeks in either case.
    const int adds = phase < 5 ? 900 : 100;
    for (int op = 0; op < 1200; ++op) {
      const int r = static_cast<int>(rng() % 1200);
      if (r < adds) {
        const Pair p{random_key(), static_cast<std::int32_t>(1 + rng() % 3000)};
        ASSERT_EQ(ndx_add_key(h, p.first.c_str(), p.second), DbStatus::Ok);
        ASSERT_EQ(ndx_add_key(plain, p.first.c_str(), p.second), DbStatus::Ok);
        model.insert(p);
      } else if (r < 1150 && !model.empty()) {
        auto it = model.begin();
        std::advance(it, static_cast<long>(rng() % model.size()));
        Pair p = *it;
        if (rng() % 8 == 0) p.second += 5000;  // a pair that is not there
        // The model decides the expected status. A pair with the raised record number is not in
        // it, so both files must report NotFound and erase below does nothing.
        const DbStatus want = model.count(p) ? DbStatus::Ok : DbStatus::NotFound;
        ASSERT_EQ(ndx_delete_key(h, p.first.c_str(), p.second), want);
        ASSERT_EQ(ndx_delete_key(plain, p.first.c_str(), p.second), want);
        model.erase(p);
      } else {
        std::string k = random_key();
        // For the one-byte case k[1] is the string's own terminator, so the key stays as it was.
        if (!numeric && rng() % 2) k[1] = '\0';  // a prefix seek
        std::int32_t recno = 0;
        const DbStatus st = ndx_seek(h, k.c_str(), &recno);
        std::string full = k;
        // Bytes after the first NUL do not take part in the seek, so the model's copy has them
        // zeroed and sorts before the longer keys that share its prefix.
        if (!numeric) std::fill(std::find(full.begin(), full.end(), '\0'), full.end(), '\0');
        // 1 is the lowest record number in use, so this finds the first pair of an equal key.
        auto it = model.lower_bound({full, 1});
        while (it != model.end() && less.compare_keys(it->first, full) < 0) ++it;
        if (model.empty()) {
          ASSERT_EQ(st, DbStatus::NotFound);
        } else if (it == model.end()) {
          ASSERT_EQ(st, DbStatus::NoMoreKeys);
        } else {
          ASSERT_EQ(st, less.compare_keys(it->first, full) == 0 ? DbStatus::Ok : DbStatus::Greater);
          ASSERT_EQ(recno, it->second);
          char key[128];
          // Steps the set and the index together for a few pairs, to check that a seek leaves a
          // position to go on from.
          for (int step = 0; step < 3 && ++it != model.end(); ++step) {
            ASSERT_EQ(ndx_next(h, key, &recno), DbStatus::Ok);
            ASSERT_EQ(Pair(std::string(key, h->key_length), recno), *it);
          }
        }
      }
    }
    const std::vector<Pair> want(model.begin(), model.end());
    ASSERT_EQ(walk(h), want) << "phase " << phase;
    check_skips(h, want, rng);
    // Both files are closed before they are read, since pages and header may still be waiting in
    // memory until then.
    ASSERT_EQ(ndx_close(h), DbStatus::Ok);
    ASSERT_EQ(ndx_close(plain), DbStatus::Ok);
    const Bytes file = read_bytes(path("M.NDX"));
    // Caching, read-ahead and kept counts may change when pages are read and written, but not
    // which pages are made or what they hold.
    ASSERT_EQ(file, read_bytes(path("P.NDX"))) << "phase " << phase;
    TreeChecker checker(file, numeric);
    ASSERT_EQ(checker.check(), want) << "phase " << phase;
    deepest = std::max(deepest, checker.depth());
  }
  // Makes sure the case reached interior pages at all. Keys of 100 bytes fit four to a page, so
  // that tree must get at least four levels deep.
  EXPECT_GE(deepest, mc.key_length >= 50 ? 4 : 2) << mc.name;
}

INSTANTIATE_TEST_SUITE_P(Keys, NdxModelTest,
                         ::testing::Values(ModelCase{"one byte", 1, 'C', 40}, ModelCase{"six bytes", 6, 'C', 3},
                                           ModelCase{"eleven bytes", 11, 'C', 10},
                                           ModelCase{"hundred bytes", 100, 'C', 6}, ModelCase{"numeric", 8, 'N', 0}),
                         [](const ::testing::TestParamInfo<ModelCase>& param) {
                           // Googletest allows no spaces in test names, so "one byte" becomes
                           // "one_byte".
                           std::string n = param.param.name;
                           std::replace(n.begin(), n.end(), ' ', '_');
                           return n;
                         });

}  // namespace
