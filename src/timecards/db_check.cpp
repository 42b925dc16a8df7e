// The integrity check of a data folder's files.
#include "timecards/db_check.h"

#include <algorithm>
#include <bitset>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <utility>

#include "dates/dates.h"
#include "db/engine.h"
#include "db/file_layer.h"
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

// Records read at a time from the table.
constexpr std::int32_t kRecordsPerPiece = 2048;
// Index pages read at a time.
constexpr int kPagesPerPiece = 256;

// "000" to "999", each followed by a NUL: three digits copied as one word.
constexpr auto kThreeDigits = [] {
  std::array<std::array<char, 4>, 1000> t{};
  for (int n = 0; n < 1000; ++n)
    t[static_cast<std::size_t>(n)] = {static_cast<char>('0' + n / 100), static_cast<char>('0' + n / 10 % 10),
                                      static_cast<char>('0' + n % 10), '\0'};
  return t;
}();

template <class Word>
Word big_endian(const char* p) {
  Word v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (sizeof v == 8)
    return __builtin_bswap64(v);
  else
    return __builtin_bswap32(v);
}

// N key bytes in memcmp's order (unsigned bytes) as big-endian words, the
// last word overlapping the one before it.
template <std::size_t N>
int compare_words(const char* a, const char* b) {
  using Word = std::conditional_t<(N >= 8), std::uint64_t, std::uint32_t>;
  constexpr std::size_t w = sizeof(Word);
  for (std::size_t at = 0;; at += w) {
    if (at > N - w) at = N - w;
    const Word x = big_endian<Word>(a + at), y = big_endian<Word>(b + at);
    if (x != y) return x < y ? -1 : 1;
    if (at == N - w) return 0;
  }
}

// Keys compared as memcmp does, the lengths of the four indexes without
// its call.
int compare_keys(const char* a, const char* b, std::size_t n) {
  switch (n) {
    case 11: return compare_words<11>(a, b);
    case 6: return compare_words<6>(a, b);
    default: return std::memcmp(a, b, n);
  }
}

