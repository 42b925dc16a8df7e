// The office server over a server of the benchmark's own (started with
// its durable defaults): a push of 100,000 cards (one in twenty with a
// note), a pull of 1,000,000 cards of ten installations into a folder, and
// a report by client over that folder. Wall time per operation is what
// counts (goals: push under 1 s, pull under 5 s).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>

#include "commands/command_support.h"
#include "db/timecards/tc_rebuild.h"
#include "server/pg_testing.h"
#include "server/server.h"
#include "timecards/view_fixture_testing.h"

namespace {

constexpr int kCards = 100000;
constexpr int kInstallations = 10;

// One server and one data folder shared by the three benchmarks. ini is the configuration of an
// installation that pushes, office_ini that of the office that pulls, and ready turns true only
// after every setup push has succeeded.
struct Office {
  PgTestServer server;
  ViewFixture home;
  std::string ini, office_ini, pulled;
  bool ready = false;
};

void write_text(const std::string& path, const std::string& text) {
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
}

// Runs one command in this process as if it had just started: the resets drop the state an earlier
// command left in the globals. args must hold at least the command name, since --config goes in
// right after it.
int run(std::vector<std::string> args, const std::string& config) {
  args.insert(args.begin() + 1, {"--config", config});
  CommandIo io;
  reset_engine();
  reset_tc_database();
  reset_tables();
  reset_settings();
  reset_paths();
  reset_commands();
  const int status = run_command(args, io);
  if (status != 0) std::fprintf(stderr, "%s", io.err.c_str());
  return status;
}

// Builds the fixture on the first call and returns the same one afterwards. A failed step returns
// early with ready still false, and the callers then skip. The object is never deleted, so the
// exit handler can still reach it.
Office& office() {
  static Office* o = [] {
    auto* of = new Office;
    std::atexit([] {
      office().home.tear_down();
      office().server.stop();
    });
    std::string why;
    bool missing = false;
    if (!of->server.start(&why, &missing, true) || !of->server.sql("postgres", "CREATE DATABASE office")) {
      std::fprintf(stderr, "no server: %s\n", why.c_str());
      return of;
    }
    ViewFixture& fx = of->home;
    fx.set_up("serverbench");
    // The cards below use employees 7 to 56; this loop adds 9 to 56.
    for (int id = 9; id < 57; ++id) ViewFixture::add_person(id, "Person " + std::to_string(id));
    ViewFixture::open_database();
    for (int k = 0; k < kCards; ++k) {
      Timecard card;
      // 7919 and 12000 share no factor, so 12,000 cards in a row fall on 12,000 different days in
      // scattered order: offsets 0, 7919, 3838 for k = 0, 1, 2.
      card.date = stored_date(add_days("800101", (k * 7919) % 12000));
      card.employee = 7 + k % 50;
      card.client = 1 + k % 3;
      card.project = 1 + k % 3;
      card.task = 1 + k % 3;
      card.minutes = k % 600;
      card.recno = k + 1;
      if (k % 20 == 0) {
        // The note lines are shared state, so they are cleared for each card. The reference must
        // be in card.memo before the record text is made from it.
        clear_note_lines();
        set_note_line(0, "a note line of the card " + std::to_string(k));
        set_note_line(1, "and its second line");
        (void)write_note_ref(card.memo);
      }
      (void)dbf_append(g_tcdb.tc_table, card.recno, tc_record_text(card).c_str());
    }
    (void)tc_commit_save();
    (void)tc_rebuild_indexes(0xF);
    (void)tc_close_database();
    (void)save_tables();
    const std::string conninfo = of->server.conninfo("office");
    of->ini = fx.dir + "/HOURDESK.INI";
    of->office_ini = fx.dir + "/office.ini";
    of->pulled = fx.dir + "/pulled";
    write_text(of->office_ini, "SERVER=" + conninfo + "\r\n");
    // Ten installations of the same cards, each under its own identity.
    for (int i = 0; i < kInstallations; ++i) {
      char uid[40];
      // 36 characters, the line feed and the closing zero take 38 of the 40 bytes.
      std::snprintf(uid, sizeof uid, "00000000-0000-4000-8000-%012d\n", i + 1);
      std::filesystem::remove(fx.dir + "/HOURDESK.UID");
      write_text(fx.dir + "/HOURDESK.UID", uid);
      // The last pass leaves installation 10's identity and settings in place, so the timed pushes
      // repeat a push the server has already taken.
      write_text(of->ini, "DATA=" + fx.dir + "/\r\nSYSTEM=" + fx.dir + "/\r\nSERVER=" + conninfo +
                              "\r\nINSTALLATION=office " + std::to_string(i + 1) + "\r\n");
      if (run({"push"}, of->ini) != 0) return of;
    }
    of->ready = true;
    return of;
  }();
  return *o;
}

void BM_Push100000Cards(benchmark::State& state) {
  Office& o = office();
  if (!o.ready) return state.SkipWithError("no server");
  for (auto _ : state)
    if (run({"push"}, o.ini) != 0) state.SkipWithError("push failed");
}
// Real time, because the server's share of the work runs outside this process and its CPU time
// would not show.
BENCHMARK(BM_Push100000Cards)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_Pull1000000CardsOfTenInstallations(benchmark::State& state) {
  Office& o = office();
  if (!o.ready) return state.SkipWithError("no server");
  for (auto _ : state)
    if (run({"pull", o.pulled}, o.office_ini) != 0) state.SkipWithError("pull failed");
}
BENCHMARK(BM_Pull1000000CardsOfTenInstallations)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ReportByClientOverThePulledFolder(benchmark::State& state) {
  Office& o = office();
  if (!o.ready) return state.SkipWithError("no server");
  // When a filter leaves out the pull benchmark, the folder is pulled here once, before timing
  // starts.
  if (!std::filesystem::exists(o.pulled) && run({"pull", o.pulled}, o.office_ini) != 0)
    return state.SkipWithError("pull failed");
  for (auto _ : state)
    if (run({"report", "--by", "client", "--format", "csv", "--people", "all"}, o.pulled + "/HOURDESK.INI") != 0)
      state.SkipWithError("report failed");
}
BENCHMARK(BM_ReportByClientOverThePulledFolder)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
