// Files written by the engine read the same in independent dBASE readers
// (python3-dbfread, Perl XBase::Index), and a table with notes written by
// python3-dbf opens, reads and takes appends in the engine.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "db/db_testing.h"
#include "db/engine.h"
#include "platform/le_bytes.h"

namespace {

std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // The bytes must be unsigned: a char such as 0x82 may be negative, and shifting it would give an
  // index before the start of digits.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Gives each test the database fixture's directory plus a way to run the reader scripts there. A
// missing script module is not a failure: run() leaves the script's message in skipped_ and
// returns no lines, so callers look at skipped_ before they compare any output.
class CompatTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    const char* src = std::getenv("HD_SOURCE_DIR");
    // A skip in SetUp keeps the test body from running, so scripts_ is set whenever a test uses
    // it.
    if (!src) GTEST_SKIP() << "HD_SOURCE_DIR is not set (run through ctest)";
    scripts_ = std::string(src) + "/tests/dbase/";
  }

  // Runs a reader script; skips the test when its module is missing.
  std::vector<std::string> run(const std::string& command) {
    std::vector<std::string> lines;
    // Commands name their files relative to the test directory, hence the cd. Error output is
    // merged in so that a script's complaint appears in the failure message.
    FILE* p = popen(("cd " + dir_ + " && " + command + " 2>&1").c_str(), "r");
    if (!p) {
      ADD_FAILURE() << "cannot run " << command;
      return lines;
    }
    char buf[4096];
    std::string all;
    while (std::fgets(buf, sizeof buf, p)) all += buf;
    const int status = pclose(p);
    // A script ended by a signal has no exit code; -1 makes it fail the check below.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Exit code 3 is how a script reports that its module is missing; any other code but 0 counts
    // as a failure.
    if (code == 3) {
      skipped_ = all;
      return lines;
    }
    EXPECT_EQ(code, 0) << command << "\n" << all;
    std::istringstream in(all);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::string scripts_;
  std::string skipped_;  // the script's message when its module is missing
};

// Holds only a pointer to the record text, so the buffer behind it has to outlive the list of
// cards.
struct Card {
  const char* record;  // 35 bytes but the note reference
  std::string note;    // empty: no note
  bool erased;
};

