// The range of a person's cards in an index (first and last ordinal and
// the count), which the Name command and the view window compute for the
// current person, and the whole start-up to the main menu. The database
// holds 100,000 cards: employee 3 owns 25,000, employee 7 50,000 and
// employee 12 25,000, written in mixed order, so employee 7's run starts at
// ordinal 25,001 and ends at 75,000.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "db/timecards/tc.h"
#include "db/timecards/tc_testing.h"
#include "platform/flags.h"
#include "platform/settings.h"
#include "platform/terminal.h"
#include "screen/memory_terminal_testing.h"
#include "screen/screen.h"
#include "shell/shell.h"
#include "timecards/person.h"
#include "timecards/tables.h"

namespace {

constexpr int kCards = 100000;
std::string g_dir;

int employee_of(int i) {
  switch (i % 4) {
    case 0: return 3;
    case 1:
    case 2: return 7;
    default: return 12;
  }
}

bool build_database() {
  char pattern[] = "/tmp/hd_person_bench_XXXXXX";
  if (!mkdtemp(pattern)) return false;
  g_dir = pattern;
  reset_engine();
  reset_tc_database();
  reset_flags();
  reset_settings();
  g_settings.data_dir = g_dir + "/";
  g_tcdb.hooks.ask_yes_no = [] { return int{'Y'}; };
  if (!tc_open_database()) return false;
  for (int i = 0; i < kCards; ++i) {
    char date[16];
    std::snprintf(date, sizeof date, "%04d%02d%02d", 2017 + i % 10, 1 + (i / 10) % 12, 1 + (i / 120) % 28);
    if (add_card(employee_of(i), date, 1 + i % 37, 1 + i % 23, 1 + i % 11, i % 600) == 0) return false;
  }
  // Commit and reopen, as the program does before the view window counts.
  if (tc_close_database() != DbStatus::Ok) return false;
  // The tables file of the installation: one client, project and task and
  // the three people, and the last person of the previous run.
  reset_tables();
  for (int list = 0; list < 3; ++list)
    if (append_list_entry(list, "  1First") < 0) return false;
  for (const char* person : {"  3Ann Archer", "  7Bob Baker", " 12Cy Cole"})
    if (append_list_entry(kEmployeeList, person) < 0) return false;
  g_settings.system_dir = g_dir + "/";
  if (!save_tables()) return false;
  g_person.id = 7;
  write_last_person();
  return tc_open_database();
}

bool ready() {
  static const bool built = build_database();
  return built;
}

void range_of(benchmark::State& state, int id, int index) {
  if (!ready()) {
    state.SkipWithError("database not built");
    return;
  }
  std::int32_t first = 0, last = 0, count = 0;
  for (auto _ : state) {
    count = person_card_range(id, first, last, g_tcdb.index_slots[static_cast<std::size_t>(index)].handle);
    benchmark::DoNotOptimize(count);
  }
  state.counters["count"] = count;
  state.counters["first"] = first;
  state.counters["last"] = last;
}

// The person with 50,000 cards, in the date index (11-byte keys) and in the
// client index (6-byte keys).
void BM_CardRange50000Date(benchmark::State& state) { range_of(state, 7, kIndexDate); }
void BM_CardRange50000Client(benchmark::State& state) { range_of(state, 7, kIndexClient); }
// The last person's 25,000 cards: the walk goes to the end of the index.
void BM_CardRangeLastPerson(benchmark::State& state) { range_of(state, 12, kIndexDate); }
// A person without cards: one seek, no walk.
void BM_CardRangeNoCards(benchmark::State& state) { range_of(state, 5, kIndexDate); }

// A terminal that answers Q once the main menu waits for a key (keys typed
// ahead of the title screen are dropped).
class MenuTerminal : public MemoryTerminal {
 public:
  bool wait_input(int timeout_ms) override {
    if (timeout_ms == 0) return false;
    if (keys.empty()) push('q');
    return true;
  }
};

// From the start-up (configuration, tables file, opening the database,
// the sign-on) to the main menu waiting for its first key. Passwords off:
// the last person is taken; passwords on: the person is picked in the
// list window (employee 7, Enter) and the password checked, and the Name
// command counts the person's 50,000 cards.
void start_to_menu(benchmark::State& state, bool passwords) {
  if (!ready()) {
    state.SkipWithError("database not built");
    return;
  }
  (void)tc_close_database();
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd) || chdir(g_dir.c_str()) != 0) {
    state.SkipWithError("no folder");
    return;
  }
  g_tables.passwords_on = passwords ? 1 : 0;
  if (!save_tables()) state.SkipWithError("tables not saved");
  MenuTerminal terminal;
  set_terminal(&terminal);
  for (auto _ : state) {
    reset_shell();
    reset_tables();
    reset_tc_database();
    if (passwords) terminal.push_keys({kKeyDown, kKeyEnter, kKeyEnter});
    start_up({});
    benchmark::DoNotOptimize(title_screen());
    state.PauseTiming();
    if (g_shell.close_database) g_shell.close_database();
    terminal.keys.clear();
    state.ResumeTiming();
  }
  set_terminal(nullptr);
  state.counters["person"] = g_person.id;
  if (chdir(cwd) != 0) state.SkipWithError("cannot go back");
  reset_settings();
  g_settings.data_dir = g_dir + "/";
  g_settings.system_dir = g_dir + "/";
  (void)tc_open_database();
}

void BM_StartUpToMainMenu(benchmark::State& state) { start_to_menu(state, false); }
void BM_StartUpToMainMenuWithPasswords(benchmark::State& state) { start_to_menu(state, true); }

BENCHMARK(BM_CardRange50000Date)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CardRange50000Client)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CardRangeLastPerson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CardRangeNoCards)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StartUpToMainMenu)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartUpToMainMenuWithPasswords)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!g_dir.empty()) {
    (void)tc_close_database();
    std::error_code ignored;
    std::filesystem::remove_all(g_dir, ignored);
  }
  return 0;
}
