// One operation of the full-screen program over a data folder made by
// tests/lib/hd_fixture.py, run once in this process: scripts/bench-scale
// runs it for folders of 10,000, 100,000 and 1,000,000 cards and reads the
// process's CPU time and peak memory, so that growth shows from one size
// to the next (the commands for scripts it times as they are).
//
//   scale_bench OP DIR      OP: startup | start-up-pack | view | f2 | keys | pack | export | import | import-into |
//   dump
//
// startup opens the timecard files as the program's start does (journal,
// the check of indexes against the table, notes) and closes them again;
// start-up-pack opens them as the program's own start does (the rebuild of
// indexes found missing or disagreeing, answered Y, then the quiet pack
// that follows a rebuild of missing ones) and closes them again;
// every other operation is timed after that start-up: view opens the view window at the end of person 7's cards; f2
// saves one new card from the entry form with its commit; pack packs the database; export writes every card to a
// transfer file in DIR; import reads that file (made first when missing) into an empty database in DIR/import/ and
// times the import alone; import-into reads DIR/MORE.DAT into DIR's own database; dump lists every card by date into a
// file; keys runs the view window on a script of keys and prints, for each kind of key, its mean CPU from the key's
// read to the next key's read (the command, its writes and commit, and the redraw), one "key NAME MS" line each. The
// operations that write change DIR: the script gives them a copy. Without arguments it says how to run it and ends with
// status 0, so that running every benchmark program passes over it.
#include <sys/resource.h>
#include <time.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "db/timecards/tc.h"
#include "timecards/person.h"
#include "timecards/view_fixture_testing.h"
#include "utilities/disk_kind.h"
#include "utilities/dump.h"
#include "utilities/pack.h"
#include "utilities/transfer.h"

namespace {

double cpu_ms() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  const long micros = (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000000L + ru.ru_utime.tv_usec + ru.ru_stime.tv_usec;
  return static_cast<double>(micros) / 1e3;
}

MemoryTerminal g_term;
double g_import_alone_ms = -1;  // CPU of the import itself, once it ran

// The process's CPU time in milliseconds, to the nanosecond clock: one key
// costs microseconds, below the resolution of getrusage.
double cpu_now_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The CPU of each kind of key in a run of the view window: the time from a
// key's read to the next read is charged to the key's name. Up and Down are
// told apart by whether they moved the frame (the stack's first loaded
// ordinal changed).
bool lit_erased() { return g_stack.slots[static_cast<std::size_t>(g_stack.lit)].erased; }

struct KeyTimes {
  struct Sum {
    double ms = 0;
    int n = 0;
  };
  std::map<std::string, Sum> sums;
  std::vector<std::string> order;                   // the names as first charged
  std::vector<std::pair<int, std::string>> script;  // key, name ("" not counted)
  std::size_t next = 0;                             // index of the key about to be read
  std::string pending;                              // name of the key read last
  std::int32_t toprec_then = 0;
  double then = 0;