TEST_F(CompatTest, DbfreadReadsTimecardsAndTheirNotes) {
  ASSERT_EQ(dbf_create(path("TC.DBF"), 8, timecard_fields()), DbStatus::Ok);
  ASSERT_EQ(dbt_create(path("TC.DBT")), DbStatus::Ok);
  DbfHandle* t = nullptr;
  DbtHandle* m = nullptr;
  ASSERT_EQ(dbf_open(path("TC.DBF"), &t), DbStatus::Ok);
  ASSERT_EQ(dbt_open(path("TC.DBT"), &m), DbStatus::Ok);
  std::vector<Card> cards;
  // Mixes line ends with bytes above 0x7F. The blank after each \x escape also ends it; a letter
  // from a to f there would be taken as part of the number.
  const std::string lines = "Met the client\r\nCaf\x82 au lait: \x85 la carte\r\nend";
  for (int n = 1; n <= 40; ++n) {
    // Static, with a row for each card, because the cards keep pointers into it after the loop
    // step ends.
    static char rec[40][36];
    // Writes 25 characters: date 8, four codes of 3, time 4, flag 1. For n = 1 that is 20260202
    // 002 001 001 001 0007 1 without the blanks. Days stop at 28, so each month has them.
    std::snprintf(rec[n - 1], 36, "2026%02d%02d%03d%03d%03d%03d%04d%d", 1 + n % 12, 1 + n % 28, n % 7 + 1, n % 200,
                  n % 100, n % 100, n * 7 % 10000, n % 2);
    // Cycles through a short note, one long enough to be wrapped, one with several lines, and for
    // two of five cards none at all.
    std::string note = n % 5 == 1 ? "abc" : n % 5 == 2 ? std::string(70, 'L') : n % 5 == 3 ? lines : "";
    cards.push_back({rec[n - 1], note, n % 9 == 0});
  }
  for (std::size_t i = 0; i < cards.size(); ++i) {
    std::string text(cards[i].record, 25);
    char memo[10];
    if (cards[i].note.empty()) {
      std::memset(memo, i % 2 ? ' ' : '\0', 10);  // the program writes NULs; other tools blanks
    } else {
      // dbt_write fills memo with the ten-byte reference that ties the record to its note, so the
      // note has to be written before the record is appended.
      ASSERT_EQ(dbt_write(m, cards[i].note.c_str(), memo), DbStatus::Ok);
    }
    text.append(memo, 10);
    ASSERT_EQ(dbf_append(t, static_cast<std::int32_t>(i + 1), text.c_str()), DbStatus::Ok);
    if (cards[i].erased) {
      ASSERT_EQ(dbf_erase(t, static_cast<std::int32_t>(i + 1)), DbStatus::Ok);
    }
  }
  // Both files are closed before the script starts, since another process reads them from disk.
  ASSERT_EQ(dbf_close(t), DbStatus::Ok);
  ASSERT_EQ(dbt_close(m), DbStatus::Ok);

  const std::vector<std::string> got = run("/usr/bin/python3 " + scripts_ + "dbfread_dump.py TC.DBF");
  if (!skipped_.empty()) HD_PEER_MISSING(skipped_);
  std::vector<std::string> want;
  int erased = 0;
  for (const Card& c : cards) {
    // The script lists no erased records, only their number in its last line, so they are counted
    // here instead of being expected.
    if (c.erased) {
      ++erased;
      continue;
    }
    const std::string r = c.record;
    // Passing through a number drops the leading zeros, as the reader's numeric fields do: "007"
    // becomes "7".
    auto num = [&](int at, int width) {
      return std::to_string(std::stoi(r.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(width))));
    };
    // dbfread shows a stored text as it is: line ends and breaks are 0x8D 0x0A.
    std::string stored = c.note;
    // The engine wraps the run of 70 letters after 66 and stores a soft line break there, which
    // leaves four for the second line.
    if (c.note == std::string(70, 'L')) stored = std::string(66, 'L') + "\x8D\x0A" + "LLLL";
    // The loop ends because the replacement starts with 0x8D and so never forms a new "\r\n".
    for (std::size_t at; (at = stored.find("\r\n")) != std::string::npos;) stored.replace(at, 2, "\x8D\x0A");
    want.push_back("WORKDATE=" + r.substr(0, 4) + "-" + r.substr(4, 2) + "-" + r.substr(6, 2) + "|EMPNUM=" + num(8, 3) +
                   "|CUSTCODE=" + num(11, 3) + "|PROJCODE=" + num(14, 3) + "|TASKCODE=" + num(17, 3) +
                   "|WORKTIME=" + num(20, 4) + "|IOFLAG=" + num(24, 1) + "|NOTES=" + hex(stored));
  }
  want.push_back("deleted " + std::to_string(erased));
  EXPECT_EQ(got, want);
}

// Keys of the timecard indexes: employee + date (11 bytes), in random
// employee order with repeats.
std::vector<std::string> employee_date_keys(int count, unsigned seed) {
  std::mt19937 engine(seed);
  auto rng = [&] { return static_cast<unsigned>(engine()); };
  std::vector<std::string> keys;
  for (int i = 0; i < count; ++i) {
    char k[16];
    // Employee 3, year 4, month 2 and day 2 digits make the 11 bytes of the index key. Employees
    // stay at 050 or below, which the last probe of the index test relies on.
    std::snprintf(k, sizeof k, "%03u%04u%02u%02u", 1 + rng() % 50, 2016 + rng() % 10, 1 + rng() % 12, 1 + rng() % 28);
    keys.emplace_back(k, 11);
  }
  return keys;
}

