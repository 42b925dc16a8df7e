// One operation of the full-screen program over a data folder made by
// tests/lib/hd_fixture.py, run once in this process: scripts/bench-scale
// runs it for folders of 10,000, 100,000 and 1,000,000 cards and reads the
// process's CPU time and peak memory, so that growth shows from one size
// to the next (the commands for scripts it times as they are).
//
//   scale_bench OP DIR      OP: startup | start-up-pack | view | f2 | pack | export | import | import-into | dump
//
// startup opens the timecard files as the program's start does (journal,
// the check of indexes against the table, notes) and closes them again;
// start-up-pack opens them as the program's own start does (the rebuild of
// indexes found missing or disagreeing, answered Y, then the quiet pack
// that follows a rebuild of missing ones) and closes them again;
// every other operation is timed after that start-up: view opens the view window at the end of person 7's cards; f2
// saves one new card from the entry form with its commit; pack packs the database; export writes every card to a
// transfer file in DIR; import reads that file into an empty database in DIR/import/; import-into reads
// DIR/MORE.DAT into DIR's own database; dump lists every card by date into a file. The operations that write change
// DIR: the script gives them a copy. Without arguments it says how to run it and ends with status 0, so that running
// every benchmark program passes over it.
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "db/timecards/tc.h"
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

MemoryTerminal g_term;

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
    std::fprintf(stderr, "import alone: %.1f ms CPU\n", cpu_ms() - start);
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
  const double used = cpu_ms() - start;
  if (g_tcdb.tc_table) (void)tc_close_database();
  std::printf("%s %.1f\n", argv[1], used);
  return ok ? 0 : 1;
}
