// The integrity check of a data folder's files.
#include "timecards/db_check.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "dates/dates.h"
#include "db/engine.h"
#include "db/memory_files.h"
#include "platform/cp437.h"
#include "platform/text_format.h"
#include "timecards/tables.h"
#include "timecards/timer.h"

namespace {

constexpr const char* kTablesFile = "HOURDESK.TBL";
constexpr const char* kTimerFile = "TIMER.$$$";
constexpr const char* kLastFile = "LASTEMP.$$$";
constexpr int kRecordLength = kTcRecordText + 1;
constexpr int kPage = kNdxPageSize;
constexpr int kMaxDepth = kNdxMaxLevels;

std::uint32_t le(const std::string& b, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

bool digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A number field: digits, right-aligned after blanks as other dBASE tools
// write them.
bool number_field(std::string_view text) {
  std::size_t blanks = 0;
  while (blanks < text.size() && text[blanks] == ' ') ++blanks;
  return digits(text.substr(blanks));
}

int number(std::string_view text) {
  int n = 0;
  for (char c : text)
    if (c != ' ') n = n * 10 + (c - '0');
  return n;
}

// The code in an entry's 3-character code field, 0 when it holds none.
int entry_code(const std::string& entry) {
  int n = 0;
  bool any = false;
  for (std::size_t i = 0; i < 3 && i < entry.size(); ++i) {
    char c = entry[i];
    if (c == ' ') continue;
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
    any = true;
  }
  return any ? n : 0;
}

class Checker {
 public:
  explicit Checker(const CheckFiles& files) : f_(files) {}

  CheckReport run() {
    // A save cut short leaves the files half written until its journal is
    // rolled back: said first, as it may explain what follows.
    if (f_.journal_left)
      problem(kTcJournalFile, "an unfinished save is left; it will be undone at the next start (or by check --repair)");
    if (f_.journal_aside)
      problem(kTcJournalAside,
              "a journal that did not match these files or was damaged was set aside, not applied; the files were "
              "left as they were");
    check_tables();
    check_table_header();
    if (table_usable_) check_records();
    for (int i = 0; i < kTcIndexCount; ++i) check_index(i);
    if (table_usable_) check_notes();
    check_timer();
    check_last_person();
    return std::move(report_);
  }

 private:
  const CheckFiles& f_;
  CheckReport report_;
  TablesState tables_;
  bool tables_usable_ = false;
  std::unordered_set<int> people_;
  bool table_usable_ = false;
  std::uint32_t header_length_ = 0;
  std::vector<Timecard> cards_;                              // every record, parsed
  std::vector<std::pair<std::int32_t, std::string>> memos_;  // record, NOTES field naming a note

  void problem(const std::string& file, const std::string& text) { report_.problems.push_back(file + ": " + text); }
  void record_problem(std::int32_t r, const std::string& text) {
    problem(kTcTableFile, "record " + std::to_string(r) + ": " + text);
  }

  std::string list_name(int list) const {
    if (tables_usable_ && !tables_.category_names[static_cast<std::size_t>(list)].empty())
      return cp437_to_utf8(tables_.category_names[static_cast<std::size_t>(list)]);
    static const char* const kDefault[kListCount] = {"clients", "projects", "tasks", "employees"};
    return kDefault[list];
  }
  int count_of(int list) const { return tables_.lists[static_cast<std::size_t>(list)].last + 1; }

  // ---- tables file ----------------------------------------------------
  void check_tables() {
    if (!f_.tables) {
      problem(kTablesFile, "missing");
      report_.unreadable = true;
      return;
    }
    bool older = false;
    std::string message;
    if (decode_tables(*f_.tables, f_.password_key, &tables_, &older, &message) != TablesStatus::Ok) {
      while (!message.empty() && (message.front() == '\n' || message.front() == '\r')) message.erase(0, 1);
      problem(kTablesFile, message.empty() ? "cannot be read" : printable_line(message));
      report_.unreadable = true;
      return;
    }
    tables_usable_ = true;
    const CodeList& people = tables_.lists[kEmployeeList];
    for (int i = 0; i <= people.last; ++i) {
      int code = entry_code(people.entries[static_cast<std::size_t>(i)]);
      if (code < 1 || code > 999)
        problem(kTablesFile, list_name(kEmployeeList) + " entry " + std::to_string(i + 1) + " has no ID 1-999");
      else if (!people_.insert(code).second)
        problem(kTablesFile, list_name(kEmployeeList) + " ID " + std::to_string(code) + " appears twice");
    }
    for (int c = 0; c < count_of(kClientList); ++c) {
      const ClientSubsets& s = tables_.subsets[static_cast<std::size_t>(c)];
      for (int list : {kProjectList, kTaskList}) {
        for (const std::string& code : list == kProjectList ? s.projects : s.tasks) {
          int n = entry_code(code);
          if (n < 1 || n > count_of(list))
            problem(kTablesFile, list_name(kClientList) + " " + std::to_string(c + 1) + " allows " + list_name(list) +
                                     " code '" + printable_line(code) + "', which is not in the list");
        }
      }
    }
    if (tables_.passwords_on && (tables_.admin_index < 0 || tables_.admin_index > people.last))
      problem(kTablesFile, "the administrator (entry " + std::to_string(tables_.admin_index + 1) + ") is not in the " +
                               list_name(kEmployeeList) + " list");
  }

  // ---- table header ---------------------------------------------------
  void check_table_header() {
    if (!f_.table) {
      problem(kTcTableFile, "missing");
      report_.unreadable = true;
      return;
    }
    const std::string& t = *f_.table;
    if (t.size() < 32 + 2) {
      problem(kTcTableFile, std::to_string(t.size()) + " bytes, too short for a table header");
      report_.unreadable = true;
      return;
    }
    bool usable = true;
    auto version = static_cast<std::uint8_t>(t[0]);
    if (version != 0x03 && version != 0x83) {
      char text[64];
      std::snprintf(text, sizeof text, "version byte 0x%02X, not 0x83", version);
      problem(kTcTableFile, text);
      usable = false;
    }
    auto count = static_cast<std::int32_t>(le(t, 4, 4));
    header_length_ = le(t, 8, 2);
    std::uint32_t record_length = le(t, 10, 2);
    if (record_length != kRecordLength) {
      problem(kTcTableFile,
              "record length " + std::to_string(record_length) + ", not " + std::to_string(kRecordLength));
      usable = false;
    }
    // The field descriptors up to the 0x0D that ends them.
    int fields = 0;
    const FieldSpec* want = tc_schema();
    std::size_t at = 32;
    for (; at + 32 <= t.size() && at < header_length_ && t[at] != '\x0D'; at += 32, ++fields) {
      std::string name(t.data() + at, strnlen(t.data() + at, 11));
      char type = t[at + 11];
      auto width = static_cast<std::uint8_t>(t[at + 16]);
      if (fields >= kTcFieldCount) continue;
      const FieldSpec& w = want[fields];
      if (name != w.name || type != w.type || width != w.width) {
        problem(kTcTableFile, "field " + std::to_string(fields + 1) + " is " + printable_line(name) + " " +
                                  printable_line(std::string(1, type)) + std::to_string(width) + ", not " + w.name +
                                  " " + std::string(1, w.type) + std::to_string(w.width));
        usable = false;
      }
    }
    if (fields != kTcFieldCount) {
      problem(kTcTableFile, std::to_string(fields) + " fields, not " + std::to_string(kTcFieldCount));
      usable = false;
    }
    std::uint32_t expected = 32u + 32u * kTcFieldCount + 2u;
    if (header_length_ != expected && header_length_ != expected - 1) {
      problem(kTcTableFile, "header length " + std::to_string(header_length_) + ", not " + std::to_string(expected));
      usable = false;
    }
    if (header_length_ > t.size()) {
      problem(kTcTableFile, "header length " + std::to_string(header_length_) + " is past the end of the file");
      usable = false;
    }
    if (!usable) {
      report_.unreadable = true;
      return;
    }
    std::size_t body = t.size() - header_length_;
    auto records = static_cast<std::int32_t>(body / kRecordLength);
    std::size_t rest = body % kRecordLength;
    if (rest > 1 || (rest == 1 && t.back() != '\x1A'))
      problem(kTcTableFile, std::to_string(rest) + " bytes of a partial record after the last one");
    report_.records = records;
    report_.header_count = count;
    if (count != records)
      problem(kTcTableFile,
              "the header counts " + std::to_string(count) + " records, the file holds " + std::to_string(records));
    table_usable_ = true;
  }

  // ---- records ---------------------------------------------------------
  void check_code(std::int32_t r, std::string_view text, const char* what, int list) {
    if (!number_field(text)) {
      record_problem(r, std::string(what) + " '" + printable_line(text) + "' is not a number");
      return;
    }
    if (!tables_usable_) return;
    int code = number(text);
    bool known = list == kEmployeeList ? people_.count(code) > 0 : code >= 1 && code <= count_of(list);
    if (!known)
      record_problem(r, std::string(what) + " " + std::to_string(code) + " is not in the " + list_name(list) + " list");
  }

  void check_records() {
    const std::string& t = *f_.table;
    cards_.resize(static_cast<std::size_t>(report_.records));
    for (std::int32_t r = 1; r <= report_.records; ++r) {
      std::string_view rec(t.data() + header_length_ + static_cast<std::size_t>(r - 1) * kRecordLength, kRecordLength);
      char flag = rec[0];
      if (flag != ' ' && flag != '*') record_problem(r, "deletion flag '" + printable_line(std::string(1, flag)) + "'");
      std::string_view text = rec.substr(1);
      std::string_view date = text.substr(0, 8);
      if (!digits(date) || !valid_short_date(date.substr(2)) || stored_date(date.substr(2)) != date)
        record_problem(r, "work date '" + printable_line(date) + "' is not a valid date");
      check_code(r, text.substr(8, 3), "employee", kEmployeeList);
      check_code(r, text.substr(11, 3), "client code", kClientList);
      check_code(r, text.substr(14, 3), "project code", kProjectList);
      check_code(r, text.substr(17, 3), "task code", kTaskList);
      if (!number_field(text.substr(20, 4)))
        record_problem(r, "minutes '" + printable_line(text.substr(20, 4)) + "' are not 0-9999");
      char io = text[24];
      if (io != '0' && io != '1')
        record_problem(r, "export flag '" + printable_line(std::string(1, io)) + "', not 0 or 1");
      check_memo_field(r, text.substr(25, kMemoFieldWidth));
      tc_parse_record(text, r, flag != ' ', cards_[static_cast<std::size_t>(r - 1)]);
    }
  }

  // A memo field: no note (all blanks or all NULs, or a mix of them), or a
  // block number right-aligned after blanks.
  void check_memo_field(std::int32_t r, std::string_view field) {
    std::size_t i = 0;
    while (i < field.size() && (field[i] == ' ' || field[i] == '\0')) ++i;
    if (i == field.size()) return;
    if (!digits(field.substr(i))) {
      record_problem(r, "note reference '" + printable_line(field) + "' is not a block number");
      return;
    }
    memos_.emplace_back(r, std::string(field));
  }

  // ---- indexes ---------------------------------------------------------
  struct Entry {
    std::string key;
    std::int32_t recno;
  };

  struct Walk {
    const std::string& bytes;
    std::string file;
    std::uint32_t file_pages;
    int key_length;
    int entry_length;
    std::vector<char> seen;
    std::vector<Entry> entries;
    int leaf_depth = -1;
  };

  // Walks the subtree at page (reached from parent, 0 for the root); the
  // greatest key below it goes to *greatest. False when the page is unusable.
  bool walk(Walk& w, std::uint32_t page, std::uint32_t parent, int depth, std::string* greatest) {
    std::string where = "page " + std::to_string(page);
    if (depth >= kMaxDepth) {
      problem(w.file, "the tree is deeper than " + std::to_string(kMaxDepth) + " levels at " + where);
      return false;
    }
    if (page == 0 || page >= w.file_pages) {
      problem(w.file, where + (parent ? ", named by page " + std::to_string(parent) : std::string(" (the root)")) +
                          ", is outside the file");
      return false;
    }
    if (w.seen[page]) {
      problem(w.file, where + " is reached a second time (from page " + std::to_string(parent) + ")");
      return false;
    }
    w.seen[page] = 1;
    std::size_t base = static_cast<std::size_t>(page) * kPage;
    int count = static_cast<std::uint8_t>(w.bytes[base]);
    bool interior = count > 0 && le(w.bytes, base + 4, 4) != 0;
    int room = (kPage - 8) / w.entry_length;
    if (count + (interior ? 1 : 0) > room) {
      problem(w.file, where + " counts " + std::to_string(count) + " keys, more than a page holds");
      return false;
    }
    auto entry = [&](int pos) {
      return base + 4 + static_cast<std::size_t>(pos - 1) * static_cast<std::size_t>(w.entry_length);
    };
    if (!interior) {
      if (w.leaf_depth < 0) w.leaf_depth = depth;
      if (w.leaf_depth != depth && count > 0)
        problem(w.file, where + " is a leaf at depth " + std::to_string(depth + 1) + ", others at " +
                            std::to_string(w.leaf_depth + 1));
      for (int p = 1; p <= count; ++p) {
        std::size_t e = entry(p);
        w.entries.push_back({w.bytes.substr(e + 8, static_cast<std::size_t>(w.key_length)),
                             static_cast<std::int32_t>(le(w.bytes, e + 4, 4))});
      }
      if (count > 0) *greatest = w.entries.back().key;
      return true;
    }
    for (int p = 1; p <= count + 1; ++p) {
      std::size_t e = entry(p);
      std::string below;
      if (!walk(w, le(w.bytes, e, 4), page, depth + 1, &below)) continue;
      if (p <= count) {
        std::string key = w.bytes.substr(e + 8, static_cast<std::size_t>(w.key_length));
        if (key != below)
          problem(w.file, where + " entry " + std::to_string(p) + " holds key '" + printable_line(key) +
                              "', the greatest key below it is '" + printable_line(below) + "'");
      }
      *greatest = below;
    }
    return true;
  }

  void check_index(int i) {
    const IndexSlot& slot = g_tcdb.index_slots[static_cast<std::size_t>(i)];
    std::string file = slot.file_name;
    const std::optional<std::string>& bytes = f_.indexes[static_cast<std::size_t>(i)];
    if (!bytes) {
      problem(file, "missing");
      return;
    }
    const std::string& x = *bytes;
    if (x.size() < static_cast<std::size_t>(kPage)) {
      problem(file, std::to_string(x.size()) + " bytes, too short for an index header");
      return;
    }
    std::uint32_t root = le(x, 0, 4), pages = le(x, 4, 4);
    int key_length = static_cast<int>(le(x, 12, 2));
    int key_type = static_cast<int>(le(x, 16, 2));
    int entry_length = static_cast<int>(le(x, 18, 2));
    std::string expression(x.data() + 24, strnlen(x.data() + 24, 450));
    if (key_length != slot.key_length) {
      problem(file, "key length " + std::to_string(key_length) + ", not " + std::to_string(slot.key_length));
      return;
    }
    if (key_type != 0) problem(file, "key type " + std::to_string(key_type) + ", not character");
    if (entry_length < key_length + 8 || entry_length > (kPage - 8) / 2) {
      problem(file, "entry length " + std::to_string(entry_length) + " does not fit key length " +
                        std::to_string(key_length));
      return;
    }
    if (expression != slot.expression)
      problem(file, "key expression '" + printable_line(expression) + "', not '" + slot.expression + "'");
    auto file_pages = static_cast<std::uint32_t>((x.size() + kPage - 1) / kPage);
    std::uint32_t whole_pages = static_cast<std::uint32_t>(x.size() / kPage);
    if (pages > file_pages)
      problem(file,
              "the header counts " + std::to_string(pages) + " pages, the file holds " + std::to_string(file_pages));
    Walk w{x, file, whole_pages, key_length, entry_length, std::vector<char>(whole_pages, 0), {}, -1};
    std::string greatest;
    if (!walk(w, root, 0, 0, &greatest)) return;
    // Key order: by key bytes, then by record number.
    for (std::size_t k = 1; k < w.entries.size(); ++k) {
      const Entry& a = w.entries[k - 1];
      const Entry& b = w.entries[k];
      if (a.key > b.key || (a.key == b.key && a.recno >= b.recno))
        problem(file, "key '" + printable_line(b.key) + "' (record " + std::to_string(b.recno) + ") comes after '" +
                          printable_line(a.key) + "' (record " + std::to_string(a.recno) + "): out of order");
    }
    if (table_usable_) check_keys(i, file, std::move(w.entries));
  }

  // Every record keyed exactly once with the key it gives, no other key.
  void check_keys(int i, const std::string& file, std::vector<Entry> actual) {
    const IndexSlot& slot = g_tcdb.index_slots[static_cast<std::size_t>(i)];
    std::vector<Entry> expected;
    expected.reserve(cards_.size());
    for (const Timecard& card : cards_) {
      std::string key = tc_build_key(tc_key_tail(card, i), slot.key_length, card.employee);
      key.resize(static_cast<std::size_t>(slot.key_length), ' ');
      expected.push_back({std::move(key), card.recno});
    }
    auto less = [](const Entry& a, const Entry& b) { return a.key != b.key ? a.key < b.key : a.recno < b.recno; };
    std::sort(actual.begin(), actual.end(), less);
    std::sort(expected.begin(), expected.end(), less);
    std::size_t a = 0, e = 0;
    while (a < actual.size() || e < expected.size()) {
      if (e == expected.size() || (a < actual.size() && less(actual[a], expected[e]))) {
        const Entry& x = actual[a++];
        if (x.recno < 1 || x.recno > report_.records)
          problem(file, "key '" + printable_line(x.key) + "' names record " + std::to_string(x.recno) +
                            ", which the table does not hold");
        else
          problem(file, "key '" + printable_line(x.key) + "' for record " + std::to_string(x.recno) +
                            " is not the key the record gives");
      } else if (a == actual.size() || less(expected[e], actual[a])) {
        const Entry& x = expected[e++];
        problem(file, "record " + std::to_string(x.recno) + " has no key '" + printable_line(x.key) + "'");
      } else {
        const Entry& x = actual[a++];
        ++e;
        while (a < actual.size() && actual[a].key == x.key && actual[a].recno == x.recno) {
          problem(file, "record " + std::to_string(x.recno) + " is keyed more than once");
          ++a;
        }
      }
    }
  }

  // ---- notes -----------------------------------------------------------
  void check_notes() {
    if (memos_.empty()) return;
    if (!f_.notes) {
      problem(kTcNotesFile, "missing, and " + std::to_string(memos_.size()) + " timecards name notes in it");
      return;
    }
    // The references are read by the notes file layer itself, over a copy
    // of the file in memory.
    MemoryFiles memory;
    memory.files["notes"].assign(f_.notes->begin(), f_.notes->end());
    FileLayer* before = g_engine.files;
    std::int16_t error_before = g_engine.db_error;
    g_engine.files = &memory;
    DbtHandle* notes = nullptr;
    if (dbt_open("notes", &notes) != DbStatus::Ok) {
      problem(kTcNotesFile, "cannot be read (" + std::to_string(g_engine.db_error) + ")");
    } else {
      std::vector<char> text(kMemoTextMax + 1);
      for (const auto& [r, field] : memos_) {
        if (dbt_read(notes, field.c_str(), text.data()) == DbStatus::Ok) continue;
        std::string block = field.substr(field.find_first_not_of(std::string(" \0", 2)));
        std::string what;
        switch (g_engine.db_error) {
          case 4302: what = "is past the end of the notes file"; break;
          case 4305: what = "has no end mark within " + std::to_string(kMemoTextMax) + " characters"; break;
          default: what = "cannot be read (" + std::to_string(g_engine.db_error) + ")"; break;
        }
        record_problem(r, "note block " + block + " " + what);
      }
      (void)dbt_close(notes);
    }
    g_engine.files = before;
    g_engine.db_error = error_before;
  }

  // ---- timer and last person -------------------------------------------
  void check_timer() {
    if (!f_.timer) return;
    const std::string& b = *f_.timer;
    TimerState t;
    if (!decode_timer(reinterpret_cast<const std::uint8_t*>(b.data()), b.size(),
                      table_usable_ ? report_.records : INT32_MAX, &t))
      problem(kTimerFile, b.size() == kTimerFileSize
                              ? "names record " + std::to_string(static_cast<std::int32_t>(le(b, 0, 4))) + " with " +
                                    std::to_string(static_cast<std::int16_t>(le(b, 4, 2))) +
                                    " minutes, not a timecard of the table"
                              : std::to_string(b.size()) + " bytes, not " + std::to_string(kTimerFileSize));
  }

  void check_last_person() {
    if (!f_.last_person) return;
    const std::string& b = *f_.last_person;
    if (b.size() != 2) {
      problem(kLastFile, std::to_string(b.size()) + " bytes, not 2");
      return;
    }
    auto id = static_cast<std::int16_t>(le(b, 0, 2));
    if (tables_usable_ && !people_.count(id))
      problem(kLastFile, "person " + std::to_string(id) + " is not in the " + list_name(kEmployeeList) + " list");
  }
};

}  // namespace

CheckReport check_files(const CheckFiles& files) { return Checker(files).run(); }

std::int32_t table_records_in_file(const std::string& table) {
  if (table.size() < 12) return -1;
  std::uint32_t header_length = le(table, 8, 2);
  std::uint32_t record_length = le(table, 10, 2);
  if (record_length == 0 || header_length > table.size()) return -1;
  return static_cast<std::int32_t>((table.size() - header_length) / record_length);
}
