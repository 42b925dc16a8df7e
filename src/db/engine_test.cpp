/*
 * Checks that a failed disk call comes back as a status and leaves files that still open. A fixed
 * workload on one table, one memo file and two indexes runs over a fault layer, once without
 * faults to count the reads or writes, then once per counted call with that call failing. Each run
 * starts from newly created files and a fixed clock, so call n falls at the same point. After each
 * failing run the engine is reset and the files are read again without the layer.
 */
#include "db/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "db/db_testing.h"
#include "db/failing_files_testing.h"

namespace {

class FaultTest : public DbTest {
 protected:
  void SetUp() override { DbTest::SetUp(); }

  void fresh_files() {
    ASSERT_EQ(dbf_create(path("T.DBF"), 8, timecard_fields()), DbStatus::Ok);
    ASSERT_EQ(dbt_create(path("T.DBT")), DbStatus::Ok);
    // The key lengths follow the expressions: 3 characters of EMP and 8 of WORKDATE make 11, and 3
    // and 3 make 6 below. A failed ASSERT leaves only this helper, not its caller.
    ASSERT_EQ(ndx_create(path("D.NDX"), "EMP+WORKDATE", 11, 'C'), DbStatus::Ok);
    ASSERT_EQ(ndx_create(path("C.NDX"), "EMP+CUSTCODE", 6, 'C'), DbStatus::Ok);
  }

  // Runs a day's work on the four files and returns every status seen.
  std::vector<DbStatus> workload() {
    std::vector<DbStatus> seen;
    auto note = [&](DbStatus st) { seen.push_back(st); };
    DbfHandle* t = nullptr;
    DbtHandle* m = nullptr;
    NdxHandle* d = nullptr;
    NdxHandle* c = nullptr;
    note(dbf_open(path("T.DBF"), &t));
    note(dbt_open(path("T.DBT"), &m));
    note(ndx_open(path("D.NDX"), &d));
    note(ndx_open(path("C.NDX"), &c));
    if (!t || !m || !d || !c) return seen;
    for (int n = 1; n <= 90; ++n) {
      char rec[64];
      char memo[10];
      std::memset(memo, ' ', 10);
      if (n % 7 == 0) note(dbt_write(m, std::string(static_cast<std::size_t>(n * 9), 'n').c_str(), memo));
      // For n = 45 the text starts 20260118006005: 101 + 17 is the month and day, then come 45 %
      // 13 and 45 % 40. The D key is then 00620260118 and the C key 006005.
      std::snprintf(rec, sizeof rec, "2026%04d%03d%03d0010020060000", 101 + n % 28, n % 13, n % 40);
      // The memo field starts at offset 25, over the last two digits of the text and its
      // terminator, so rec is no longer a C string afterwards.
      std::memcpy(rec + 25, memo, 10);
      note(dbf_append(t, n, rec));
      note(ndx_add_key(d, std::string(rec + 8, 3).append(rec, 8).c_str(), n));
      note(ndx_add_key(c, std::string(rec + 8, 6).c_str(), n));
    }
    char rec[64];
    int deleted = 0;
    for (int n = 3; n <= 90; n += 11) {
      note(dbf_read(t, n, rec, &deleted));
      note(dbf_erase(t, n));
      note(ndx_delete_key(c, std::string(rec + 8, 6).c_str(), n));
    }
    note(dbf_append(t, 10, "20260101001001001001000010         "));
    for (int n = 1; n <= 91; n += 4) note(dbf_read(t, n, rec, &deleted));
    char key[16];
    std::int32_t recno = 0;
    note(ndx_rewind(d));
    DbStatus st;
    while ((st = ndx_next(d, key, &recno)) == DbStatus::Ok) {
    }
    note(st == DbStatus::NoMoreKeys ? DbStatus::Ok : st);
    note(dbf_close(t));
    note(dbt_close(m));
    note(ndx_close(d));
    note(ndx_close(c));
    return seen;
  }

  // With the faults gone, every file opens and reads to its end.
  void files_still_open(const std::string& what) {
    g_engine.files = nullptr;
    DbfHandle* t = nullptr;
    DbtHandle* m = nullptr;
    ASSERT_EQ(dbf_open(path("T.DBF"), &t), DbStatus::Ok) << what;
    ASSERT_EQ(dbt_open(path("T.DBT"), &m), DbStatus::Ok) << what;
    std::int32_t count = 0;
    ASSERT_EQ(dbf_record_count(t, &count), DbStatus::Ok);
    static char text[kMemoTextMax];
    for (std::int32_t n = 1; n <= count; ++n) {
      char rec[64];
      int deleted = 0;
      ASSERT_EQ(dbf_read(t, n, rec, &deleted), DbStatus::Ok) << what;
      (void)dbt_read(m, rec + 25, text);
    }
    for (const char* name : {"D.NDX", "C.NDX"}) {
      NdxHandle* x = nullptr;
      ASSERT_EQ(ndx_open(path(name), &x), DbStatus::Ok) << what << " " << name;
      char key[16];
      std::int32_t recno = 0;
      // The workload adds at most 90 keys to an index, so a walk that reaches 1000 steps is going
      // round in a damaged one.
      int steps = 0;
      while (ndx_next(x, key, &recno) == DbStatus::Ok) ASSERT_LT(++steps, 1000) << what;
      (void)ndx_close(x);
    }
    (void)dbf_close(t);
    (void)dbt_close(m);
  }

  FailingFiles faults_;
};

// Runs the workload once cleanly to count the calls, then once per call
// with that call failing: the first failure seen must be an allowed status,
// and the files must open and read afterwards.
TEST_F(FaultTest, EveryFailedReadOrWriteIsReportedAndTheFilesStillOpen) {
  struct Case {
    const char* what;
    bool writes;
    int cache;
  } cases[] = {{"write", true, kNdxCachePagesDefault},
               {"write, no page cache", true, 0},
               {"read", false, kNdxCachePagesDefault},
               {"read, no page cache", false, 0}};
  for (const Case& c : cases) {
    auto run = [&](int fail_at) {
      reset_engine();
      clock_fix_local(2026, 3, 5);
      fresh_files();
      // A new layer sets the counters to zero after the files are created, so call 1 is the first
      // one the workload makes.
      faults_ = FailingFiles{};
      (c.writes ? faults_.fail_write : faults_.fail_read) = fail_at;
      g_engine.files = &faults_;
      g_engine.ndx_cache_pages = c.cache;
      return workload();
    };
    // The layer increments its counter before comparing, so a fail_at of 0 matches no call, and
    // this run yields the total.
    for (DbStatus st : run(0)) ASSERT_EQ(st, DbStatus::Ok) << c.what;
    const int total = c.writes ? faults_.writes : faults_.reads;
    ASSERT_GT(total, 5) << c.what;
    for (int n = 1; n <= total; ++n) {
      const std::vector<DbStatus> seen = run(n);
      const std::string what = std::string(c.what) + " " + std::to_string(n) + " of " + std::to_string(total);
      // Only the first bad status is judged, since later ones may merely follow from it.
      auto first = std::find_if(seen.begin(), seen.end(), [](DbStatus st) { return st != DbStatus::Ok; });
      ASSERT_NE(first, seen.end()) << what << ": the failure was not reported";
      if (c.writes) {
        EXPECT_EQ(*first, DbStatus::WriteFailed) << what;
      } else {
        EXPECT_TRUE(*first == DbStatus::Fail || *first == DbStatus::WriteFailed)
            << what << " " << static_cast<int>(*first);
      }
      reset_engine();
      files_still_open(what);
    }
  }
}

}  // namespace
