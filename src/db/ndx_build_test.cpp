// Indexes built in one pass hold the same pairs in the same order as ones
// grown key by key, in a layout the engine keeps working on and the
// independent XBase::Index reader walks and seeks.
#include "db/ndx_build.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <random>
#include <sstream>

#include "db/db_testing.h"
#include "platform/le_bytes.h"

namespace {

using namespace std::literals;

std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// count keys of key_length digits with many repeats (few employees, few
// days), so equal keys order by record number.
NdxPairs random_pairs(int count, int key_length, unsigned seed) {
  std::mt19937 rng(seed);
  NdxPairs pairs;
  pairs.key_length = key_length;
  std::string key(static_cast<std::size_t>(key_length), '0');
  for (int i = 0; i < count; ++i) {
    for (char& c : key) c = static_cast<char>('0' + rng() % 3);
    pairs.add(key.data(), i + 1);
  }
  // Record numbers out of order too.
  std::shuffle(pairs.recnos.begin(), pairs.recnos.end(), rng);
  return pairs;
}

std::vector<std::string> sorted_walk(const NdxPairs& pairs) {
  std::vector<std::pair<std::string, std::int32_t>> v;
  for (std::size_t i = 0; i < pairs.count(); ++i)
    v.emplace_back(std::string(pairs.keys.data() + i * pairs.key_length, pairs.key_length), pairs.recnos[i]);
  std::sort(v.begin(), v.end());
  std::vector<std::string> out;
  for (auto& [k, r] : v) out.push_back(hex(k) + " " + std::to_string(r));
  return out;
}

std::vector<std::string> engine_walk(NdxHandle* h, int key_length) {
  std::vector<std::string> out;
  char key[128];
  std::int32_t recno = 0;
  EXPECT_EQ(ndx_rewind(h), DbStatus::Ok);
  while (ndx_next(h, key, &recno) == DbStatus::Ok)
    out.push_back(hex(std::string(key, key_length)) + " " + std::to_string(recno));
  return out;
}

class NdxBuildTest : public DbTest {};

TEST_F(NdxBuildTest, BuiltIndexWalksInOrderKeepsPageLimitsAndTakesLaterChanges) {
  struct Case {
    int count, key_length;
  } cases[] = {{0, 11}, {1, 11}, {26, 11}, {27, 11}, {700, 6}, {6000, 11}, {300, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " keys of " + std::to_string(c.key_length));
    NdxPairs pairs = random_pairs(c.count, c.key_length, static_cast<unsigned>(c.count));
    ASSERT_EQ(ndx_build(path("B.NDX"), "EMP+WORKDATE", 'C', pairs), DbStatus::Ok);

    // Every page within the limits the header declares; interior pages
    // with at least one keyed entry; the header's page count is the file's.
    Bytes file = read_bytes(path("B.NDX"));
    ASSERT_EQ(file.size() % 512, 0u);
    const std::uint32_t pages = get_u32(file.data() + 4);
    ASSERT_EQ(pages * 512u, file.size());
    const int max = get_u16(file.data() + 14);
    EXPECT_EQ(max, 504 / (c.key_length + 8));
    for (std::uint32_t p = 1; p < pages; ++p) {
      const std::uint32_t n = get_u32(file.data() + (p * 512));
      const bool interior = n > 0 && get_u32(file.data() + (p * 512 + 4)) != 0;
      EXPECT_LE(static_cast<int>(n) + (interior ? 1 : 0), max) << "page " << p;
    }

    NdxHandle* h = nullptr;
    ASSERT_EQ(ndx_open(path("B.NDX"), &h), DbStatus::Ok);
    EXPECT_EQ(engine_walk(h, c.key_length), sorted_walk(pairs));

    // The same pairs added one at a time give the same walk; adding and
    // removing pairs afterwards keeps the built index in order.
    NdxPairs more = random_pairs(200, c.key_length, 77);
    for (std::size_t i = 0; i < more.count(); ++i) {
      more.recnos[i] += c.count;
      ASSERT_EQ(ndx_add_key(h, more.keys.data() + i * c.key_length, more.recnos[i]), DbStatus::Ok);
    }
    for (std::size_t i = 0; i < pairs.count(); i += 3)
      ASSERT_EQ(ndx_delete_key(h, pairs.keys.data() + i * c.key_length, pairs.recnos[i]), DbStatus::Ok);
    NdxPairs expect;
    expect.key_length = c.key_length;
    for (std::size_t i = 0; i < pairs.count(); ++i)
      if (i % 3 != 0) expect.add(pairs.keys.data() + i * c.key_length, pairs.recnos[i]);
    for (std::size_t i = 0; i < more.count(); ++i) expect.add(more.keys.data() + i * c.key_length, more.recnos[i]);
    EXPECT_EQ(engine_walk(h, c.key_length), sorted_walk(expect));
    ASSERT_EQ(ndx_close(h), DbStatus::Ok);
    ASSERT_EQ(ndx_open(path("B.NDX"), &h), DbStatus::Ok);
    EXPECT_EQ(engine_walk(h, c.key_length), sorted_walk(expect));
    ASSERT_EQ(ndx_close(h), DbStatus::Ok);
  }
}

// Pairs in record order sort by their keys alone where the keys allow it
// (digits, or at most 8 bytes of any value); the file is the one the same
// pairs give in any other order, duplicates dropped and equal keys in
// record order, whatever the keys' bytes.
TEST_F(NdxBuildTest, PairsInRecordOrderGiveTheSameFileAsAnyOrder) {
  struct Case {
    const char* name;
    int key_length;
    std::string_view alphabet;  // the key bytes, drawn at random
    bool repeat_recnos;         // some pairs given twice
    bool run_on;                // record numbers 1, 2, 3 ... as a whole table's
    // Keys that never fall as the record numbers rise (a table filled in key
    // order), or do so but for the last pair, which has the smallest key.
    enum { kAnyOrder, kRising, kRisingButTheLast } order = kAnyOrder;
  } cases[] = {
      {"digits", 6, "0123456789", false, true},
      {"digits, gaps in the record numbers", 6, "0123456789", false, false},
      {"few digits", 11, "019", true, false},
      {"long digits", 19, "09", false, true},
      {"digits over the whole range", 19, "0123456789", false, false},
      {"short bytes", 4, "\x01\x7f\x80\xff\0"sv, true, false},
      {"short bytes, record numbers run on", 4, "\x01\x7f\x80\xff\0"sv, false, true},
      {"long bytes", 11, "09 ", false, true},
      {"digits in key order", 11, "0123456789", false, true, Case::kRising},
      {"digits in key order, some given twice", 6, "0123456789", true, false, Case::kRising},
      {"digits in key order but the last", 11, "0123456789", false, true, Case::kRisingButTheLast},
      {"short bytes in key order", 4, "\x01\x7f\x80\xff\0"sv, false, true, Case::kRising},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(static_cast<unsigned>(c.key_length));
    const std::string_view alphabet = c.alphabet;
    NdxPairs in_order;
    in_order.key_length = c.key_length;
    std::string key(static_cast<std::size_t>(c.key_length), '0');
    std::int32_t recno = 1;
    for (int i = 0; i < 3000; ++i) {
      // Runs of equal keys (many cards of one person on one day) and keys
      // that differ in their first byte.
      if (i % 7 != 0)
        for (char& k : key) k = alphabet[rng() % alphabet.size()];
      in_order.add(key.data(), recno);
      if (c.repeat_recnos && i % 5 == 0) in_order.add(key.data(), recno);
      recno += c.run_on ? 1 : 1 + static_cast<std::int32_t>(rng() % 3);
    }
    const std::size_t kl = static_cast<std::size_t>(c.key_length);
    if (c.order != Case::kAnyOrder) {
      std::vector<std::string> keys;
      for (std::size_t i = 0; i < in_order.count(); ++i) keys.emplace_back(in_order.keys.data() + i * kl, kl);
      std::sort(keys.begin(), keys.end());
      if (c.order == Case::kRisingButTheLast) std::rotate(keys.begin(), keys.begin() + 1, keys.end());
      for (std::size_t i = 0; i < keys.size(); ++i) std::memcpy(in_order.keys.data() + i * kl, keys[i].data(), kl);
    }
    NdxPairs shuffled = in_order;
    std::vector<std::size_t> at(in_order.count());
    std::iota(at.begin(), at.end(), 0);
    std::shuffle(at.begin(), at.end(), rng);
    for (std::size_t i = 0; i < at.size(); ++i) {
      std::memcpy(shuffled.keys.data() + i * kl, in_order.keys.data() + at[i] * kl, kl);
      shuffled.recnos[i] = in_order.recnos[at[i]];
    }
    // The same pairs already in key order, each once (nothing to sort) and
    // with the repeated ones given twice.
    std::sort(at.begin(), at.end(), [&](std::size_t x, std::size_t y) {
      const int cmp = std::memcmp(in_order.keys.data() + x * kl, in_order.keys.data() + y * kl, kl);
      return cmp != 0 ? cmp < 0 : in_order.recnos[x] < in_order.recnos[y];
    });
    NdxPairs by_key, by_key_once;
    by_key.key_length = by_key_once.key_length = c.key_length;
    for (std::size_t i = 0; i < at.size(); ++i) {
      const char* k = in_order.keys.data() + at[i] * kl;
      by_key.add(k, in_order.recnos[at[i]]);
      if (i == 0 || in_order.recnos[at[i]] != in_order.recnos[at[i - 1]] ||
          std::memcmp(k, in_order.keys.data() + at[i - 1] * kl, kl) != 0)
        by_key_once.add(k, in_order.recnos[at[i]]);
    }
    std::vector<std::uint8_t> a, b, sorted, sorted_once;
    ASSERT_EQ(ndx_build_image("EMP+WORKDATE", 'C', in_order, a), DbStatus::Ok);
    ASSERT_EQ(ndx_build_image("EMP+WORKDATE", 'C', shuffled, b), DbStatus::Ok);
    ASSERT_EQ(ndx_build_image("EMP+WORKDATE", 'C', by_key, sorted), DbStatus::Ok);
    ASSERT_EQ(ndx_build_image("EMP+WORKDATE", 'C', by_key_once, sorted_once), DbStatus::Ok);
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(a == sorted);
    EXPECT_TRUE(a == sorted_once);
    // Keys of digits given as the numbers they spell build the same file.
    if (alphabet.find_first_not_of("0123456789") == std::string_view::npos) {
      for (const NdxPairs* given : {&in_order, &shuffled}) {
        NdxPairs numbered;
        numbered.key_length = c.key_length;
        numbered.recnos = given->recnos;
        for (std::size_t i = 0; i < given->count(); ++i)
          numbered.numbers.push_back(std::stoull(std::string(given->keys.data() + i * kl, kl)));
        std::vector<std::uint8_t> from_numbers;
        ASSERT_EQ(ndx_build_image("EMP+WORKDATE", 'C', numbered, from_numbers), DbStatus::Ok);
        EXPECT_TRUE(from_numbers == a);
      }
    }
    ASSERT_EQ(ndx_build(path("R.NDX"), "EMP+WORKDATE", 'C', in_order), DbStatus::Ok);
    EXPECT_TRUE(read_bytes(path("R.NDX")) == Bytes(a.begin(), a.end()));
    NdxHandle* h = nullptr;
    ASSERT_EQ(ndx_open(path("R.NDX"), &h), DbStatus::Ok);
    std::vector<std::string> want = sorted_walk(in_order);
    want.erase(std::unique(want.begin(), want.end()), want.end());
    EXPECT_EQ(engine_walk(h, c.key_length), want);
    ASSERT_EQ(ndx_close(h), DbStatus::Ok);
  }
}

TEST_F(NdxBuildTest, RefusesWhatNoIndexCanHold) {
  NdxPairs pairs = random_pairs(3, 6, 1);
  NdxPairs bad_recno = pairs;
  bad_recno.recnos[1] = 0;
  NdxPairs short_keys = pairs;
  short_keys.keys.pop_back();
  EXPECT_EQ(ndx_build(path("X.NDX"), "E", 'N', pairs), DbStatus::Fail);
  EXPECT_EQ(ndx_build(path("X.NDX"), "", 'C', pairs), DbStatus::BadKeyExpr);
  EXPECT_EQ(ndx_build(path("X.NDX"), "E", 'C', bad_recno), DbStatus::RecordRange);
  EXPECT_EQ(ndx_build(path("X.NDX"), "E", 'C', short_keys), DbStatus::Fail);
  EXPECT_EQ(ndx_build(path("NO/SUCH/X.NDX"), "E", 'C', pairs), DbStatus::Fail);
  // Numbers in place of keys: within the key's digits, and not with keys.
  NdxPairs numbered;
  numbered.key_length = 3;
  numbered.numbers = {999, 5, 7};
  numbered.recnos = {1, 2, 3};
  EXPECT_EQ(ndx_build(path("X.NDX"), "E", 'C', numbered), DbStatus::Ok);
  NdxPairs too_big = numbered, both = numbered, too_long = numbered;
  too_big.numbers[1] = 1000;
  both.keys.assign(9, '1');
  too_long.key_length = 20;
  for (const NdxPairs* bad : {&too_big, &both, &too_long}) {
    EXPECT_EQ(ndx_build(path("X.NDX"), "E", 'C', *bad), DbStatus::Fail);
    EXPECT_EQ(g_engine.db_error, 1302);
  }
}

// XBase::Index walks a two-level built index and seeks in a deeper one.
TEST_F(NdxBuildTest, XBaseIndexReadsBuiltIndexes) {
  const char* src = std::getenv("HD_SOURCE_DIR");
  if (!src) GTEST_SKIP() << "HD_SOURCE_DIR is not set (run through ctest)";
  const std::string perl = std::string("/usr/bin/perl ") + src + "/tests/dbase/xbase_index.pl ";
  auto run = [&](const std::string& command, std::string* skipped) {
    std::vector<std::string> lines;
    FILE* p = popen(("cd " + dir_ + " && " + command + " 2>&1").c_str(), "r");
    std::string all;
    char buf[4096];
    while (p && std::fgets(buf, sizeof buf, p)) all += buf;
    const int status = p ? pclose(p) : -1;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) *skipped = all;
    std::istringstream in(all);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  };
  for (int count : {300, 6000}) {
    NdxPairs pairs = random_pairs(count, 11, 5);
    ASSERT_EQ(ndx_build(path("P.NDX"), "EMP+WORKDATE", 'C', pairs), DbStatus::Ok);
    NdxHandle* h = nullptr;
    ASSERT_EQ(ndx_open(path("P.NDX"), &h), DbStatus::Ok);
    std::string input;
    std::vector<std::string> found;
    NdxPairs probes = random_pairs(100, 11, 9);
    char key[16];
    std::int32_t recno = 0;
    for (std::size_t i = 0; i < probes.count(); ++i) {
      std::string probe(probes.keys.data() + i * 11, 11);
      input += hex(probe) + "\n";
      DbStatus st = ndx_seek(h, probe.c_str(), &recno);
      if (st == DbStatus::NoMoreKeys) {
        found.push_back("none");
        continue;
      }
      ASSERT_EQ(ndx_current(h, key, &recno), DbStatus::Ok);
      found.push_back(hex(std::string(key, 11)) + " " + std::to_string(recno));
    }
    const std::vector<std::string> walk = engine_walk(h, 11);
    const int depth = h->key_level + 1;
    ASSERT_EQ(ndx_close(h), DbStatus::Ok);
    {
      std::FILE* f = std::fopen(path("probes.txt").c_str(), "w");
      std::fputs(input.c_str(), f);
      std::fclose(f);
    }
    std::string skipped;
    std::vector<std::string> seeks = run(perl + "seek P.NDX < probes.txt", &skipped);
    if (!skipped.empty()) GTEST_SKIP() << skipped;
    EXPECT_EQ(seeks, found) << count;
    if (depth == 2) {
      EXPECT_EQ(run(perl + "walk P.NDX", &skipped), walk);
    }
  }
}

}  // namespace
