// Code sorting and renumbering over 100,000 cards (goal: under 0.5 s for a
// whole run), and its parts: reading every record, rewriting the changed
// ones with the commit, rebuilding the three code indexes, saving the
// tables file.
//
// Before each run the list texts are relabelled so that the sort reverses
// every list: nearly every card then changes all three codes (the worst
// case). 37 clients, 23 projects, 11 tasks; ten employees.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "db/timecards/tc_rebuild.h"
#include "screen/console.h"
#include "setup/renumber.h"
#include "timecards/view_fixture_testing.h"

namespace {

constexpr int kCards = 100000;
constexpr int kListSizes[3] = {37, 23, 11};

ViewFixture& fixture() {
  static ViewFixture* f = [] {
    auto* fx = new ViewFixture;
    fx->set_up("renumberbench");
    std::atexit([] { fixture().tear_down(); });
    for (int list = 0; list < 3; ++list) {
      clear_list(list);
      for (int i = 0; i < kListSizes[list]; ++i) ViewFixture::add_activity(list, "x");
    }
    ViewFixture::open_database();
    for (int k = 0; k < kCards; ++k)
      add_card(10 + k % 10, stored_date(add_days("200101", k / 40)), 1 + k % 37, 1 + k % 23, 1 + k % 11, k % 600);
    (void)tc_reopen_database();
    return fx;
  }();
  return *f;
}

// Texts that sort in the reverse of the list's present order.
void reverse_labels() {
  for (int list = 0; list < 3; ++list) {
    CodeList& l = g_tables.lists[static_cast<std::size_t>(list)];
    const int n = list_count(list);
    for (int i = 0; i < n; ++i)
      l.entries[static_cast<std::size_t>(i)] =
          l.entries[static_cast<std::size_t>(i)].substr(0, 3) + format_text("Item %03d", n - i);
  }
}

void BM_RenumberCodes(benchmark::State& state) {
  fixture();
  for (auto _ : state) {
    state.PauseTiming();
    reverse_labels();
    fixture().term.push('x');
    state.ResumeTiming();
    if (renumber_codes() != 1) state.SkipWithError("renumbering failed");
  }
}
BENCHMARK(BM_RenumberCodes)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ReadEveryRecord(benchmark::State& state) {
  fixture();
  char text[kTcRecordText + 1];
  for (auto _ : state) {
    for (std::int32_t r = 1; r <= kCards; ++r) {
      int deleted = 0;
      if (dbf_read(g_tcdb.tc_table, r, text, &deleted) != DbStatus::Ok) state.SkipWithError("read failed");
    }
  }
}
BENCHMARK(BM_ReadEveryRecord)->Unit(benchmark::kMillisecond)->Iterations(5);

// Every record rewritten in place (same text) and committed.
void BM_RewriteEveryRecordAndCommit(benchmark::State& state) {
  fixture();
  char text[kTcRecordText + 1];
  for (auto _ : state) {
    for (std::int32_t r = 1; r <= kCards; ++r) {
      int deleted = 0;
      if (dbf_read(g_tcdb.tc_table, r, text, &deleted) != DbStatus::Ok ||
          dbf_update(g_tcdb.tc_table, r, text) != DbStatus::Ok)
        state.SkipWithError("rewrite failed");
    }
    if (tc_commit_save() != DbStatus::Ok) state.SkipWithError("commit failed");
  }
}
BENCHMARK(BM_RewriteEveryRecordAndCommit)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_RebuildCodeIndexes(benchmark::State& state) {
  fixture();
  for (auto _ : state)
    if (tc_rebuild_indexes(0xE) != DbStatus::Ok) state.SkipWithError("rebuild failed");
}
BENCHMARK(BM_RebuildCodeIndexes)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_RebuildOneCodeIndex(benchmark::State& state) {
  fixture();
  for (auto _ : state)
    if (tc_rebuild_indexes(0x2) != DbStatus::Ok) state.SkipWithError("rebuild failed");
}
BENCHMARK(BM_RebuildOneCodeIndex)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SaveTables(benchmark::State& state) {
  fixture();
  for (auto _ : state)
    if (save_tables() != 1) state.SkipWithError("save failed");
}
BENCHMARK(BM_SaveTables)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