TEST_F(CompatTest, XBaseIndexWalksAndSeeksOurIndexes) {
  struct Case {
    const char* name;
    int keys;
    int min_depth, max_depth;
  } cases[] = {{"TWO.NDX", 300, 2, 2}, {"DEEP.NDX", 6000, 3, 4}};
  for (const Case& c : cases) {
    ASSERT_EQ(ndx_create(path(c.name), "EMP+WORKDATE", 11, 'C'), DbStatus::Ok);
    NdxHandle* h = nullptr;
    ASSERT_EQ(ndx_open(path(c.name), &h), DbStatus::Ok);
    const std::vector<std::string> keys = employee_date_keys(c.keys, 99);
    // Record numbers follow the order of insertion, so the walk also shows in which order equal
    // keys come out.
    for (std::size_t i = 0; i < keys.size(); ++i)
      ASSERT_EQ(ndx_add_key(h, keys[i].c_str(), static_cast<std::int32_t>(i + 1)), DbStatus::Ok);
    std::vector<std::string> walk;
    char key[16];
    std::int32_t recno = 0;
    ASSERT_EQ(ndx_rewind(h), DbStatus::Ok);
    // Ends on any status but Ok; the size check after it tells a walk that broke off from one that
    // reached the end.
    while (ndx_next(h, key, &recno) == DbStatus::Ok)
      walk.push_back(hex(std::string(key, 11)) + " " + std::to_string(recno));
    ASSERT_EQ(walk.size(), keys.size());
    // key_level counts from 0, so a tree with a single level has depth 1.
    const int depth = h->key_level + 1;
    EXPECT_GE(depth, c.min_depth) << c.name;
    EXPECT_LE(depth, c.max_depth) << c.name;

    // Seeks of keys present and absent, the last one past every key.
    std::vector<std::string> probes = employee_date_keys(150, 5);
    // The first 150 keys inserted are certain hits; the random ones before them come from another
    // seed and may fall between keys.
    probes.insert(probes.end(), keys.begin(), keys.begin() + 150);
    probes.push_back("999");
    // Fills the probe up to eleven nines, above any key in the index, so the seek has to end with
    // NoMoreKeys.
    probes.back().resize(11, '9');
    std::string input;
    std::vector<std::string> found;
    for (const std::string& p : probes) {
      input += hex(p) + "\n";
      const DbStatus st = ndx_seek(h, p.c_str(), &recno);
      if (st == DbStatus::NoMoreKeys) {
        found.push_back("none");
        continue;
      }
      // Greater means the exact key is absent and the seek stands on the next larger one. In both
      // cases ndx_current then gives the entry found, which is what the script's answer is
      // compared with.
      ASSERT_TRUE(st == DbStatus::Ok || st == DbStatus::Greater);
      ASSERT_EQ(ndx_current(h, key, &recno), DbStatus::Ok);
      found.push_back(hex(std::string(key, 11)) + " " + std::to_string(recno));
    }
    // Closed before the Perl script opens the same index file.
    ASSERT_EQ(ndx_close(h), DbStatus::Ok);
    {
      std::FILE* f = std::fopen(path("probes.txt").c_str(), "w");
      ASSERT_NE(f, nullptr);
      std::fputs(input.c_str(), f);
      std::fclose(f);
    }
    const std::string perl = "/usr/bin/perl " + scripts_ + "xbase_index.pl ";
    const std::vector<std::string> seeks = run(perl + "seek " + c.name + " < probes.txt");
    if (!skipped_.empty()) HD_PEER_MISSING(skipped_);
    EXPECT_EQ(seeks, found) << c.name;
    // XBase::Index expects record number 0 in interior entries and reports
    // ours a second time in trees of three or more levels, so only the
    // two-level walk is compared.
    if (depth == 2) {
      EXPECT_EQ(run(perl + "walk " + c.name), walk) << c.name;
    }
  }
}

