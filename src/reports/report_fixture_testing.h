// Test support of the report tests (and the report benchmark): a scratch
// folder serving as DATA, SYSTEM and work folder, small code lists (clients
// Acme and Zeta, people Pat 3 and Lee 5), an open timecard database,
// cards written through the timecard layer, and the page writer's output
// as lines. Header-only; no test framework inside.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "reports/report_selection.h"
#include "reports/report_sink.h"
#include "reports/report_writer.h"
#include "timecards/view_fixture_testing.h"

// The view fixture's folder, terminal, helpers and tear-down with the
// report tests' own lists and an open database.
struct ReportFixture : ViewFixture {
  bool set_up(const char* tag = "report") {
    dir = make_scratch_dir(tag);
    if (dir.empty()) return false;
    reset_scratch_state(term, dir);
    // Keys of the script are never typed ahead: a poll for waiting keys (the
    // scan's Esc test) sees none, so the script reaches the screens after it.
    term.typed_ahead = 0;
    reset_card_screens();
    add_activity(kClientList, "Acme");
    add_activity(kClientList, "Zeta");
    add_activity(kProjectList, "Website");
    add_activity(kTaskList, "Design");
    add_person(3, "Pat");
    add_person(5, "Lee");
    make_category_prompts();
    g_person.admin_rights = 1;
    select_person_by_id(3);
    g_tcdb.hooks.ask_yes_no = [] { return int{'Y'}; };
    return tc_open_database();
  }

  // Writes a card (stored date YYYYMMDD); its record number. A note text
  // (lines joined by '\f') is stored in the notes file first.
  static std::int32_t card(int employee, const std::string& stored, int client, int minutes,
                           const std::string& note = "") {
    std::string memo;
    if (!note.empty()) {
      clear_note_lines();
      split_note_text(note);
      if (!write_note_ref(memo)) return 0;
    }
    return add_card(employee, stored, client, 1, 1, minutes, memo);
  }

  // Criteria over everything, with the work indexes in the scratch folder.
  ReportCriteria criteria(std::vector<int> levels, int time_format = kTimeHoursMinutes) const {
    ReportCriteria c;
    c.levels = std::move(levels);
    c.time_format = time_format;
    c.selection = full_selection();
    c.work_dir = dir + "/";
    return c;
  }

  // The report as printed to a disk file, split at CR LF; the piece before
  // the first CR LF (empty) is left out, so element k is line k + 1.
  static std::vector<std::string> report_lines(const ReportCriteria& c, ReportRun* run = nullptr,
                                               std::string* raw = nullptr) {
    StringDevice device;
    PageWriter writer(device);
    const ReportRun r = run_report(c, writer, {});
    if (run) *run = r;
    if (raw) *raw = device.text;
    return split_lines(device.text);
  }

  static std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
      const std::size_t end = text.find("\r\n", start);
      lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
      if (end == std::string::npos) break;
      start = end + 2;
    }
    if (!lines.empty() && lines.front().empty()) lines.erase(lines.begin());
    return lines;
  }
};

// A file layer whose writes to one work index (RPT1.NDX or RPT2.NDX) fail
// past its first two pages, so that a key add fails once the keys no
// longer fit a page; every other file is written as usual.
struct FailingWorkIndex : FileLayer {
  explicit FailingWorkIndex(const char* name) : name_(name) {}
  std::set<int> failing;
  int watch(const char* path, int fd) {
    if (std::string(path).find(name_) != std::string::npos) failing.insert(fd);
    return fd;
  }
  int open_rw(const char* path) override { return watch(path, posix_files().open_rw(path)); }
  int create(const char* path) override { return watch(path, posix_files().create(path)); }
  long read_at(int fd, std::int64_t offset, void* buf, std::size_t n) override {
    return posix_files().read_at(fd, offset, buf, n);
  }
  long write_at(int fd, std::int64_t offset, const void* buf, std::size_t n) override {
    if (failing.count(fd) && offset + static_cast<std::int64_t>(n) > 1024) return -1;
    return posix_files().write_at(fd, offset, buf, n);
  }
  std::int64_t size(int fd) override { return posix_files().size(fd); }
  int close(int fd) override {
    failing.erase(fd);
    return posix_files().close(fd);
  }

 private:
  const char* name_;
};
