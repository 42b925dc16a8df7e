#include "setup/renumber.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numeric>
#include <string_view>

#include "db/timecards/tc.h"
#include "db/timecards/tc_rebuild.h"
#include "screen/console.h"
#include "screen/screen.h"
#include "screen/window.h"
#include "setup/assign_screen.h"
#include "timecards/tables.h"

namespace {

constexpr int kActivityLists = 3;
// Where the three codes stand in a record's text.
constexpr int kCodeAt[kActivityLists] = {11, 14, 17};
constexpr int kCodeWidth = 3;

std::string code_field(int code) { return format_text("%3d", code); }

// The record text with code at field k, three digits with leading zeros.
void put_code(char* text, int k, int code) {
  char* at = text + kCodeAt[k];
  at[0] = static_cast<char>('0' + code / 100 % 10);
  at[1] = static_cast<char>('0' + code / 10 % 10);
  at[2] = static_cast<char>('0' + code % 10);
}

// Rewrites the codes of a record text in place; bit k of the result set:
// field k (0 client, 1 project, 2 task) changed.
unsigned renumber_text(const RenumberPlan& plan, char* text) {
  unsigned changed = 0;
  for (int k = 0; k < kActivityLists; ++k) {
    const int old_code = tc_field_number(std::string_view(text + kCodeAt[k], kCodeWidth));
    const int new_code = renumbered_code(plan, k, old_code);
    if (new_code == old_code) continue;
    put_code(text, k, new_code);
    changed |= 1u << k;
  }
  return changed;
}

// The record texts and deletion flags of the whole table, read before
// anything is written.
struct TableImage {
  std::vector<char> texts;  // kTcRecordText bytes per record, record 1 first
  std::vector<std::uint8_t> erased;
  char* text(std::int32_t r) { return texts.data() + static_cast<std::size_t>(r - 1) * kTcRecordText; }
};

bool read_table(std::int32_t count, TableImage& image) {
  image.texts.resize(static_cast<std::size_t>(count) * kTcRecordText);
  image.erased.resize(static_cast<std::size_t>(count));
  char buffer[kTcRecordText + 1];
  for (std::int32_t r = 1; r <= count; ++r) {
    int deleted = 0;
    if (dbf_read(g_tcdb.tc_table, r, buffer, &deleted) != DbStatus::Ok) return false;
    std::memcpy(image.text(r), buffer, kTcRecordText);
    image.erased[static_cast<std::size_t>(r - 1)] = deleted != 0 ? 1 : 0;
  }
  return true;
}

// Writes text to record r, keeping an erased record erased (an update
// alone would recall it).
DbStatus write_record(std::int32_t r, const char* text, bool erased) {
  DbStatus st = dbf_update(g_tcdb.tc_table, r, text);
  if (st == DbStatus::Ok && erased) st = dbf_erase(g_tcdb.tc_table, r);
  return st;
}

// Puts the records back as the image holds them and commits that with the
// named indexes built from them.
void restore_records(TableImage& image, const std::vector<std::int32_t>& written, unsigned indexes) {
  for (std::int32_t r : written)
    static_cast<void>(write_record(r, image.text(r), image.erased[static_cast<std::size_t>(r - 1)] != 0));
  static_cast<void>(tc_commit_with_rebuilt_indexes(indexes));
}

// The running count of "Processing record:", shown at most every 50 ms.
class Progress {
 public:
  explicit Progress(int pos) : pos_(pos) {}
  void show(std::int32_t r, bool last) {
    if (!last && (r & 1023) != 0) return;
    auto now = std::chrono::steady_clock::now();
    if (!last && now - shown_ < std::chrono::milliseconds(50)) return;
    shown_ = now;
    set_cursor(pos_);
    console_printf("%5ld", static_cast<long>(r));
    refresh_screen();
  }

