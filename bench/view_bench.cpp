// The view window over 100,000 cards of one person: opening it (range,
// frame load at the end, drawing), End, Home, PgUp pressed 100 times from
// the end, and one F2 save of the entry form including the flush that puts
// the card on disk. CPU time per operation is what counts (the goal is
// under 20 ms per key and under 5 ms per save).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "timecards/view_fixture_testing.h"

namespace {

constexpr int kCards = 100000;

// What the entry form does when it ends after a save.
void end_form_commit() { (void)tc_commit_save(); }

// One database of kCards cards for person 7, built once for all runs.
ViewFixture& fixture() {
  static ViewFixture* f = [] {
    auto* fx = new ViewFixture;
    fx->set_up("viewbench");
    std::atexit([] { fixture().tear_down(); });
    ViewFixture::open_database();
    for (int k = 0; k < kCards; ++k)
      add_card(7, stored_date(add_days("800101", k / 8)), 1 + k % 3, 1 + k % 3, 1 + k % 3, k % 600);
    (void)tc_reopen_database();
    return fx;
  }();
  return *f;
}

void BM_OpenView(benchmark::State& state) {
  fixture();
  for (auto _ : state) {
    view_compute_range();
    view_end();
    draw_view_header();
    draw_viewport();
  }
  state.counters["loaded"] = g_stack.loaded;
}
BENCHMARK(BM_OpenView)->Unit(benchmark::kMillisecond);

// Opening the view as the main menu does it: after the commit point that
// closed and reopened the database (outside the timing), so the indexes
// start from what the reopen left in memory.
void BM_OpenViewAfterReopen(benchmark::State& state) {
  fixture();
  for (auto _ : state) {
    state.PauseTiming();
    (void)tc_reopen_database();
    state.ResumeTiming();
    view_compute_range();
    view_end();
    draw_view_header();
    draw_viewport();
  }
}
BENCHMARK(BM_OpenViewAfterReopen)->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_End(benchmark::State& state) {
  fixture();
  view_compute_range();
  for (auto _ : state) {
    state.PauseTiming();
    view_home();  // so that End has to load its frame
    state.ResumeTiming();
    view_end();
    draw_viewport();
  }
}
BENCHMARK(BM_End)->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_Home(benchmark::State& state) {
  fixture();
  view_compute_range();
  for (auto _ : state) {
    state.PauseTiming();
    view_end();
    state.ResumeTiming();
    view_home();
    draw_viewport();
  }
}
BENCHMARK(BM_Home)->Unit(benchmark::kMillisecond)->Iterations(30);

// 100 PgUp from the end: 1,500 cards back, a frame slide every 25 cards.
void BM_PgUp100(benchmark::State& state) {
  fixture();
  view_compute_range();
  for (auto _ : state) {
    state.PauseTiming();
    view_end();
    state.ResumeTiming();
    for (int i = 0; i < 100; ++i) {
      view_move(kKeyPgUp);
      draw_viewport();
    }
  }
}
BENCHMARK(BM_PgUp100)->Unit(benchmark::kMillisecond)->Iterations(5);

// The return to the view after Add: the commit that ends the form, the view
// re-finding the new card (range, ordinal, frame) and drawing. The F2 save
// itself is outside the timing (BM_SaveWithFlush).
void BM_ReturnAfterAdd(benchmark::State& state) {
  fixture();
  select_person_by_id(7);
  view_compute_range();
  view_end();
  for (auto _ : state) {
    state.PauseTiming();
    set_form_field(kFieldDate, "12/20/26 ");
    set_form_field(kFieldCust, "Acme", 1);
    set_form_field(kFieldProj, "Website", 1);
    set_form_field(kFieldTask, "Design", 1);
    set_form_field(kFieldTime, "  1:30 ");
    g_form.memo.clear();
    if (!save_timecard(0, nullptr)) state.SkipWithError("save failed");
    state.ResumeTiming();
    end_form_commit();
    relocate_card(tc_record_count(g_tcdb.tc_table));
    draw_viewport();
  }
}
BENCHMARK(BM_ReturnAfterAdd)->Unit(benchmark::kMillisecond)->Iterations(50);

// One F2 of the add form: note, record, four keys and the commit that puts
// them on the disk (journal and syncs). Median and worst of 100 saves.
void BM_SaveWithJournal(benchmark::State& state) {
  fixture();
  select_person_by_id(7);
  std::vector<double> times;
  for (auto _ : state) {
    set_form_field(kFieldDate, "12/20/26 ");
    set_form_field(kFieldCust, "Acme", 1);
    set_form_field(kFieldProj, "Website", 1);
    set_form_field(kFieldTask, "Design", 1);
    set_form_field(kFieldTime, "  1:30 ");
    g_form.memo.clear();
    const auto start = std::chrono::steady_clock::now();
    if (!save_timecard(0, nullptr)) state.SkipWithError("save failed");
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  if (!times.empty()) {
    state.counters["median_ms"] = times[times.size() / 2];
    state.counters["worst_ms"] = times.back();
  }
}
BENCHMARK(BM_SaveWithJournal)->Unit(benchmark::kMillisecond)->Iterations(100);

// One F2 of the add form: record, four keys, flush of every timecard file.
void BM_SaveWithFlush(benchmark::State& state) {
  fixture();
  select_person_by_id(7);
  set_form_field(kFieldDate, "12/20/26 ");
  set_form_field(kFieldCust, "Acme", 1);
  set_form_field(kFieldProj, "Website", 1);
  set_form_field(kFieldTask, "Design", 1);
  set_form_field(kFieldTime, "  1:30 ");
  g_form.memo.clear();
  for (auto _ : state) {
    if (!save_timecard(0, nullptr)) state.SkipWithError("save failed");
  }
}
BENCHMARK(BM_SaveWithFlush)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
