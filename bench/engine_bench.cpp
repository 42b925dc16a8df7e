// Engine benchmarks on the timecard schema: 100,000 cards of 50 employees,
// 200 clients, 100 projects and 100 tasks over ten years, entered day by
// day in random employee order.
//   B1 append and close; C_Baseline the same 512-byte buffered appends by
//      plain stdio, in the same run
//   B2 B1 while adding the four index keys, closing all five files
//   B3 walk the date index and read each card
//   B4 10,000 seeks of employee + year-month prefixes
//   B5 delete 10,000 date keys and close
// Counters: file calls (one pread or pwrite each) and pages moved, per run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "db/engine.h"
#include "db/journal.h"
#include "timecard_workload.h"

namespace {

using workload::Card;
using workload::cards;
using workload::kCards;
using workload::kIndexExprs;
using workload::kIndexNames;
using workload::timecard_fields;

// Counts the engine's file calls on top of the POSIX layer.
struct CountingFiles final : FileLayer {
  std::int64_t reads = 0, writes = 0, read_bytes = 0, written_bytes = 0;
  int open_rw(const char* path) override { return posix_files().open_rw(path); }
  int create(const char* path) override { return posix_files().create(path); }
  long read_at(int fd, std::int64_t offset, void* buf, std::size_t n) override {
    ++reads;
    long got = posix_files().read_at(fd, offset, buf, n);
    read_bytes += got > 0 ? got : 0;
    return got;
  }
  long write_at(int fd, std::int64_t offset, const void* buf, std::size_t n) override {
    ++writes;
    written_bytes += static_cast<std::int64_t>(n);
    return posix_files().write_at(fd, offset, buf, n);
  }
  std::int64_t size(int fd) override { return posix_files().size(fd); }
  int close(int fd) override { return posix_files().close(fd); }
};
CountingFiles g_counting;

std::string work_dir() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/hd_bench_XXXXXX";
    return std::string(mkdtemp(tmpl));
  }();
  return dir;
}
std::string in_dir(const std::string& name) { return work_dir() + "/" + name; }

void start_counting(benchmark::State& state) {
  (void)state;
  reset_engine();
  g_counting = CountingFiles{};
  g_engine.files = &g_counting;
}

void report(benchmark::State& state, int ops) {
  const double runs = static_cast<double>(state.iterations());
  state.counters["file_calls"] = static_cast<double>(g_counting.reads + g_counting.writes) / runs;
  state.counters["calls_per_op"] = static_cast<double>(g_counting.reads + g_counting.writes) / runs / ops;
  state.counters["pages_read"] = static_cast<double>(g_counting.read_bytes) / 512 / runs;
  state.counters["pages_written"] = static_cast<double>(g_counting.written_bytes) / 512 / runs;
}

bool check(benchmark::State& state, DbStatus st, const char* what) {
  if (st == DbStatus::Ok) return true;
  state.SkipWithError((std::string(what) + " failed, code " + std::to_string(g_engine.db_error)).c_str());
  return false;
}

// Writes the table (and with indexes the four index files); returns false
// after reporting a failure. With commit_every > 0 the five files are
// tracked by the rollback journal and committed (journal, syncs) after
// that many cards and at the end, as the batch writers do.
bool build_database(benchmark::State& state, const std::string& prefix, bool indexes, int commit_every = 0) {
  const std::vector<Card>& all = cards();
  const std::string table = in_dir(prefix + "HOURDESK.DAT");
  if (!check(state, dbf_create(table, 8, timecard_fields()), "create")) return false;
  DbfHandle* t = nullptr;
  if (!check(state, dbf_open(table, &t), "open")) return false;
  NdxHandle* x[4] = {};
  if (indexes) {
    for (int i = 0; i < 4; ++i) {
      const std::string name = in_dir(prefix + kIndexNames[i]);
      if (!check(state, ndx_create(name, kIndexExprs[i], i == 0 ? 11 : 6, 'C'), "index create")) return false;
      if (!check(state, ndx_open(name, &x[i]), "index open")) return false;
    }
  }
  auto commit = [&] {
    if (commit_every <= 0) return true;
    if (!check(state, dbf_flush(t), "flush")) return false;
    for (NdxHandle* h : x)
      if (h && !check(state, ndx_flush(h), "index flush")) return false;
    return check(state, jnl_commit(), "commit");
  };
  if (commit_every > 0) {
    jnl_begin(in_dir(prefix + "HOURDESK.JNL"));
    jnl_track(t->fd, table);
    for (int i = 0; i < 4; ++i)
      if (x[i]) jnl_track(x[i]->fd, in_dir(prefix + kIndexNames[i]));
  }
  for (int n = 0; n < kCards; ++n) {
    const Card& c = all[static_cast<std::size_t>(n)];
    if (dbf_append(t, n + 1, c.text) != DbStatus::Ok) return check(state, DbStatus::Fail, "append");
    if (indexes &&
        (ndx_add_key(x[0], c.date_key, n + 1) != DbStatus::Ok || ndx_add_key(x[1], c.cust_key, n + 1) != DbStatus::Ok ||
         ndx_add_key(x[2], c.proj_key, n + 1) != DbStatus::Ok || ndx_add_key(x[3], c.task_key, n + 1) != DbStatus::Ok))
      return check(state, DbStatus::Fail, "add key");
    if (commit_every > 0 && (n + 1) % commit_every == 0 && !commit()) return false;
  }
  if (!commit()) return false;
  jnl_end();
  if (!check(state, dbf_close(t), "close")) return false;
  for (NdxHandle* h : x)
    if (h && !check(state, ndx_close(h), "index close")) return false;
  return true;
}