 private:
  int pos_;
  std::chrono::steady_clock::time_point shown_{};
};

// The lists and subsets as they were, to put back when the run fails
// after they were changed.
struct ListsBackup {
  std::array<CodeList, kActivityLists> lists;
  std::array<ClientSubsets, kListSlots> subsets;
};

std::unique_ptr<ListsBackup> backup_lists() {
  auto backup = std::make_unique<ListsBackup>();
  for (int l = 0; l < kActivityLists; ++l)
    backup->lists[static_cast<std::size_t>(l)] = g_tables.lists[static_cast<std::size_t>(l)];
  backup->subsets = g_tables.subsets;
  return backup;
}

void restore_lists(const ListsBackup& backup) {
  for (int l = 0; l < kActivityLists; ++l)
    g_tables.lists[static_cast<std::size_t>(l)] = backup.lists[static_cast<std::size_t>(l)];
  g_tables.subsets = backup.subsets;
}

// save_tables without ending the program on a failure, so the records can
// be put back first.
int save_tables_quietly() {
  auto fatal = std::move(g_tables.hooks.fatal);
  g_tables.hooks.fatal = nullptr;
  const int saved = save_tables();
  g_tables.hooks.fatal = std::move(fatal);
  return saved;
}

void fail_with(std::string_view message) {
  show_error(message);
  static_cast<void>(read_key());
}

void print_introduction(std::int32_t count) {
  clear_screen();
  console_write("HOURDESK DATABASE - CODE SORTING/RENUMBERING UTILITY");
  console_write("\n" + std::string(53, '\xCD') + "\n");
  for (const char* line : {"\nThis utility will sort all three activity lists in",
                           "\nalphabetic order and renumber them.  It also changes",
                           "\nthe codes recorded in your timecard database to match",
                           "\nthe new numbering sequence.  The employee list is not",
                           "\naffected and the employee ID's you assigned are left", "\nintact."})
    console_write(line);
  console_printf("\n\nStarting record count: %ld", static_cast<long>(count));
  console_write("\nPress 'ESC' to stop now, any other key to begin... ");
}

}  // namespace

