// The utilities over 100,000 cards of 50 people (one in twenty with a
// note): the rebuild of the four indexes alone, the whole pack (table,
// notes, four indexes, the replacement), the dump to a file in the
// Standard layout, the export of every card and its import into an empty
// database. Wall time per operation is what counts (goals: pack under
// 0.3 s, dump under 0.5 s, export and import under 0.5 s each).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>

#include "db/timecards/tc_rebuild.h"
#include "screen/console.h"
#include "timecards/view_fixture_testing.h"
#include "utilities/backup.h"
#include "utilities/disk_kind.h"
#include "utilities/dump.h"
#include "utilities/pack.h"
#include "utilities/transfer.h"

namespace {

constexpr int kCards = 100000;

ViewFixture& fixture() {
  static ViewFixture* f = [] {
    auto* fx = new ViewFixture;
    fx->set_up("utilbench");
    std::atexit([] { fixture().tear_down(); });
    for (int id = 9; id < 57; ++id) ViewFixture::add_person(id, "Person " + std::to_string(id));
    ViewFixture::open_database();
    for (int k = 0; k < kCards; ++k) {
      Timecard card;
      card.date = stored_date(add_days("800101", (k * 7919) % 12000));
      card.employee = 7 + k % 50;
      card.client = 1 + k % 3;
      card.project = 1 + k % 3;
      card.task = 1 + k % 3;
      card.minutes = k % 600;
      card.export_flag = 1;  // every export warns the same way
      card.recno = k + 1;
      if (k % 20 == 0) {
        clear_note_lines();
        set_note_line(0, "a note line of the card " + std::to_string(k));
        set_note_line(1, "and its second line");
        (void)write_note_ref(card.memo);
      }
      (void)dbf_append(g_tcdb.tc_table, card.recno, tc_record_text(card).c_str());
    }
    (void)tc_commit_save();
    (void)tc_rebuild_indexes(0xF);
    (void)tc_reopen_database();
    g_person.admin_rights = 1;
    return fx;
  }();
  return *f;
}

void BM_RebuildFourIndexes(benchmark::State& state) {
  fixture();
  for (auto _ : state) benchmark::DoNotOptimize(tc_rebuild_indexes(0xF));
}
BENCHMARK(BM_RebuildFourIndexes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_Pack(benchmark::State& state) {
  fixture();
  std::int32_t cards = 0;
  for (auto _ : state) {
    cards = pack_database(false).cards;
    state.PauseTiming();
    (void)tc_open_database();
    clear_screen();
    state.ResumeTiming();
  }
  state.counters["cards"] = cards;
}
BENCHMARK(BM_Pack)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// A restore of the whole database from a backup made once: every file
// copied beside its target and put in place.
void BM_Restore(benchmark::State& state) {
  ViewFixture& fx = fixture();
  const std::string bak = fx.dir + "/bak/";
  std::filesystem::create_directories(bak);
  auto answers = [&fx] {
    fx.term.keys.clear();
    fx.keys({'x'});
    for (int i = 0; i < 12; ++i) fx.keys({'Y'});
  };
  answers();
  if (backup_or_restore(kDiskBackup, bak) != 1) state.SkipWithError("backup failed");
  (void)tc_open_database();
  for (auto _ : state) {
    state.PauseTiming();
    answers();
    state.ResumeTiming();
    if (backup_or_restore(kDiskRestore, bak) != 1) state.SkipWithError("restore failed");
    state.PauseTiming();
    (void)tc_open_database();
    clear_screen();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Restore)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

struct FileSink : DumpSink {
  std::FILE* f = nullptr;
  std::string buffer;
  bool write(const std::string& text) override {
    buffer += text;
    if (buffer.size() > 65536) {
      std::fwrite(buffer.data(), 1, buffer.size(), f);
      buffer.clear();
    }
    return true;
  }
};

void BM_DumpStandardToFile(benchmark::State& state) {
  ViewFixture& fx = fixture();
  for (auto _ : state) {
    FileSink sink;
    sink.f = std::fopen(fx.path("DUMP.TXT").c_str(), "wb");
    (void)write_dump(kIndexDate, kDumpStandard, 0, sink);
    std::fwrite(sink.buffer.data(), 1, sink.buffer.size(), sink.f);
    std::fclose(sink.f);
  }
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(fx.path("DUMP.TXT")));
}
BENCHMARK(BM_DumpStandardToFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_ExportAll(benchmark::State& state) {
  ViewFixture& fx = fixture();
  for (auto _ : state) {
    TransferRequest r;
    r.kind = kDiskExport;
    r.file = fx.path("XFER.DAT");
    fx.keys({'Y', 'x'});
    benchmark::DoNotOptimize(export_or_archive(r));
    state.PauseTiming();
    clear_screen();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ExportAll)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_ImportIntoEmptyDatabase(benchmark::State& state) {
  ViewFixture& fx = fixture();
  const std::string home = g_settings.data_dir;
  {
    TransferRequest r;
    r.kind = kDiskExport;
    r.file = fx.path("XFER.DAT");
    fx.keys({'Y', 'x'});
    (void)export_or_archive(r);
  }
  long added = 0;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    (void)tc_close_database();
    g_settings.data_dir = fx.path("empty" + std::to_string(round++)) + "/";
    std::filesystem::create_directories(g_settings.data_dir);
    (void)ViewFixture::open_database();
    // A copy of the file each time, so every import reads an unstamped one.
    std::filesystem::copy_file(fx.path("XFER.DAT"), fx.path("IN.DAT"),
                               std::filesystem::copy_options::overwrite_existing);
    TransferRequest r;
    r.kind = kDiskImport;
    r.file = fx.path("IN.DAT");
    fx.keys({'x'});
    select_person_by_id(7);
    clear_screen();
    state.ResumeTiming();
    added = read_transfer_file(r);
  }
  state.counters["cards"] = static_cast<double>(added);
  (void)tc_close_database();
  g_settings.data_dir = home;
  (void)tc_open_database();
}
BENCHMARK(BM_ImportIntoEmptyDatabase)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