// The same appends as B1 by plain stdio with a 512-byte buffer.
void BM_C_Baseline(benchmark::State& state) {
  const std::vector<Card>& all = cards();
  std::vector<unsigned char> header(291, 0);
  for (auto _ : state) {
    FILE* f = std::fopen(in_dir("BASE.DAT").c_str(), "wb");
    static char buf[512];
    std::setvbuf(f, buf, _IOFBF, sizeof buf);
    std::fwrite(header.data(), 1, 290, f);
    for (const Card& c : all) {
      std::fputc(' ', f);
      std::fwrite(c.text, 1, 35, f);
    }
    std::fputc(0x1A, f);
    std::fclose(f);
  }
}
BENCHMARK(BM_C_Baseline)->Unit(benchmark::kMillisecond)->MinTime(0.5);

void BM_B1_Append(benchmark::State& state) {
  cards();
  start_counting(state);
  for (auto _ : state)
    if (!build_database(state, "B1_", false)) break;
  report(state, kCards);
  reset_engine();
}
BENCHMARK(BM_B1_Append)->Unit(benchmark::kMillisecond)->MinTime(0.5);

// Argument: pages each index may cache (0: the path only).
void BM_B2_AppendWithKeys(benchmark::State& state) {
  cards();
  start_counting(state);
  for (auto _ : state) {
    g_engine.ndx_cache_pages = static_cast<int>(state.range(0));
    if (!build_database(state, "B2_", true)) break;
  }
  report(state, kCards);
  reset_engine();
}
BENCHMARK(BM_B2_AppendWithKeys)->Arg(kNdxCachePagesDefault)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);

// B2 through the rollback journal, one commit (journal, writes, syncs) per
// batch of the argument's cards, as the batch writers commit.
void BM_B2_Journal(benchmark::State& state) {
  cards();
  start_counting(state);
  for (auto _ : state)
    if (!build_database(state, "B2J_", true, static_cast<int>(state.range(0)))) break;
  report(state, kCards);
  reset_engine();
}
BENCHMARK(BM_B2_Journal)->Arg(5000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The database B3-B5 read: built once, outside the timing.
bool ensure_database(benchmark::State& state) {
  static bool built = false;
  if (built) return true;
  reset_engine();
  built = build_database(state, "", true);
  reset_engine();
  return built;
}

void BM_B3_WalkDateIndexReadingCards(benchmark::State& state) {
  if (!ensure_database(state)) return;
  start_counting(state);
  std::int64_t seen = 0;
  for (auto _ : state) {
    DbfHandle* t = nullptr;
    NdxHandle* x = nullptr;
    if (!check(state, dbf_open(in_dir("HOURDESK.DAT"), &t), "open") ||
        !check(state, ndx_open(in_dir(kIndexNames[0]), &x), "index open"))
      break;
    char key[16], text[40];
    std::int32_t recno = 0;
    int deleted = 0;
    while (ndx_next(x, key, &recno) == DbStatus::Ok) {
      if (dbf_read(t, recno, text, &deleted) != DbStatus::Ok) break;
      ++seen;
    }
    benchmark::DoNotOptimize(text);
    (void)dbf_close(t);
    (void)ndx_close(x);
  }
  if (seen != kCards * state.iterations()) state.SkipWithError("the walk missed cards");
  report(state, kCards);
  reset_engine();
}
BENCHMARK(BM_B3_WalkDateIndexReadingCards)->Unit(benchmark::kMillisecond)->MinTime(0.5);

void BM_B4_PrefixSeeks(benchmark::State& state) {
  if (!ensure_database(state)) return;
  const std::vector<std::string>& prefixes = workload::seek_prefixes();
  start_counting(state);
  std::int64_t found = 0;
  for (auto _ : state) {
    NdxHandle* x = nullptr;
    if (!check(state, ndx_open(in_dir(kIndexNames[0]), &x), "index open")) break;
    char key[16];
    std::int32_t recno = 0;
    for (const std::string& p : prefixes) {
      DbStatus st = ndx_seek(x, p.c_str(), &recno);
      if (st == DbStatus::Greater && ndx_current(x, key, &recno) == DbStatus::Ok && std::memcmp(key, p.data(), 9) == 0)
        ++found;
    }
    (void)ndx_close(x);
  }
  benchmark::DoNotOptimize(found);
  report(state, 10000);
  reset_engine();
}
BENCHMARK(BM_B4_PrefixSeeks)->Unit(benchmark::kMillisecond)->MinTime(0.5);

void BM_B5_DeleteKeys(benchmark::State& state) {
  if (!ensure_database(state)) return;
  const std::vector<Card>& all = cards();
  const std::vector<int>& victims = workload::delete_victims();
  start_counting(state);
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::copy_file(in_dir(kIndexNames[0]), in_dir("B5.NDX"),
                               std::filesystem::copy_options::overwrite_existing);
    state.ResumeTiming();
    NdxHandle* x = nullptr;
    if (!check(state, ndx_open(in_dir("B5.NDX"), &x), "index open")) break;
    for (int v : victims)
      if (ndx_delete_key(x, all[static_cast<std::size_t>(v)].date_key, v + 1) != DbStatus::Ok) {
        check(state, DbStatus::Fail, "delete");
        break;
      }
    if (!check(state, ndx_close(x), "index close")) break;
  }
  report(state, 10000);
  reset_engine();
}
BENCHMARK(BM_B5_DeleteKeys)->Unit(benchmark::kMillisecond)->MinTime(0.5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(work_dir());
  return 0;
}