RenumberPlan plan_renumbering() {
  RenumberPlan plan;
  for (int l = 0; l < kActivityLists; ++l) {
    const CodeList& list = g_tables.lists[static_cast<std::size_t>(l)];
    const int n = list_count(l);
    std::vector<int>& order = plan.order[static_cast<std::size_t>(l)];
    order.resize(static_cast<std::size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    // std::string_view compares through char_traits<char>, which orders
    // bytes as unsigned values: "Beta" < "Zeta" < "alpha".
    auto text = [&list](int i) {
      std::string_view e = list.entries[static_cast<std::size_t>(i)];
      return e.size() > 3 ? e.substr(3) : std::string_view();
    };
    std::stable_sort(order.begin(), order.end(), [&text](int a, int b) { return text(a) < text(b); });
    auto& codes = plan.new_code[static_cast<std::size_t>(l)];
    codes.fill(-1);
    std::vector<bool> seen(static_cast<std::size_t>(n) + 1, false);
    for (int p = 0; p < n; ++p) {
      const int old_code = tc_field_number(
          std::string_view(list.entries[static_cast<std::size_t>(order[static_cast<std::size_t>(p)])]).substr(0, 3));
      if (old_code >= 0 && old_code <= kMaxCode && codes[static_cast<std::size_t>(old_code)] == -1)
        codes[static_cast<std::size_t>(old_code)] = p + 1;
      if (l == kClientList) {
        // The clients' subsets follow them by code: each code 1..n once.
        if (old_code < 1 || old_code > n || seen[static_cast<std::size_t>(old_code)])
          plan.clients_in_sequence = false;
        else
          seen[static_cast<std::size_t>(old_code)] = true;
      }
    }
  }
  return plan;
}

int renumbered_code(const RenumberPlan& plan, int list, int code) {
  if (list < 0 || list >= kActivityLists || code < 0 || code > kMaxCode) return code;
  const int mapped = plan.new_code[static_cast<std::size_t>(list)][static_cast<std::size_t>(code)];
  return mapped == -1 ? code : mapped;
}

bool renumber_record(const RenumberPlan& plan, std::string& text) {
  if (text.size() < static_cast<std::size_t>(kTcRecordText)) return false;
  return renumber_text(plan, text.data()) != 0;
}

void apply_renumbering(const RenumberPlan& plan) {
  auto before = backup_lists();
  for (int l = 0; l < kActivityLists; ++l) {
    const CodeList& old_list = before->lists[static_cast<std::size_t>(l)];
    CodeList& list = g_tables.lists[static_cast<std::size_t>(l)];
    const std::vector<int>& order = plan.order[static_cast<std::size_t>(l)];
    for (std::size_t p = 0; p < order.size(); ++p) {
      const std::string& entry = old_list.entries[static_cast<std::size_t>(order[p])];
      list.entries[p] =
          (code_field(static_cast<int>(p) + 1) + (entry.size() > 3 ? entry.substr(3) : "")).substr(0, kEntryMaxLength);
      list.marks[p] = old_list.marks[static_cast<std::size_t>(order[p])];
      if (l == kClientList) g_tables.subsets[p] = before->subsets[static_cast<std::size_t>(order[p])];
    }
  }
  for (int c = 0; c < list_count(kClientList); ++c) {
    ClientSubsets& s = g_tables.subsets[static_cast<std::size_t>(c)];
    for (int l : {kProjectList, kTaskList})
      for (std::string& node : l == kProjectList ? s.projects : s.tasks) {
        const int old_code = tc_field_number(node);
        const int new_code = renumbered_code(plan, l, old_code);
        if (new_code != old_code) node = code_field(new_code);
      }
  }
  rebuild_client_subsets();
}

int renumber_codes() {
  const bool open = g_tcdb.tc_table != nullptr && g_tcdb.tc_table->state != kDbfFree;
  const std::int32_t count = open ? tc_record_count(g_tcdb.tc_table) : tc_count_timecards();
  print_introduction(count);
  flush_keyboard();
  if (read_key() == kKeyEsc) return 0;
  const int line = get_cursor() / 160 * 160;
  blank_field(line, 80, kAttrNormal);
  set_cursor(line);

  const RenumberPlan plan = plan_renumbering();
  if (!plan.clients_in_sequence) {
    show_error("ERROR D001 DURING SUBLIST RESEQUENCING, TERMINATING OPERATION");
    if (g_tcdb.hooks.fatal_exit) g_tcdb.hooks.fatal_exit(1);
    return 0;
  }
  if (!open) {
    fail_with("UNABLE TO READ RECORD");
    return 0;
  }

  console_write("\rProcessing record:   ");
  const int counter_pos = get_cursor();
  TableImage image;
  if (!read_table(count, image)) {
    fail_with("UNABLE TO READ RECORD");
    return 0;
  }

  // The changed records, one commit for all of them.
  std::vector<std::int32_t> written;
  unsigned changed_indexes = 0;
  Progress progress(counter_pos);
  char text[kTcRecordText + 1];
  for (std::int32_t r = 1; r <= count; ++r) {
    progress.show(r, r == count);
    std::memcpy(text, image.text(r), kTcRecordText);
    const unsigned changed = renumber_text(plan, text);
    if (changed == 0) continue;
    changed_indexes |= changed << 1;  // client, project, task: indexes 1-3
    written.push_back(r);
    if (write_record(r, text, image.erased[static_cast<std::size_t>(r - 1)] != 0) != DbStatus::Ok) {
      // Nothing was committed: the rewritten records are dropped.
      tc_abandon_save();
      fail_with("UPDATE FAILED");
      return 0;
    }
  }
  set_cursor(counter_pos);
  // The records, the code indexes built from them and the lists that name
  // the new codes are one commit: after any crash every card, key and list
  // entry carries the old codes or every one the new.
  auto before = backup_lists();
  apply_renumbering(plan);
  const bool lists_in_commit = tables_can_join_commit();
  if (lists_in_commit && save_tables_in_commit() != DbStatus::Ok) {
    tc_abandon_save();
    restore_lists(*before);
    if (g_tables.hooks.fatal) g_tables.hooks.fatal(g_tables.last_error);
    return 0;
  }
  if (tc_commit_with_rebuilt_indexes(changed_indexes) != DbStatus::Ok) {
    restore_lists(*before);
    fail_with("UPDATE FAILED");
    return 0;
  }
  // Without a journal (or a tables file to rewrite in place) the lists
  // follow the cards, which are put back when they cannot be written.
  if (!lists_in_commit && !save_tables_quietly()) {
    restore_records(image, written, changed_indexes);
    restore_lists(*before);
    if (g_tables.hooks.fatal) g_tables.hooks.fatal(g_tables.last_error);
    return 0;
  }
  return 1;
}
