// A report over 100,000 cards (50 people, 20 clients, 5 projects, 5 tasks;
// 30% of the cards in the date range) written to a disk file, run through
// the pipeline without a screen: the range walk and RPT1.NDX, the totals
// and RPT2.NDX, the walk to the page writer. Wall time per report is what
// counts (goal: under 0.3 s for levels employee and client). The phases
// are timed separately as counters (ms): scan, summary, output.
#include <benchmark/benchmark.h>

#include <chrono>

#include "reports/report_fixture_testing.h"
#include "reports/report_pipeline.h"

namespace {

constexpr int kCards = 100000;
constexpr int kPeople = 50;
constexpr int kDays = 1000;  // cards spread over 1000 days, 100 a day

ReportFixture& fixture() {
  static ReportFixture* f = [] {
    auto* fx = new ReportFixture;
    fx->set_up("reportbench");
    std::atexit([] { fixture().tear_down(); });
    for (int i = 3; i <= 20; ++i) ReportFixture::add_activity(kClientList, "Client " + std::to_string(i));
    for (int i = 2; i <= 5; ++i) {
      ReportFixture::add_activity(kProjectList, "Project " + std::to_string(i));
      ReportFixture::add_activity(kTaskList, "Task " + std::to_string(i));
    }
    for (int id = 10; id < 10 + kPeople - 2; ++id) ReportFixture::add_person(id, "Person " + std::to_string(id));
    for (int k = 0; k < kCards; ++k) {
      Timecard c;
      c.date = stored_date(add_days("240101", k % kDays));
      c.employee = k % kPeople < 2 ? (k % 2 ? 5 : 3) : 10 + k % kPeople - 2;
      c.client = 1 + k % 20;
      c.project = 1 + k % 5;
      c.task = 1 + (k / 5) % 5;
      c.minutes = 15 + k % 480;
      if (k % 10 == 0) {
        clear_note_lines();
        split_note_text("Note line one of card " + std::to_string(k) + "\fand a second line");
        (void)write_note_ref(c.memo);
      }
      (void)add_card(c.employee, c.date, c.client, c.project, c.task, c.minutes, c.memo);
    }
    (void)tc_reopen_database();
    return fx;
  }();
  return *f;
}

double ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

void run(benchmark::State& state, std::vector<int> levels, bool notes) {
  ReportFixture& fx = fixture();
  ReportCriteria c = fx.criteria(std::move(levels), kTimeHoursMinutes);
  // Days 0-299 of 1000: 30% of the cards.
  c.from_text = stored_to_display_date(stored_date("240101"));
  c.to_text = stored_to_display_date(stored_date(add_days("240101", 299)));
  c.show_notes = notes;
  c.show_percents = true;
  const std::string out = fx.dir + "/report.txt";
  double scan = 0, summary = 0, output = 0;
  std::int64_t kept = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    ReportWorkFiles files(c.work_dir);
    if (select_and_sort(c, files, {}, &kept) != ReportScan::Done) state.SkipWithError("scan failed");
    scan += ms_since(t0);
    auto t1 = std::chrono::steady_clock::now();
    if (!build_summary_index(c, files, {})) state.SkipWithError("summary failed");
    summary += ms_since(t1);
    auto t2 = std::chrono::steady_clock::now();
    FileDevice file;
    bool own = false;
    if (!file.open(out, &own)) state.SkipWithError("cannot open the report file");
    PageWriter writer(file);
    (void)walk_summary_index(c, files.summary_index, writer);
    files.remove();
    output += ms_since(t2);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["kept"] = static_cast<double>(kept);
  state.counters["scan_ms"] = scan / n;
  state.counters["summary_ms"] = summary / n;
  state.counters["output_ms"] = output / n;
}

void BM_ReportEmployeeClient(benchmark::State& state) { run(state, {kLevelEmployee, kLevelClient}, false); }
BENCHMARK(BM_ReportEmployeeClient)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_ReportFiveLevelsNotes(benchmark::State& state) {
  run(state, {kLevelDate, kLevelEmployee, kLevelClient, kLevelProject, kLevelTask}, true);
}
BENCHMARK(BM_ReportFiveLevelsNotes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The range walk and the record reads alone: every card fails the client
// selection, so no sort key is added and RPT2.NDX holds the grand total.
void BM_RangeWalkOnly(benchmark::State& state) {
  ReportFixture& fx = fixture();
  ReportCriteria c = fx.criteria({kLevelEmployee, kLevelClient});
  c.from_text = stored_to_display_date(stored_date("240101"));
  c.to_text = stored_to_display_date(stored_date(add_days("240101", 299)));
  c.selection.flags[kClientList].assign(c.selection.flags[kClientList].size(), 0);
  c.selection.all[kClientList] = false;
  c.selection.everything = false;
  for (auto _ : state) {
    ReportWorkFiles files(c.work_dir);
    if (select_and_sort(c, files, {}) != ReportScan::Done) state.SkipWithError("scan failed");
  }
}
BENCHMARK(BM_RangeWalkOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
