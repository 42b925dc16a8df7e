// The timecard database with 100,000 cards: start-up open (and the commit
// point that closes and reopens everything), the per-save commit, and the
// walks by ordinal that the view window and the dump make, and the rebuild
// of the indexes when one is missing at start-up.
//
// The database is built once per run in a scratch folder: employee 7 owns
// every second card (50,000), employees 10-19 the rest; dates spread over
// ten years, every fifth card has a note.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "db/timecards/tc.h"
#include "platform/flags.h"
#include "platform/settings.h"

namespace {

constexpr int kCards = 100000;
std::string g_dir;

void quiet_hooks() {
  g_tcdb.hooks = TcHooks{};
  g_tcdb.hooks.ask_yes_no = [] { return int{'Y'}; };
}

Timecard make_card(int i) {
  Timecard card;
  char date[16];
  std::snprintf(date, sizeof date, "%04d%02d%02d", 2017 + i % 10, 1 + (i / 10) % 12, 1 + (i / 120) % 28);
  card.date = date;
  card.employee = i % 2 == 0 ? 7 : 10 + i % 10;
  card.client = 1 + i % 37;
  card.project = 1 + i % 23;
  card.task = 1 + i % 11;
  card.minutes = i % 600;
  return card;
}

// Appends card i with its note and keys; false on any failure.
bool add_card(int i) {
  Timecard card = make_card(i);
  card.recno = tc_record_count(g_tcdb.tc_table) + 1;
  if (i % 5 == 0) {
    char field[kMemoFieldWidth];
    std::string note = "Note of card " + std::to_string(i);
    if (dbt_write(g_tcdb.tc_notes, note.c_str(), field) != DbStatus::Ok) return false;
    card.memo.assign(field, kMemoFieldWidth);
  }
  std::string text = tc_record_text(card);
  if (dbf_append(g_tcdb.tc_table, card.recno, text.data()) != DbStatus::Ok) return false;
  return tc_add_keys(card, TcReport::Quiet) == DbStatus::Ok;
}

bool build_database() {
  char tmpl[] = "/tmp/tc-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return false;
  g_dir = tmpl;
  reset_engine();
  reset_tc_database();
  reset_flags();
  g_settings.data_dir = g_dir + "/";
  quiet_hooks();
  if (!tc_open_database()) return false;
  for (int i = 0; i < kCards; ++i)
    if (!add_card(i)) return false;
  return tc_close_database() == DbStatus::Ok;
}

// Start-up open of the whole database and the close at the program's end.
void BM_OpenDatabase(benchmark::State& state) {
  for (auto _ : state) {
    if (!tc_open_database()) state.SkipWithError("open failed");
    static_cast<void>(tc_close_database());
  }
}
BENCHMARK(BM_OpenDatabase)->Unit(benchmark::kMicrosecond);

// Every file closed and opened again with the start-up check (what the
// return from the view window once cost; the pack still does it).
void BM_ReopenDatabase(benchmark::State& state) {
  if (!tc_open_database()) state.SkipWithError("open failed");
  for (auto _ : state)
    if (!tc_reopen_database()) state.SkipWithError("reopen failed");
  static_cast<void>(tc_close_database());
}
BENCHMARK(BM_ReopenDatabase)->Unit(benchmark::kMicrosecond);

// The return from the view window to the main menu: one commit in place of
// whatever is left buffered (nothing, as every save committed itself).
void BM_ReturnFromView(benchmark::State& state) {
  if (!tc_open_database()) state.SkipWithError("open failed");
  for (auto _ : state)
    if (tc_commit_save() != DbStatus::Ok) state.SkipWithError("commit failed");
  static_cast<void>(tc_close_database());
}
BENCHMARK(BM_ReturnFromView)->Unit(benchmark::kMicrosecond);

// The start-up check: each index's key count from its page counts (the
// file read in large pieces into a fresh cache) against the table's count,
// with key length and expression. The indexes are opened afresh outside
// the timing, as at start-up.
void BM_StartUpCheck(benchmark::State& state) {
  if (!tc_open_database()) state.SkipWithError("open failed");
  for (auto _ : state) {
    state.PauseTiming();
    for (IndexSlot& slot : g_tcdb.index_slots) {
      static_cast<void>(ndx_close(slot.handle));
      if (ndx_open(g_dir + "/" + slot.file_name, &slot.handle) != DbStatus::Ok) state.SkipWithError("open failed");
    }
    state.ResumeTiming();
    const std::int32_t records = tc_record_count(g_tcdb.tc_table);
    for (const IndexSlot& slot : g_tcdb.index_slots) {
      std::int32_t keys = 0;
      if (ndx_key_count(slot.handle, &keys) != DbStatus::Ok || keys != records ||
          slot.handle->expression != slot.expression || slot.handle->key_length != slot.key_length)
        state.SkipWithError("indexes disagree");
    }
  }
  static_cast<void>(tc_close_database());
}
BENCHMARK(BM_StartUpCheck)->Unit(benchmark::kMillisecond);

// The view window's End for employee 7: the frame of ordinals 49,901-50,000.
void BM_LoadLastFrame(benchmark::State& state) {
  if (!tc_open_database()) state.SkipWithError("open failed");
  for (auto _ : state)
    if (tc_load_stack(g_tcdb.tc_table, tc_current_index(), kCards / 2 - 99, 100, 7) != 100)
      state.SkipWithError("short frame");
  static_cast<void>(tc_close_database());
}
BENCHMARK(BM_LoadLastFrame)->Unit(benchmark::kMillisecond);

// Finding the last record's position in the date index (relocating a card).
void BM_IndexOrdinalOfLastCard(benchmark::State& state) {
  if (!tc_open_database()) state.SkipWithError("open failed");
  for (auto _ : state) benchmark::DoNotOptimize(tc_index_ordinal(tc_current_index(), kCards));
  static_cast<void>(tc_close_database());
}
BENCHMARK(BM_IndexOrdinalOfLastCard)->Unit(benchmark::kMillisecond);

// Start-up after an index file was lost: the user answers Y and the four
// indexes are rebuilt from the table's 100,000 records.
void BM_RebuildMissingIndex(benchmark::State& state) {
  for (auto _ : state) {
    std::filesystem::remove(g_dir + "/HD_PROJ.NDX");
    if (!tc_open_database()) state.SkipWithError("open failed");
    static_cast<void>(tc_close_database());
  }
}
BENCHMARK(BM_RebuildMissingIndex)->Unit(benchmark::kMillisecond)->Iterations(3);

// One F2 save of a card with a note: note, record, four keys, then the
// commit that puts all of it on disk. Runs last: it adds cards.
void BM_SaveAndCommit(benchmark::State& state) {
  if (!tc_open_database()) state.SkipWithError("open failed");
  int i = kCards;
  for (auto _ : state) {
    if (!add_card(5 * i++)) state.SkipWithError("save failed");
    if (tc_commit_save() != DbStatus::Ok) state.SkipWithError("commit failed");
  }
  static_cast<void>(tc_close_database());
}
BENCHMARK(BM_SaveAndCommit)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!build_database()) {
    std::fprintf(stderr, "tc_bench: cannot build the database in %s\n", g_dir.c_str());
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(g_dir);
  return 0;
}