std::uint32_t le(std::string_view b, std::size_t at, int n) {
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

// The engine's file layer over one file of the check, for reading only:
// every name opens it, every write is refused.
// Reads are served from a window of 64 KiB read ahead: the notes are
// read in the order of the cards, which is mostly the order of the file.
struct SourceFiles final : FileLayer {
  explicit SourceFiles(const CheckSource& file) : source(file) {}
  static constexpr std::size_t kWindow = 64 * 1024;
  const CheckSource& source;
  std::vector<char> window;
  std::int64_t window_at = -1;  // file offset of window[0]; -1 nothing held
  int open_rw(const char*) override { return 3; }
  int create(const char*) override { return -1; }
  long read_at(int, std::int64_t offset, void* buf, std::size_t n) override {
    if (offset < 0 || n > kWindow) return source.read(offset, n, static_cast<char*>(buf));
    const auto held = static_cast<std::int64_t>(window.size());
    if (window_at < 0 || offset < window_at || offset + static_cast<std::int64_t>(n) > window_at + held) {
      window.resize(kWindow);
      const long got = source.read(offset, kWindow, window.data());
      if (got < 0) {
        window_at = -1;
        return -1;
      }
      window.resize(static_cast<std::size_t>(got));
      window_at = offset;
    }
    const std::int64_t from = offset - window_at;
    const std::size_t count = static_cast<std::size_t>(std::max<std::int64_t>(
        0, std::min<std::int64_t>(static_cast<std::int64_t>(n),
                                  window_at + static_cast<std::int64_t>(window.size()) - offset)));
    std::memcpy(buf, window.data() + from, count);
    return static_cast<long>(count);
  }
  long write_at(int, std::int64_t, const void*, std::size_t) override { return -1; }
  std::int64_t size(int) override { return source.size(); }
  int close(int) override { return 0; }
};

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
    check_notes();
    check_timer();
    check_last_person();
    return std::move(report_);
  }

 private:
  const CheckFiles& f_;
  CheckReport report_;
  TablesState tables_;
  bool tables_usable_ = false;
  std::bitset<1000> people_;  // the IDs of the tables file's people
  bool person(int id) const { return id >= 0 && id < 1000 && people_.test(static_cast<std::size_t>(id)); }
  bool table_usable_ = false;
  std::uint32_t header_length_ = 0;
  // What the keys of a record are built from, parsed from its text.
  struct CardFields {
    char date[8];  // WORKDATE up to a NUL, NUL-filled
    std::int16_t employee, client, project, task;
  };
  std::vector<CardFields> cards_;  // by record number - 1
  struct MemoRefField {
    std::int32_t recno;
    char field[kMemoFieldWidth + 1];  // the NOTES field, NUL-terminated
  };
  std::vector<MemoRefField> memos_;  // the records whose NOTES field names a note

  void problem(const std::string& file, const std::string& text) { report_.problems.push_back(file + ": " + text); }
  bool not_regular(const std::string& file) const {
    return std::find(f_.not_regular.begin(), f_.not_regular.end(), file) != f_.not_regular.end();
  }
  // What is said of a file that is not there to be checked.
  std::string absent(const std::string& file) const {
    return not_regular(file) ? "not a regular file; HOURDESK will not open it" : "missing";
  }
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
      problem(kTablesFile, absent(kTablesFile));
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
      else if (people_.test(static_cast<std::size_t>(code)))
        problem(kTablesFile, list_name(kEmployeeList) + " ID " + std::to_string(code) + " appears twice");
      else
        people_.set(static_cast<std::size_t>(code));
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
      problem(kTcTableFile, absent(kTcTableFile));
      report_.unreadable = true;
      return;
    }
    const CheckSource& source = *f_.table;
    const std::int64_t size = source.size();
    if (size < 32 + 2) {
      problem(kTcTableFile, std::to_string(size) + " bytes, too short for a table header");
      report_.unreadable = true;
      return;
    }
    // The header is at most 65,535 bytes long, and a descriptor 32.
    std::string t(static_cast<std::size_t>(std::min<std::int64_t>(size, 65535 + 32)), '\0');
    if (source.read(0, t.size(), t.data()) != static_cast<long>(t.size())) {
      problem(kTcTableFile, "cannot be read");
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
    if (header_length_ > size) {
      problem(kTcTableFile, "header length " + std::to_string(header_length_) + " is past the end of the file");
      usable = false;
    }
    if (!usable) {
      report_.unreadable = true;
      return;
    }
    const std::int64_t body = size - header_length_;
    auto records = static_cast<std::int32_t>(body / kRecordLength);
    const std::int64_t rest = body % kRecordLength;
    char last = 0;
    if (rest == 1 && source.read(size - 1, 1, &last) != 1) last = 0;
    if (rest > 1 || (rest == 1 && last != '\x1A'))
      problem(kTcTableFile, std::to_string(rest) + " bytes of a partial record after the last one");
    report_.records = records;
    report_.header_count = count;
    if (count != records)
      problem(kTcTableFile,
              "the header counts " + std::to_string(count) + " records, the file holds " + std::to_string(records));
    table_usable_ = true;
  }

  // ---- records ---------------------------------------------------------
  // Checks a code field; gives the number the timecard layer reads from it.
  int check_code(std::int32_t r, std::string_view text, const char* what, int list) {
    if (text.size() == 3) {
      // Three digits, as the program writes them.
      const unsigned a = static_cast<unsigned char>(text[0]) - '0', b = static_cast<unsigned char>(text[1]) - '0',
                     c = static_cast<unsigned char>(text[2]) - '0';
      if (a < 10 && b < 10 && c < 10) {
        const int code = static_cast<int>(a * 100 + b * 10 + c);
        if (tables_usable_ && !(list == kEmployeeList ? person(code) : code >= 1 && code <= count_of(list)))
          record_problem(
              r, std::string(what) + " " + std::to_string(code) + " is not in the " + list_name(list) + " list");
        return code;
      }
    }
    if (!number_field(text)) {
      record_problem(r, std::string(what) + " '" + printable_line(text) + "' is not a number");
      return tc_field_number(text);
    }
    // Blanks then digits: the layer's reading gives the same number.
    const int code = number(text);
    if (!tables_usable_) return code;
    bool known = list == kEmployeeList ? person(code) : code >= 1 && code <= count_of(list);
    if (!known)
      record_problem(r, std::string(what) + " " + std::to_string(code) + " is not in the " + list_name(list) + " list");
    return code;
  }

  // Whether an 8-byte WORKDATE is a valid stored date. Cards share few
  // dates, so the dates found valid are remembered (a slot per date value,
  // the last one wins); a date not found there is checked in full.
  std::array<std::uint64_t, 4096> valid_dates_{};  // 0: none (eight NULs are not a valid date)
  bool valid_date(std::string_view date) {
    std::uint64_t v = 0;
    std::memcpy(&v, date.data(), sizeof v);
    std::uint64_t& slot = valid_dates_[static_cast<std::size_t>((v * 0x9E3779B97F4A7C15ull) >> 52)];
    if (slot == v && v != 0) return true;
    if (!digits(date) || !valid_short_date(date.substr(2)) || stored_date(date.substr(2)) != date) return false;
    slot = v;
    return true;
  }

  void check_records() {
    const CheckSource& source = *f_.table;
    cards_.resize(static_cast<std::size_t>(report_.records));
    std::vector<char> piece(static_cast<std::size_t>(kRecordsPerPiece) * kRecordLength);
    for (std::int32_t first = 1; first <= report_.records; first += kRecordsPerPiece) {
      const std::int32_t n = std::min(kRecordsPerPiece, report_.records - first + 1);
      const std::size_t want = static_cast<std::size_t>(n) * kRecordLength;
      const std::int64_t at = header_length_ + static_cast<std::int64_t>(first - 1) * kRecordLength;
      if (source.read(at, want, piece.data()) != static_cast<long>(want)) {
        record_problem(first, "cannot be read");
        table_usable_ = false;
        return;
      }
      for (std::int32_t k = 0; k < n; ++k)
        check_record(first + k,
                     std::string_view(piece.data() + static_cast<std::size_t>(k) * kRecordLength, kRecordLength));
    }
  }

  // Checks one record and keeps what its keys are built from, as the
  // timecard layer reads the record (the date up to a NUL, the codes'
  // numbers).
  void check_record(std::int32_t r, std::string_view rec) {
    char flag = rec[0];
    if (flag != ' ' && flag != '*') record_problem(r, "deletion flag '" + printable_line(std::string(1, flag)) + "'");
    std::string_view text = rec.substr(1);
    std::string_view date = text.substr(0, 8);
    if (!valid_date(date)) record_problem(r, "work date '" + printable_line(date) + "' is not a valid date");
    CardFields& f = cards_[static_cast<std::size_t>(r - 1)];
    std::memset(f.date, 0, sizeof f.date);
    std::memcpy(f.date, date.data(), std::min(date.find('\0'), sizeof f.date));
    // Three-digit fields: their numbers fit.
    f.employee = static_cast<std::int16_t>(check_code(r, text.substr(8, 3), "employee", kEmployeeList));
    f.client = static_cast<std::int16_t>(check_code(r, text.substr(11, 3), "client code", kClientList));
    f.project = static_cast<std::int16_t>(check_code(r, text.substr(14, 3), "project code", kProjectList));
    f.task = static_cast<std::int16_t>(check_code(r, text.substr(17, 3), "task code", kTaskList));
    if (!number_field(text.substr(20, 4)))
      record_problem(r, "minutes '" + printable_line(text.substr(20, 4)) + "' are not 0-9999");
    char io = text[24];
    if (io != '0' && io != '1')
      record_problem(r, "export flag '" + printable_line(std::string(1, io)) + "', not 0 or 1");
    check_memo_field(r, text.substr(25, kMemoFieldWidth));
  }

  // The key record r should have in index i, key_length bytes: the ID and
  // the code as three digits each, or the ID and a date of eight bytes,
  // written into key_buf_ here; any other field through the layer's own key
  // builder (other_key). The view stays valid until the next call.
  std::string_view expected_key(int i, std::int32_t r) {
    const CardFields& f = cards_[static_cast<std::size_t>(r - 1)];
    const int key_length = g_tcdb.index_slots[static_cast<std::size_t>(i)].key_length;
    if (f.employee >= 0 && f.employee <= 999) {
      if (i == kIndexDate) {
        // A date of eight bytes with no NUL and no blank at either end is
        // the key's tail as it stands.
        std::uint64_t d = 0;
        std::memcpy(&d, f.date, sizeof d);
        const bool has_nul = ((d - 0x0101010101010101ull) & ~d & 0x8080808080808080ull) != 0;
        if (key_length == 11 && !has_nul && (d & 0xFF) != ' ' && (d >> 56) != ' ') {
          std::memcpy(key_buf_, kThreeDigits[static_cast<std::size_t>(f.employee)].data(), 4);
          std::memcpy(key_buf_ + 3, f.date, sizeof f.date);
          return std::string_view(key_buf_, 11);
        }
      } else {
        const int code = i == kIndexClient ? f.client : i == kIndexProject ? f.project : f.task;
        if (key_length == 6 && code >= 0 && code <= 999) {
          std::memcpy(key_buf_, kThreeDigits[static_cast<std::size_t>(f.employee)].data(), 4);
          std::memcpy(key_buf_ + 3, kThreeDigits[static_cast<std::size_t>(code)].data(), 4);
          return std::string_view(key_buf_, 6);
        }
      }
    }
    return other_key(i, f, key_length);
  }
  [[gnu::noinline]] std::string_view other_key(int i, const CardFields& f, int key_length) {
    key_card_.date.assign(f.date, strnlen(f.date, sizeof f.date));
    key_card_.employee = f.employee;
    key_card_.client = f.client;
    key_card_.project = f.project;
    key_card_.task = f.task;
    key_slow_ = tc_build_key(tc_key_tail(key_card_, i), key_length, key_card_.employee);
    key_slow_.resize(static_cast<std::size_t>(key_length), ' ');
    return key_slow_;
  }
  char key_buf_[16] = {};
  Timecard key_card_;
  std::string key_slow_;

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
    MemoRefField m{r, {}};
    std::memcpy(m.field, field.data(), kMemoFieldWidth);
    memos_.push_back(m);
  }

  // ---- indexes ---------------------------------------------------------
  // An index is read once from start to end; what the walk of its tree
  // needs is kept: each page's count and kind, interior pages whole, and
  // the record number of each leaf pair. A pair's key is kept only when it
  // is not the key its record gives (or there is no table to give one):
  // every other key is built again from the record when the walk needs it,
  // so a sound index costs four bytes a pair. The walk and the checks then
  // read no file.
  struct PageInfo {
    std::uint8_t count = 0;  // the count byte
    bool interior = false;   // a child pointer in its first entry
    std::uint32_t at = 0;    // interior: its place in interiors; leaf: its first pair in the pairs
  };

  struct Walk {
    Walk(int i, std::string name, std::uint32_t whole_pages, int key_bytes, int entry_bytes)
        : index(i),
          file(std::move(name)),
          file_pages(whole_pages),
          key_length(key_bytes),
          entry_length(entry_bytes),
          seen(whole_pages, 0) {}
    int index;
    std::string file;
    std::uint32_t file_pages;
    int key_length;
    int entry_length;
    std::vector<PageInfo> pages;
    std::string interiors;              // interior pages, 512 bytes each
    std::vector<std::int32_t> recnos;   // record number per leaf pair
    std::vector<bool> own_key;          // per leaf pair: its key is not the one its record gives
    std::vector<bool> disorder;         // per leaf pair: it does not come after the pair before it in its page
    std::vector<std::uint32_t> owners;  // the pairs with own_key set, ascending
    std::string own_keys;               // their keys, key_length bytes each, in that order
    std::vector<char> seen;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> walked;  // the leaves' pairs in tree order: first, count
    int leaf_depth = -1;
  };

  // The key of pair k of the index; valid until the next call.
  std::string_view pair_key(const Walk& w, std::size_t k) {
    if (!w.own_key[k]) return expected_key(w.index, w.recnos[k]);
    const auto at = static_cast<std::size_t>(std::lower_bound(w.owners.begin(), w.owners.end(), k) - w.owners.begin());
    const auto kl = static_cast<std::size_t>(w.key_length);
    return std::string_view(w.own_keys).substr(at * kl, kl);
  }

  // Reads the pages of the index. False (with the problem said) when the
  // file cannot be read.
  bool read_pages(const CheckSource& source, Walk& w) {
    w.pages.resize(w.file_pages);
    const int room = (kPage - 8) / w.entry_length;
    const auto kl = static_cast<std::size_t>(w.key_length);
    // A sound index holds a pair per record.
    if (table_usable_) w.recnos.reserve(static_cast<std::size_t>(report_.records));
    std::vector<char> piece(static_cast<std::size_t>(kPagesPerPiece) * kPage);
    for (std::uint32_t first = 1; first < w.file_pages; first += kPagesPerPiece) {
      const std::uint32_t n = std::min<std::uint32_t>(kPagesPerPiece, w.file_pages - first);
      const std::size_t want = static_cast<std::size_t>(n) * kPage;
      if (source.read(static_cast<std::int64_t>(first) * kPage, want, piece.data()) != static_cast<long>(want)) {
        problem(w.file, "cannot be read");
        return false;
      }
      for (std::uint32_t k = 0; k < n; ++k) {
        std::string_view bytes(piece.data() + static_cast<std::size_t>(k) * kPage, kPage);
        PageInfo& info = w.pages[first + k];
        info.count = static_cast<std::uint8_t>(bytes[0]);
        info.interior = info.count > 0 && le(bytes, 4, 4) != 0;
        if (info.count + (info.interior ? 1 : 0) > room) continue;
        if (info.interior) {
          info.at = static_cast<std::uint32_t>(w.interiors.size() / kPage);
          w.interiors.append(bytes);
          continue;
        }
        info.at = static_cast<std::uint32_t>(w.recnos.size());
        auto entry = [&](int p) {
          return 4 + static_cast<std::size_t>(p - 1) * static_cast<std::size_t>(w.entry_length);
        };
        // The records of a page lie all over the table: asked for at once.
        if (table_usable_)
          for (int p = 1; p <= info.count; ++p) {
            const auto r = static_cast<std::int32_t>(le(bytes, entry(p) + 4, 4));
            if (r >= 1 && r <= report_.records) __builtin_prefetch(&cards_[static_cast<std::size_t>(r - 1)]);
          }
        for (int p = 1; p <= info.count; ++p) {
          const std::size_t e = entry(p);
          const std::string_view key = bytes.substr(e + 8, kl);
          const auto r = static_cast<std::int32_t>(le(bytes, e + 4, 4));
          const bool own = !table_usable_ || r < 1 || r > report_.records ||
                           compare_keys(key.data(), expected_key(w.index, r).data(), kl) != 0;
          if (own) {
            w.owners.push_back(static_cast<std::uint32_t>(w.recnos.size()));
            w.own_keys.append(key);
          }
          bool out_of_order = false;
          if (p > 1) {
            const int c = compare_keys(bytes.data() + e + 8 - w.entry_length, key.data(), kl);
            out_of_order = c > 0 || (c == 0 && w.recnos.back() >= r);
          }
          w.recnos.push_back(r);
          w.own_key.push_back(own);
          w.disorder.push_back(out_of_order);
        }
      }
    }
    return true;
  }

  // Walks the subtree at page (reached from parent, 0 for the root); the
  // greatest key below it goes to *greatest. False when the page is unusable.
  bool walk(Walk& w, std::uint32_t page, std::uint32_t parent, int depth, std::string* greatest) {
    auto where = [page] { return "page " + std::to_string(page); };
    if (depth >= kMaxDepth) {
      problem(w.file, "the tree is deeper than " + std::to_string(kMaxDepth) + " levels at " + where());
      return false;
    }
    if (page == 0 || page >= w.file_pages) {
      problem(w.file, where() + (parent ? ", named by page " + std::to_string(parent) : std::string(" (the root)")) +
                          ", is outside the file");
      return false;
    }
    if (w.seen[page]) {
      problem(w.file, where() + " is reached a second time (from page " + std::to_string(parent) + ")");
      return false;
    }
    w.seen[page] = 1;
    const PageInfo info = w.pages[page];
    int count = info.count;
    bool interior = info.interior;
    int room = (kPage - 8) / w.entry_length;
    if (count + (interior ? 1 : 0) > room) {
      problem(w.file, where() + " counts " + std::to_string(count) + " keys, more than a page holds");
      return false;
    }
    if (!interior) {
      if (w.leaf_depth < 0) w.leaf_depth = depth;
      if (w.leaf_depth != depth && count > 0)
        problem(w.file, where() + " is a leaf at depth " + std::to_string(depth + 1) + ", others at " +
                            std::to_string(w.leaf_depth + 1));
      if (count > 0) {
        w.walked.emplace_back(info.at, static_cast<std::uint32_t>(count));
        *greatest = std::string(pair_key(w, info.at + static_cast<std::uint32_t>(count) - 1));
      }
      return true;
    }
    // Copied: the walk below may read other pages.
    const std::string bytes = w.interiors.substr(static_cast<std::size_t>(info.at) * kPage, kPage);
    auto entry = [&](int pos) {
      return 4 + static_cast<std::size_t>(pos - 1) * static_cast<std::size_t>(w.entry_length);
    };
    for (int p = 1; p <= count + 1; ++p) {
      std::size_t e = entry(p);
      std::string below;
      if (!walk(w, le(bytes, e, 4), page, depth + 1, &below)) continue;
      if (p <= count) {
        std::string key = bytes.substr(e + 8, static_cast<std::size_t>(w.key_length));
        if (key != below)
          problem(w.file, where() + " entry " + std::to_string(p) + " holds key '" + printable_line(key) +
                              "', the greatest key below it is '" + printable_line(below) + "'");
      }
      *greatest = below;
    }
    return true;
  }

  void check_index(int i) {
    const IndexSlot& slot = g_tcdb.index_slots[static_cast<std::size_t>(i)];
    std::string file = slot.file_name;
    const CheckFile& source = f_.indexes[static_cast<std::size_t>(i)];
    if (!source) {
      problem(file, absent(file));
      return;
    }
    const std::int64_t size = source->size();
    if (size < kPage) {
      problem(file, std::to_string(size) + " bytes, too short for an index header");
      return;
    }
    std::string x(kPage, '\0');
    if (source->read(0, x.size(), x.data()) != kPage) {
      problem(file, "cannot be read");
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
    // An index is at most 2^32 pages long (its page numbers are 32 bits).
    const std::int64_t page_limit = std::int64_t{1} << 32;
    auto file_pages = static_cast<std::uint32_t>(std::min<std::int64_t>((size + kPage - 1) / kPage, page_limit - 1));
    auto whole_pages = static_cast<std::uint32_t>(std::min<std::int64_t>(size / kPage, page_limit - 1));
    if (pages > file_pages)
      problem(file,
              "the header counts " + std::to_string(pages) + " pages, the file holds " + std::to_string(file_pages));
    Walk w(i, file, whole_pages, key_length, entry_length);
    if (!read_pages(*source, w)) return;
    std::string greatest;
    if (!walk(w, root, 0, 0, &greatest)) return;
    check_pairs(w);
  }

  // One pass over the pairs in tree order: each pair after the one before
  // it (by key bytes, then by record number), said as it is met; and, with
  // the table, every record keyed exactly once with the key it gives, no
  // other key. Those problems are put in the order of their keys and record
  // numbers after the order problems.
  void check_pairs(const Walk& w) {
    struct KeyProblem {
      std::string key;
      std::int32_t recno;
      std::string text;
    };
    std::vector<KeyProblem> found;
    std::vector<std::uint8_t> keyed(table_usable_ ? cards_.size() + 1 : 0, 0);
    const std::string& file = w.file;
    const auto kl = static_cast<std::size_t>(w.key_length);
    // The order within a page was seen as it was read; here the first
    // pair of each leaf is put after the last one of the leaf before it.
    char previous_key[kPage];
    std::int32_t previous_recno = 0;
    bool have_previous = false;
    auto out_of_order = [&](std::string_view key, std::int32_t r) {
      problem(file, "key '" + printable_line(key) + "' (record " + std::to_string(r) + ") comes after '" +
                        printable_line(std::string_view(previous_key, kl)) + "' (record " +
                        std::to_string(previous_recno) + "): out of order");
    };
    for (const auto& [first, count] : w.walked) {
      for (std::size_t k = first; k < first + count; ++k) {
        const std::int32_t r = w.recnos[k];
        if (k == first && have_previous) {
          const std::string_view key = pair_key(w, k);
          const int c = compare_keys(previous_key, key.data(), kl);
          if (c > 0 || (c == 0 && previous_recno >= r)) out_of_order(key, r);
        } else if (k > first && w.disorder[k]) {
          std::memcpy(previous_key, pair_key(w, k - 1).data(), kl);
          previous_recno = w.recnos[k - 1];
          out_of_order(pair_key(w, k), r);
        }
        have_previous = true;
        if (!table_usable_) continue;
        if (r < 1 || r > report_.records) {
          const std::string_view key = pair_key(w, k);
          found.push_back({std::string(key), r,
                           file + ": key '" + printable_line(key) + "' names record " + std::to_string(r) +
                               ", which the table does not hold"});
          continue;
        }
        if (w.own_key[k]) {
          const std::string_view key = pair_key(w, k);
          found.push_back({std::string(key), r,
                           file + ": key '" + printable_line(key) + "' for record " + std::to_string(r) +
                               " is not the key the record gives"});
        } else if (keyed[static_cast<std::size_t>(r)]) {
          found.push_back(
              {std::string(pair_key(w, k)), r, file + ": record " + std::to_string(r) + " is keyed more than once"});
        } else {
          keyed[static_cast<std::size_t>(r)] = 1;
        }
      }
      const std::size_t last = first + count - 1;
      std::memcpy(previous_key, pair_key(w, last).data(), kl);
      previous_recno = w.recnos[last];
    }
    if (!table_usable_) return;
    for (std::int32_t r = 1; r <= report_.records; ++r) {
      if (keyed[static_cast<std::size_t>(r)]) continue;
      const std::string_view want = expected_key(w.index, r);
      found.push_back({std::string(want), r,
                       file + ": record " + std::to_string(r) + " has no key '" + printable_line(want) + "'"});
    }
    std::stable_sort(found.begin(), found.end(), [](const KeyProblem& a, const KeyProblem& b) {
      return a.key != b.key ? a.key < b.key : a.recno < b.recno;
    });
    for (KeyProblem& p : found) report_.problems.push_back(std::move(p.text));
  }

  // ---- notes -----------------------------------------------------------
  void check_notes() {
    // The program will not open a notes file that is not a regular one,
    // whether or not a card names a note.
    if (!f_.notes && not_regular(kTcNotesFile)) {
      problem(kTcNotesFile, absent(kTcNotesFile));
      return;
    }
    if (!table_usable_ || memos_.empty()) return;
    if (!f_.notes) {
      problem(kTcNotesFile, "missing, and " + std::to_string(memos_.size()) + " timecards name notes in it");
      return;
    }
    // The references are read by the notes file layer itself, over the
    // file as the check reads it.
    SourceFiles memory(*f_.notes);
    FileLayer* before = g_engine.files;
    std::int16_t error_before = g_engine.db_error;
    g_engine.files = &memory;
    DbtHandle* notes = nullptr;
    if (dbt_open("notes", &notes) != DbStatus::Ok) {
      problem(kTcNotesFile, "cannot be read (" + std::to_string(g_engine.db_error) + ")");
    } else {
      std::vector<char> text(kMemoTextMax + 1);
      for (const MemoRefField& m : memos_) {
        if (dbt_read(notes, m.field, text.data()) == DbStatus::Ok) continue;
        const std::int32_t r = m.recno;
        const std::string field(m.field, kMemoFieldWidth);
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
    // A timer file that is not a regular file ends the program's start.
    if (!f_.timer) {
      if (not_regular(kTimerFile)) problem(kTimerFile, absent(kTimerFile));
      return;
    }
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
    if (tables_usable_ && !person(id))
      problem(kLastFile, "person " + std::to_string(id) + " is not in the " + list_name(kEmployeeList) + " list");
  }
};

}  // namespace

long BytesSource::read(std::int64_t at, std::size_t n, char* out) const {
  if (at < 0) return -1;
  if (at >= size()) return 0;
  const std::size_t count = std::min(n, bytes_.size() - static_cast<std::size_t>(at));
  std::memcpy(out, bytes_.data() + at, count);
  return static_cast<long>(count);
}

CheckReport check_files(const CheckFiles& files) { return Checker(files).run(); }

std::int32_t table_records_in_file(const std::string& table) {
  if (table.size() < 12) return -1;
  std::uint32_t header_length = le(table, 8, 2);
  std::uint32_t record_length = le(table, 10, 2);
  if (record_length == 0 || header_length > table.size()) return -1;
  return static_cast<std::int32_t>((table.size() - header_length) / record_length);
}