TEST_F(CompatTest, TableWrittenByPython3DbfOpensReadsAndTakesAppends) {
  run("/usr/bin/python3 " + scripts_ + "dbf_write.py py.dbf");
  if (!skipped_.empty()) HD_PEER_MISSING(skipped_);
  const Bytes raw = read_bytes(path("py.dbf"));
  // Keeps the two-byte read at offset 8 within the file.
  ASSERT_GT(raw.size(), 12u);
  // The header length: 32 bytes, 32 for each of the eight fields and one for the 0x0D make 32 +
  // 256 + 1 = 289.
  EXPECT_EQ(get_u16(raw.data() + 8), 289);  // no 0x00 after the 0x0D
  DbfHandle* t = nullptr;
  DbtHandle* m = nullptr;
  ASSERT_EQ(dbf_open(path("py.dbf"), &t), DbStatus::Ok);
  ASSERT_EQ(dbt_open(path("py.dbt"), &m), DbStatus::Ok);
  EXPECT_EQ(t->field_count, 8);
  EXPECT_EQ(std::string(t->fields[7].name), "NOTES");
  EXPECT_EQ(t->fields[7].type, 'M');
  std::int32_t count = 0;
  ASSERT_EQ(dbf_record_count(t, &count), DbStatus::Ok);
  ASSERT_EQ(count, 3);
  // The third row fills its fields to their full width with no blanks between them, so a wrong
  // offset shows. Its note of 100 letters has to come back without a line break.
  struct Want {
    const char* text;  // the 25 bytes before the note reference
    std::string note;
  } want[] = {
      {"20260305  7 12  3  4  900", "first line\r\nsecond line \x82"},
      {"20260306  8  1  2  3  151", ""},
      {"1999123199920010010099990", std::string(100, 'x')},
  };
  static char text[kMemoTextMax];
  for (int n = 1; n <= 3; ++n) {
    char rec[40];
    // Starts at a value that is not expected, so the check for 0 also proves that dbf_read set the
    // flag.
    int deleted = -1;
    ASSERT_EQ(dbf_read(t, n, rec, &deleted), DbStatus::Ok);
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(std::string(rec, 25), want[n - 1].text) << n;
    // The note reference follows the 25 bytes of the other fields.
    ASSERT_EQ(dbt_read(m, rec + 25, text), DbStatus::Ok) << n;
    EXPECT_EQ(std::string(text), want[n - 1].note) << n;
  }
  char memo[10];
  ASSERT_EQ(dbt_write(m, "added by the engine\r\nline two", memo), DbStatus::Ok);
  // Blank-padded fields in the order of the table: date, 9, 4, 5, 6, then time " 300" and flag
  // "0", which run together as "3000".
  std::string rec = "20260307  9  4  5  6 3000";
  rec.append(memo, 10);
  // The table holds three records, so the new one is number 4, the next after the last.
  ASSERT_EQ(dbf_append(t, 4, rec.c_str()), DbStatus::Ok);
  ASSERT_EQ(dbf_close(t), DbStatus::Ok);
  ASSERT_EQ(dbt_close(m), DbStatus::Ok);

  // The engine reads its own append back, and so does dbfread.
  ASSERT_EQ(dbf_open(path("py.dbf"), &t), DbStatus::Ok);
  ASSERT_EQ(dbt_open(path("py.dbt"), &m), DbStatus::Ok);
  char back[40];
  int deleted = -1;
  ASSERT_EQ(dbf_read(t, 4, back, &deleted), DbStatus::Ok);
  ASSERT_EQ(dbt_read(m, back + 25, text), DbStatus::Ok);
  EXPECT_EQ(std::string(text), "added by the engine\r\nline two");
  ASSERT_EQ(dbf_close(t), DbStatus::Ok);
  ASSERT_EQ(dbt_close(m), DbStatus::Ok);
  const std::vector<std::string> dump = run("/usr/bin/python3 " + scripts_ + "dbfread_dump.py py.dbf");
  if (!skipped_.empty()) HD_PEER_MISSING(skipped_);
  // Four records and the closing line with the number of deleted ones.
  ASSERT_EQ(dump.size(), 5u);
  // The engine's "\r\n" shows up as 0x8D 0x0A here, because dbfread gives the stored bytes, while
  // dbt_read above turned them back.
  EXPECT_EQ(dump[3], "WORKDATE=2026-03-07|EMPNUM=9|CUSTCODE=4|PROJCODE=5|TASKCODE=6|WORKTIME=300|IOFLAG=0|NOTES=" +
                         hex("added by the engine\x8D\x0Aline two"));
  EXPECT_EQ(dump[4], "deleted 0");
}

}  // namespace
