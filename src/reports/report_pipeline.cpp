// Record selection, sorting and totals of a report (see the header for the
// key layouts).
#include "reports/report_pipeline.h"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dates/dates.h"
#include "db/ndx_build.h"
#include "platform/paths.h"
#include "platform/text_format.h"
#include "reports/report_selection.h"

namespace {

constexpr std::int64_t kEightDigits = 99999999;
constexpr auto kPollInterval = std::chrono::milliseconds(50);
constexpr int kLastEmployee = 999;
// Bytes of the table's record buffer while a report reads its cards.
constexpr std::uint16_t kScanBuffer = 32 * 1024;
// Pages of the date index read at once by the walk over the range.
constexpr int kDateReadAhead = 64;

// value with leading zeros to width digits (more when it has more; a
// minus sign first), as "%0*lld" writes it, without snprintf: every key of
// a report is made of these.
void put_number(std::string& out, std::int64_t value, int width) {
  char buf[24];
  char* end = buf + sizeof buf;
  char* p = end;
  const bool negative = value < 0;
  std::uint64_t v = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  do {
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  const int digits = static_cast<int>(end - p);
  const int pad = width - digits - (negative ? 1 : 0);
  if (negative) out += '-';
  if (pad > 0) out.append(static_cast<std::size_t>(pad), '0');
  out.append(p, end);
}

// A decimal number of a fixed-width text (digits only; anything else ends it).
std::int64_t read_number(const char* p, int width) {
  std::int64_t v = 0;
  for (int i = 0; i < width && p[i] >= '0' && p[i] <= '9'; ++i) v = v * 10 + (p[i] - '0');
  return v;
}

std::int64_t level_value(int code, const Timecard& card) {
  switch (code) {
    case kLevelDate:
      return read_number(card.date.c_str(), static_cast<int>(std::min<std::size_t>(card.date.size(), 8)));
    case kLevelEmployee: return card.employee;
    case kLevelClient: return card.client;
    case kLevelProject: return card.project;
    default: return card.task;
  }
}

void report_error(const ReportHooks& hooks, std::string_view message) {
  if (hooks.error) hooks.error(message);
}

// Creates and opens a work index; on failure shows the matching message.
bool make_index(const std::string& path, int key_length, NdxHandle** out, const ReportHooks& hooks,
                const char* create_failed, const char* open_failed) {
  if (ndx_create(path, "DUMMY", key_length, 'C') != DbStatus::Ok) {
    report_error(hooks, create_failed);
    return false;
  }
  if (ndx_open(path, out) != DbStatus::Ok) {
    *out = nullptr;
    report_error(hooks, open_failed);
    return false;
  }
  return true;
}

// The walk over the date index (key: employee as 3 digits, then WORKDATE):
// each person's cards from the lower bound on, person after person. The
// decisions are made on the keys, which carry the employee and the date;
// only the cards in range are read.
class RangeWalk {
 public:
  RangeWalk(NdxHandle* date_index, const ReportBounds& bounds, const ReportHooks& hooks)
      : index_(date_index), bounds_(bounds), hooks_(hooks) {}

  bool first(const std::string& employees) {
    trace("\nIN GETFIRST DATE");
    if (!index_ || ndx_rewind(index_) != DbStatus::Ok) return false;
    rest_ = employees;
    all_ = employees == "ALL";
    next_target_ = 1;
    return seek();
  }

  bool next() {
    char key[16] = {};
    std::int32_t recno = 0;
    const bool got = ndx_next(index_, key, &recno) == DbStatus::Ok;
    if (tracing()) trace(format_text("\nIN GETNEXT DATE, GET RC=%d", got ? 1 : 0));
    if (!got) return all_ ? false : seek();
    take(key, recno);
    if (tracing())
      trace(format_text("\n   GOT REC1=%ld, EMP=%d, DATE=%s (vs %s thru %s)", static_cast<long>(recno_), employee_,
                        date_.c_str(), bounds_.lower.c_str(), bounds_.upper.c_str()));
    if (employee_ == target_) {
      trace("\nCHKING DATES IN GETNEXT DATE");
      if (in_bounds()) {
        trace("         ****** KEEPING ********");
        return true;
      }
      if (all_) next_target_ = target_ + 1;
      trace("\nSKIPPING RECORD");
    } else if (all_) {
      next_target_ = employee_;
    }
    return seek();
  }

  std::int32_t recno() const { return recno_; }

 private:
  void trace(std::string_view text) const {
    if (hooks_.trace) hooks_.trace(text);
  }
  bool tracing() const { return static_cast<bool>(hooks_.trace); }

  void take(const char* key, std::int32_t recno) {
    employee_ = static_cast<int>(read_number(key, 3));
    date_.assign(key + 3, 8);
    recno_ = recno;
  }
  bool in_bounds() const { return bounds_.lower <= date_ && date_ <= bounds_.upper; }

  // The next listed person's ID, 0 when the list is used up.
  int next_listed_employee() {
    if (rest_.empty()) return 0;
    const std::size_t comma = rest_.find(',');
    std::string part = rest_.substr(0, comma);
    rest_ = comma == std::string::npos ? std::string() : rest_.substr(comma + 1);
    return std::atoi(part.c_str());
  }

  // Seeks the first key at or after (target, lower bound) for one target
  // after another until a card in range is found.
  bool seek() {
    for (;;) {
      trace("\nCONFIRM SEARCH:");
      if (all_) {
        target_ = next_target_;
        if (target_ > kLastEmployee) return false;
      } else {
        target_ = next_listed_employee();
        if (target_ == 0) {
          if (rest_.empty()) return false;
          continue;
        }
      }
      if (!seek_employee_date()) {
        if (all_) return false;
        continue;  // nothing at or after this person: the next listed one
      }
      if (tracing())
        trace(format_text("\n   GOT CONFIRMED REC=%ld, EMP=%d, DATE=%s (vs %s thru %s)", static_cast<long>(recno_),
                          employee_, date_.c_str(), bounds_.lower.c_str(), bounds_.upper.c_str()));
      if (employee_ == target_ && in_bounds()) {
        trace("      ****** KEEPING THIS ONE");
        return true;
      }
      if (all_) next_target_ = target_ + 1;
    }
  }

  bool seek_employee_date() {
    if (target_ < 0 || target_ > kLastEmployee) return false;
    char want[16] = {};
    want[0] = static_cast<char>('0' + target_ / 100);
    want[1] = static_cast<char>('0' + target_ / 10 % 10);
    want[2] = static_cast<char>('0' + target_ % 10);
    std::memcpy(want + 3, bounds_.lower.c_str(), std::min<std::size_t>(bounds_.lower.size(), 8));
    if (tracing())
      trace(format_text("\n   LOCATING EMPDATE FOR %d, %s ==> '%s'", target_, bounds_.lower.c_str(), want));
    std::int32_t recno = 0;
    const DbStatus st = ndx_seek(index_, want, &recno);
    if (st != DbStatus::Ok && st != DbStatus::Greater) {
      if (tracing()) trace(format_text("\nLOCATE-EMPDATE RC=%d", static_cast<int>(st)));
      return false;
    }
    trace("\nLOCATED GOOD EMP/DATE");
    char key[16] = {};
    if (ndx_current(index_, key, &recno) != DbStatus::Ok) return false;
    take(key, recno);
    return true;
  }

  NdxHandle* index_;
  const ReportBounds& bounds_;
  const ReportHooks& hooks_;
  bool all_ = false;
  std::string rest_;     // the part of the employee list not yet walked
  int target_ = 0;       // the person being walked
  int next_target_ = 1;  // all-people mode: the next person to try
  int employee_ = 0;     // employee, date and record of the current key
  std::string date_;
  std::int32_t recno_ = 0;
};

// Rate limit of the progress repaint and the Esc test.
class Poll {
 public:
  bool due() {
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < kPollInterval) return false;
    last_ = now;
    return true;
  }

 private:
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace

ReportWorkFiles::ReportWorkFiles(std::string work_dir) : dir_(std::move(work_dir)) {}

ReportWorkFiles::~ReportWorkFiles() {
  if (kept_)
    (void)close();
  else
    remove();
}

DbStatus ReportWorkFiles::close() {
  DbStatus first = DbStatus::Ok;
  for (NdxHandle** h : {&sort_index, &summary_index}) {
    if (!*h) continue;
    DbStatus st = ndx_close(*h);
    if (first == DbStatus::Ok) first = st;
    *h = nullptr;
  }
  return first;
}

void ReportWorkFiles::remove() {
  (void)close();
  engine_files().remove(sort_path().c_str());
  engine_files().remove(summary_path().c_str());
}

void ReportWorkFiles::keep() {
  (void)close();
  kept_ = true;
}

int level_width(int code) { return code == kLevelDate ? 8 : 3; }

int levels_width(const std::vector<int>& levels) {
  int w = 0;
  for (int code : levels) w += level_width(code);
  return w;
}

ReportBounds report_bounds(const ReportCriteria& criteria) {
  auto bound = [](std::string text, const char* open) {
    const std::size_t a = text.find_first_not_of(' ');
    if (a == std::string::npos) return std::string(open);
    text = text.substr(a, text.find_last_not_of(' ') - a + 1);
    std::string stored = stored_date(text);
    return stored.empty() ? std::string(open) : stored;
  };
  return {bound(criteria.from_text, "00000000"), bound(criteria.to_text, "99999999")};
}

std::int64_t report_level_value(int code, const Timecard& card) {
  return std::clamp<std::int64_t>(level_value(code, card), 0, level_width(code) == 8 ? kEightDigits : 999);
}

namespace {

// Appends a card's sort key for the levels to key.
void append_sort_key(std::string& key, const std::vector<int>& levels, const Timecard& card) {
  for (int code : levels) put_number(key, level_value(code, card), level_width(code));
  put_number(key, std::clamp(card.minutes, 0, 9999), 4);
}

// Puts the record numbers the walk named in ascending order, a number
// named twice kept twice: through a bitmap of the records when every
// number is positive, none repeats and the highest is not far past their
// count (far cheaper than a sort), else by a sort.
void sort_records(std::vector<std::int32_t>& recnos) {
  std::int32_t high = 0;
  for (const std::int32_t r : recnos) {
    if (r <= 0) {
      std::sort(recnos.begin(), recnos.end());
      return;
    }
    high = std::max(high, r);
  }
  const std::size_t words = static_cast<std::size_t>(high) / 64 + 1;
  if (words > 4 * recnos.size() + 1024) {
    std::sort(recnos.begin(), recnos.end());
    return;
  }
  std::vector<std::uint64_t> marks(words, 0);
  for (const std::int32_t r : recnos) {
    std::uint64_t& word = marks[static_cast<std::size_t>(r) / 64];
    const std::uint64_t bit = std::uint64_t{1} << (static_cast<unsigned>(r) % 64);
    if (word & bit) {
      std::sort(recnos.begin(), recnos.end());
      return;
    }
    word |= bit;
  }
  std::size_t n = 0;
  for (std::size_t i = 0; i < words; ++i)
    for (std::uint64_t word = marks[i]; word != 0; word &= word - 1)
      recnos[n++] = static_cast<std::int32_t>(i * 64 + static_cast<std::size_t>(std::countr_zero(word)));
}

// Cards read between two looks at the clock for the progress and the Esc
// test: the clock costs more than a card.
constexpr std::size_t kCardsPerPoll = 256;

}  // namespace

std::string report_sort_key(const std::vector<int>& levels, const Timecard& card) {
  std::string key;
  key.reserve(static_cast<std::size_t>(levels_width(levels) + 4));
  append_sort_key(key, levels, card);
  return key;
}

std::string report_summary_key(const std::vector<int>& levels, const std::vector<std::int64_t>& values, int level,
                               char kind, std::int64_t minutes, std::int64_t count) {
  std::string key;
  key.reserve(static_cast<std::size_t>(levels_width(levels) + 17));
  for (std::size_t p = 0; p < levels.size(); ++p) {
    const int width = level_width(levels[p]);
    if (static_cast<int>(p) <= level)
      put_number(key, std::clamp<std::int64_t>(values[p], 0, width == 8 ? kEightDigits : 999), width);
    else
      key.append(static_cast<std::size_t>(width), '-');
  }
  key += kind;
  put_number(key, std::clamp<std::int64_t>(minutes, 0, kEightDigits), 8);
  put_number(key, std::clamp<std::int64_t>(count, 0, kEightDigits), 8);
  return key;
}

ReportScan select_and_sort(const ReportCriteria& criteria, ReportWorkFiles& files, const ReportHooks& hooks,
                           std::int64_t* kept_out) {
  std::int64_t kept = 0;
  if (kept_out) *kept_out = 0;
  const ReportBounds bounds = report_bounds(criteria);
  auto trace = [&](const std::string& text) {
    if (hooks.trace) hooks.trace(text);
  };
  trace(format_text("RPT FROM '%s' TO '%s'", bounds.lower.c_str(), bounds.upper.c_str()));
  const std::string employees = selected_employees(criteria.selection);
  trace(format_text("\nEMPLIST USED: %s\n", employees.c_str()));

  // The date index's leaves lie one after another once it was built bottom
  // up: the walk reads them kDateReadAhead pages at a time.
  NdxHandle* date_index = g_tcdb.index_slots[kIndexDate].handle;
  ndx_set_read_ahead(date_index, kDateReadAhead);
  struct PageByPage {
    NdxHandle* index;
    ~PageByPage() { ndx_set_read_ahead(index, 0); }
  } page_by_page{date_index};
  RangeWalk walk(date_index, bounds, hooks);
  bool more = walk.first(employees);
  if (!more) return ReportScan::NothingInRange;

  const int key_length = levels_width(criteria.levels) + 4;
  if (criteria.keys_one_by_one &&
      !make_index(files.sort_path(), key_length, &files.sort_index, hooks, "UNABLE TO CREATE REPORT INDEX1 FILE",
                  "UNABLE TO OPEN REPORT INDEX1 FILE"))
    return ReportScan::Failed;
  if (hooks.scan_started) hooks.scan_started();

  // The walk decides on the date index's keys alone; the records it names
  // are then read in the order of the table, through a large buffer, and
  // the sort keys of the cards kept go into RPT1.NDX at once, sorted and
  // built bottom up. Which cards are kept, and the keys, do not depend on
  // that order.
  Poll poll;
  std::vector<std::int32_t> recnos;
  for (; more; more = walk.next()) recnos.push_back(walk.recno());
  sort_records(recnos);
  DbfHandle* table = g_tcdb.tc_table;
  (void)dbf_set_buffer_size(table, kScanBuffer);
  struct NormalBuffer {
    DbfHandle* table;
    ~NormalBuffer() { (void)dbf_set_buffer_size(table, 0); }
  } normal{table};

  files.sorted = false;
  NdxPairs& pairs = files.sort_pairs;
  pairs = NdxPairs{};
  pairs.key_length = key_length;
  if (!criteria.keys_one_by_one) pairs.reserve(recnos.size());
  bool read_failure_shown = false;
  Timecard& card = g_stack.slots[0];
  std::string key;
  key.reserve(static_cast<std::size_t>(key_length));
  for (std::size_t at = 0; at < recnos.size(); ++at) {
    const std::int32_t recno = recnos[at];
    if (!tc_read_into_slot(recno, card)) {
      if (!read_failure_shown) report_error(hooks, "ERROR READING TIMECARD RECORD");
      read_failure_shown = true;
      continue;
    }
    if (card.erased) continue;
    if (card_passes_selection(criteria.selection, card)) {
      ++kept;
      if (hooks.card_kept) hooks.card_kept(card);
      key.clear();
      append_sort_key(key, criteria.levels, card);
      if (!criteria.keys_one_by_one) {
        pairs.add(key.c_str(), card.recno);
      } else if (ndx_add_key(files.sort_index, key.c_str(), card.recno) != DbStatus::Ok) {
        report_error(hooks, "REPORT INDEX1 KEY-ADD FAILED");
        if (kept_out) *kept_out = kept;
        return ReportScan::Abandoned;
      }
    }
    if (at % kCardsPerPoll == 0 && poll.due()) {
      if (hooks.progress) hooks.progress(kept);
      if (hooks.stop_requested && hooks.stop_requested()) {
        if (kept_out) *kept_out = kept;
        return ReportScan::Stopped;
      }
    }
  }
  if (kept_out) *kept_out = kept;
  if (!criteria.keys_one_by_one) {
    // A file that cannot be made ends Reports, as when it is created
    // first; keys that cannot be written drop the report, as a failed add.
    const DbStatus st = ndx_build(files.sort_path(), "DUMMY", 'C', pairs, false, &files.sort_room);
    if (st == DbStatus::WriteFailed) {
      engine_files().remove(files.sort_path().c_str());
      report_error(hooks, "REPORT INDEX1 KEY-ADD FAILED");
      return ReportScan::Abandoned;
    }
    if (st != DbStatus::Ok) {
      report_error(hooks, "UNABLE TO CREATE REPORT INDEX1 FILE");
      return ReportScan::Failed;
    }
    if (ndx_open(files.sort_path(), &files.sort_index) != DbStatus::Ok) {
      files.sort_index = nullptr;
      report_error(hooks, "UNABLE TO OPEN REPORT INDEX1 FILE");
      return ReportScan::Failed;
    }
    // The room holds the pairs' order in RPT1.NDX: the summary reads them
    // from here.
    files.sorted = true;
  }
  if (hooks.progress) hooks.progress(kept);
  if (hooks.scan_finished) hooks.scan_finished();
  return ReportScan::Done;
}

namespace {

// The running totals of build_summary_index.
class SummaryBuilder {
 public:
  SummaryBuilder(const ReportCriteria& criteria, NdxHandle* out, ReportExactTotals& exact, const ReportHooks& hooks)
      : one_by_one_(criteria.keys_one_by_one),
        levels_(criteria.levels),
        out_(out),
        exact_(exact),
        hooks_(hooks),
        current_(levels_.size(), -1),
        fresh_(levels_.size(), -1),
        minutes_(levels_.size(), 0),
        counts_(levels_.size(), 0) {
    pairs_.key_length = levels_width(levels_) + 17;
    slots_.assign(levels_.size(), 0);
    if (!one_by_one_) grand_slot_ = reserve_slot();
  }

  // One sort key: false when a summary key could not be added.
  bool add(const char* key, std::int32_t recno, bool notes) {
    std::int64_t t = 0;
    const bool starting = first_;
    const int change = read_sort_key(key, t);
    if (change == -1) {
      run_minutes_ += t;
    } else {
      if (!close_groups(change, run_count_, run_minutes_)) return false;
      for (std::size_t i = static_cast<std::size_t>(change); i < levels_.size(); ++i) current_[i] = fresh_[i];
      grand_minutes_ += run_minutes_;
      grand_count_ += run_count_;
      run_minutes_ = t;
      run_count_ = 0;
    }
    ++run_count_;
    any_ = true;
    if (!one_by_one_ && (starting || change != -1)) open_slots(starting ? 0 : change);
    if (notes && !add_summary_key(static_cast<int>(levels_.size()) - 1, t, 0, recno, 'D')) return false;
    return true;
  }

  bool finish() {
    if (any_) {
      if (!close_groups(0, run_count_, run_minutes_)) return false;
      grand_minutes_ += run_minutes_;
      grand_count_ += run_count_;
    }
    return add_summary_key(-1, grand_minutes_, grand_count_, 1, ' ');
  }

  // The summary keys gathered (when not added one by one), one per group,
  // card and the grand total, in the order of RPT2.NDX: each total has its
  // place kept when its group starts and gets its key when the group
  // ends, so that it comes before its subgroups and cards.
  NdxPairs& pairs() { return pairs_; }

 private:
  // A place for a total's pair, filled when the total is known.
  std::size_t reserve_slot() {
    const std::size_t slot = pairs_.count();
    pairs_.keys.resize(pairs_.keys.size() + static_cast<std::size_t>(pairs_.key_length));
    pairs_.recnos.push_back(1);
    return slot;
  }
  // The groups from level from inwards start: their totals' places.
  void open_slots(int from) {
    for (std::size_t l = static_cast<std::size_t>(from); l < levels_.size(); ++l) slots_[l] = reserve_slot();
  }

  // Cuts a sort key into its level values and minutes; the outermost level
  // whose value changed, or -1 (also for the first key, which starts every
  // group).
  int read_sort_key(const char* key, std::int64_t& t) {
    int offset = 0;
    for (std::size_t p = 0; p < levels_.size(); ++p) {
      const int w = level_width(levels_[p]);
      fresh_[p] = read_number(key + offset, w);
      offset += w;
    }
    t = read_number(key + offset, 4);
    if (first_) {
      first_ = false;
      current_ = fresh_;
      return -1;
    }
    for (std::size_t p = 0; p < levels_.size(); ++p)
      if (fresh_[p] != current_[p]) return static_cast<int>(p);
    return -1;
  }

  bool close_groups(int from, std::int64_t n, std::int64_t t) {
    for (int i = static_cast<int>(levels_.size()) - 1; i >= 0; --i) {
      const std::size_t l = static_cast<std::size_t>(i);
      minutes_[l] += t;
      counts_[l] += n;
      if (i >= from) {
        if (!add_summary_key(i, minutes_[l], counts_[l], 1, ' ')) return false;
        minutes_[l] = 0;
        counts_[l] = 0;
      }
    }
    return true;
  }

  bool add_summary_key(int level, std::int64_t minutes, std::int64_t count, std::int32_t recno, char kind) {
    const std::string key = report_summary_key(levels_, current_, level, kind, minutes, count);
    if (hooks_.key_trace)
      hooks_.key_trace(format_text("\nREC: %s (%lld RECORDS)", key.c_str(), static_cast<long long>(count)));
    if (one_by_one_) {
      if (ndx_add_key(out_, key.c_str(), recno) != DbStatus::Ok) {
        report_error(hooks_, "REPORT INDEX2 KEY-ADD FAILED");
        return false;
      }
    } else if (kind == 'D') {
      pairs_.add(key.c_str(), recno);
    } else {
      const std::size_t slot = level < 0 ? grand_slot_ : slots_[static_cast<std::size_t>(level)];
      const auto length = static_cast<std::size_t>(pairs_.key_length);
      std::memcpy(pairs_.keys.data() + slot * length, key.data(), std::min(length, key.size()));
      pairs_.recnos[slot] = recno;
    }
    if (minutes > kEightDigits || count > kEightDigits) exact_[key] = {minutes, count};
    return true;
  }

  bool one_by_one_;  // keys go straight into out_, else into pairs_
  const std::vector<int>& levels_;
  NdxHandle* out_;
  ReportExactTotals& exact_;
  const ReportHooks& hooks_;
  std::vector<std::int64_t> current_;  // group value per level; -1 before the first key
  std::vector<std::int64_t> fresh_;    // values of the key just read
  std::vector<std::int64_t> minutes_;  // minutes gathered per level
  std::vector<std::int64_t> counts_;   // cards gathered per level
  std::int64_t run_minutes_ = 0;       // T: the current innermost run
  std::int64_t run_count_ = 0;         // N
  std::int64_t grand_minutes_ = 0;
  std::int64_t grand_count_ = 0;
  bool first_ = true;
  bool any_ = false;
  NdxPairs pairs_;
  std::size_t grand_slot_ = 0;      // the grand total's place in pairs_
  std::vector<std::size_t> slots_;  // per level: the open group's total's place in pairs_
};

}  // namespace

bool build_summary_index(const ReportCriteria& criteria, ReportWorkFiles& files, const ReportHooks& hooks) {
  if (!files.sort_index || ndx_rewind(files.sort_index) != DbStatus::Ok) {
    report_error(hooks, "ERROR REWINDING REPORT INDEX1");
    return false;
  }
  const int width = levels_width(criteria.levels);
  if (!make_index(files.summary_path(), width + 17, &files.summary_index, hooks, "UNABLE TO CREATE REPORT INDEX2",
                  "UNABLE TO OPEN REPORT INDEX2"))
    return false;
  files.exact_totals.clear();
  files.summary_key_failed = false;
  SummaryBuilder builder(criteria, files.summary_index, files.exact_totals, hooks);
  if (files.sorted) {
    // The pairs of RPT1.NDX in its order, as a walk of it would give them.
    const NdxPairs& pairs = files.sort_pairs;
    const std::size_t length = static_cast<std::size_t>(pairs.key_length);
    const NdxBuildRoom& room = files.sort_room;
    const std::size_t count = room.sorted_count(pairs);
    for (std::size_t pos = 0; pos < count; ++pos) {
      const std::size_t i = room.sorted_at(pos);
      if (!builder.add(pairs.keys.data() + i * length, pairs.recnos[i], criteria.show_notes)) {
        files.summary_key_failed = true;
        return false;
      }
    }
    files.sorted = false;
    files.sort_pairs = NdxPairs{};
    files.sort_room = NdxBuildRoom{};
  } else {
    std::array<char, 128> key{};
    std::int32_t recno = 0;
    for (;;) {
      const DbStatus st = ndx_next(files.sort_index, key.data(), &recno);
      if (st != DbStatus::Ok) break;
      if (!builder.add(key.data(), recno, criteria.show_notes)) {
        files.summary_key_failed = true;
        return false;
      }
    }
  }
  if (!builder.finish()) {
    files.summary_key_failed = true;
    return false;
  }
  if (criteria.keys_one_by_one) return true;
  // RPT2.NDX is built from the keys at once, over the empty index made
  // above.
  (void)ndx_close(files.summary_index);
  files.summary_index = nullptr;
  const DbStatus st = ndx_build(files.summary_path(), "DUMMY", 'C', builder.pairs(), false);
  if (st != DbStatus::Ok) {
    files.summary_key_failed = st == DbStatus::WriteFailed;
    report_error(hooks,
                 st == DbStatus::WriteFailed ? "REPORT INDEX2 KEY-ADD FAILED" : "UNABLE TO CREATE REPORT INDEX2");
    return false;
  }
  if (ndx_open(files.summary_path(), &files.summary_index) != DbStatus::Ok) {
    files.summary_index = nullptr;
    report_error(hooks, "UNABLE TO OPEN REPORT INDEX2");
    return false;
  }
  return true;
}