  void add(int key, const std::string& name, int times = 1) {
    for (int i = 0; i < times; ++i) script.emplace_back(key, name);
  }
  // Charges the key read last; called at each read and once at the end.
  void charge(double now) {
    if (pending.empty()) return;
    std::string name = pending;
    if (name.starts_with("Up") || name.starts_with("Down")) {
      const std::size_t head = name.find(' ');
      name.insert(head == std::string::npos ? name.size() : head,
                  g_stack.toprec != toprec_then ? " at a frame edge" : " in the frame");
    }
    if (!sums.count(name)) order.push_back(name);
    Sum& s = sums[name];
    s.ms += now - then;
    ++s.n;
  }
  void on_key() {
    const double now = cpu_now_ms();
    charge(now);
    pending = next < script.size() ? script[next].second : std::string();
    // Erase on an erased card unerases it; Timer on the timed card stops it.
    if (pending == "Erase" && lit_erased()) pending = "Unerase";
    if (pending == "Timer start" && timer_running()) pending = "Timer stop";
    ++next;
    toprec_then = g_stack.toprec;
    g_term.pages.clear();  // the copies of the page at each read stay in one buffer
    then = cpu_now_ms();
  }
};

// The view window at the end of person 7's cards in DIR, driven by a script:
// Home and End, PgUp and PgDn, Up and Down over several frame edges, Name to
// person 8 and 9 and back, Erase and Unerase, the timer started and stopped,
// Change opening the entry form in its note window and F2 saving it.
bool run_keys() {
  KeyTimes t;
  for (int i = 0; i < 10; ++i) {
    t.add(kKeyHome, "Home");
    t.add(kKeyEnd, "End");
  }
  t.add(kKeyPgUp, "PgUp", 40);
  t.add(kKeyPgDn, "PgDn", 40);
  t.add(kKeyUp, "Up", 300);
  t.add(kKeyDown, "Down", 300);
  // Name picks person 8, then 7 again, then 9 (the last in every index),
  // then 7 again.
  const int names[] = {8, 7, 9, 7};
  int named = 0;
  g_person.hooks.list_window = [&](int, int) { return names[named++ % 4]; };
  for (int i = 0; i < 5; ++i) {
    t.add('N', "Name: another person");
    t.add('N', "Name: back to the first");
    t.add('N', "Name: the last person");
    t.add('N', "Name: back to the first");
  }
  t.add(kKeyUp, "");  // off the last card, which the folder has erased
  t.add('E', "Erase", 20);
  t.add('T', "Timer start", 20);
  for (int i = 0; i < 10; ++i) {
    t.add('C', "Change: the form, note window");
    t.add(kKeyF2, "F2 in the change form");
  }
  for (int i = 0; i < 5; ++i) {
    t.add('A', "Add: the form");
    t.add(kKeyEnter, "", 3);  // the first client, project and task
    for (char c : std::string("130")) t.add(c, "");
    t.add(kKeyF2, "F2 in the add form");
    t.add(kKeyEsc, "Esc: back at the new card");
  }
  for (int i = 0; i < 10; ++i) {
    t.add('J', "");
    for (char c : std::string(i % 2 ? "06/15/25" : "03/01/26")) t.add(c, "");
    t.add(kKeyEnter, "Jump: Enter on the date");
  }
  // The same movement in the client index.
  t.add('S', "");
  t.add(kKeyRight, "");
  t.add(kKeyEnter, "Sort by client");
  for (int i = 0; i < 10; ++i) {
    t.add(kKeyHome, "Home (client)");
    t.add(kKeyEnd, "End (client)");
  }
  t.add(kKeyPgUp, "PgUp (client)", 40);
  t.add(kKeyPgDn, "PgDn (client)", 40);
  t.add(kKeyUp, "Up (client)", 300);
  t.add(kKeyDown, "Down (client)", 300);
  for (int i = 0; i < 5; ++i) {
    t.add('A', "");
    t.add(kKeyEnter, "", 3);
    for (char c : std::string("130")) t.add(c, "");
    t.add(kKeyF2, "");
    t.add(kKeyEsc, "Esc: back at the new card (client)");
  }
  t.add(kKeyEsc, "");
  for (const auto& [key, name] : t.script) g_term.push(key);
  g_term.on_key = [&](int) { t.on_key(); };
  const int last = view_window(1);
  t.charge(cpu_now_ms());
  g_term.on_key = nullptr;
  for (const std::string& name : t.order) {
    const KeyTimes::Sum& s = t.sums[name];
    std::printf("key %s\t%.4f\n", name.c_str(), s.ms / s.n);
  }
  return last == kKeyEsc && g_stack.loaded > 0;
}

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

// The program's state over the folder: its tables file loaded, person 7
// current, the administrator's rights, every question answered Y.
bool set_up(const std::string& dir) {
  reset_scratch_state(g_term, dir);
  reset_card_screens();
  if (load_tables() != TablesStatus::Ok) return false;
  make_category_prompts();
  select_person_by_id(7);
  g_person.admin_rights = 1;
  g_tcdb.hooks.ask_yes_no = [] { return int{'Y'}; };
  return true;
}

// Runs op on the open database (startup opens and closes it itself);
// false when it failed.
bool run(const std::string& op, const std::string& dir) {
  if (op == "startup") return tc_open_database() && tc_close_database() == DbStatus::Ok;
  if (op == "start-up-pack") return open_database_at_start_up() && tc_close_database() == DbStatus::Ok;
  if (op == "view") {
    view_compute_range();
    view_end();
    draw_view_header();
    draw_viewport();
    return g_stack.loaded > 0;
  }
  if (op == "f2") {
    set_form_field(kFieldDate, "12/20/26 ");
    set_form_field(kFieldCust, "Acme", 1);
    set_form_field(kFieldProj, "Website", 1);
    set_form_field(kFieldTask, "Design", 1);
    set_form_field(kFieldTime, "  1:30 ");
    g_form.memo.clear();
    return save_timecard(0, nullptr) && tc_commit_save() == DbStatus::Ok;
  }
  if (op == "keys") return run_keys();
  if (op == "pack") return pack_database(false).cards > 0;
  if (op == "export" || op == "import") {
    TransferRequest r;
    r.kind = kDiskExport;
    r.file = dir + "/XFER.DAT";
    g_term.push_keys({'Y', 'x'});
    if (op == "export") return export_or_archive(r) != 0;
    if (!std::filesystem::exists(r.file) && export_or_archive(r) == 0) return false;
    if (tc_close_database() != DbStatus::Ok) return false;
    g_settings.data_dir = dir + "/import/";
    std::filesystem::remove_all(g_settings.data_dir);
    std::filesystem::create_directories(g_settings.data_dir);
    if (!tc_open_database()) return false;
    r.kind = kDiskImport;
    g_term.push_keys({'x'});
    const double start = cpu_ms();
    const long added = read_transfer_file(r);
    g_import_alone_ms = cpu_ms() - start;
    std::fprintf(stderr, "import alone: %.1f ms CPU\n", g_import_alone_ms);
    return added > 0;
  }
  if (op == "import-into") {
    // An import into a database that already holds cards: DIR/MORE.DAT
    // read into DIR's own database, a commit per batch.
    TransferRequest r;
    r.kind = kDiskImport;
    r.file = dir + "/MORE.DAT";
    g_term.push_keys({'x'});
    return read_transfer_file(r) > 0;
  }
  if (op == "dump") {
    FileSink sink;
    sink.f = std::fopen((dir + "/DUMP.TXT").c_str(), "wb");
    if (!sink.f) return false;
    (void)write_dump(kIndexDate, kDumpStandard, 0, sink);
    std::fwrite(sink.buffer.data(), 1, sink.buffer.size(), sink.f);
    return std::fclose(sink.f) == 0;
  }
  std::fprintf(stderr, "scale_bench: unknown operation %s\n", op.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::printf("scale_bench: run through scripts/bench-scale (scale_bench OP DIR)\n");
    return 0;
  }
  const std::string dir = argv[2];
  if (!set_up(dir)) {
    std::fprintf(stderr, "scale_bench: cannot read the tables file in %s\n", dir.c_str());
    return 1;
  }
  // Every operation but the start-up itself is timed after the start-up.
  const std::string op = argv[1];
  if (op != "startup" && op != "start-up-pack" && !tc_open_database()) {
    std::fprintf(stderr, "scale_bench: cannot open the timecard files in %s\n", dir.c_str());
    return 1;
  }
  const double start = cpu_ms();
  const bool ok = run(op, dir);
  // The import's own figure leaves out the export that made its file.
  const double used = g_import_alone_ms >= 0 ? g_import_alone_ms : cpu_ms() - start;
  if (g_tcdb.tc_table) (void)tc_close_database();
  std::printf("%s %.1f\n", argv[1], used);
  return ok ? 0 : 1;
}
