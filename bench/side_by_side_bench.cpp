// The engine workloads side by side, in one run, on the same 100,000
// timecards (timecard_workload.h), for three engines:
//   HOURDESK  this program's engine (db/dbf, db/ndx)
//   plain C   stdio with a 512-byte buffer, where a workload needs no index
//   xbase64   the xBase C++ class library (xbDbf, xbNdx)
// Workloads:
//   W1 append the cards to an empty table and close; a second plain C line
//      writes the header's count after every buffer, as the engine does
//   W2 W1 while adding the four index keys, closing all five files
//   W3 walk the date index reading each card (plain C: the same record reads
//      in the walk's order, known beforehand, and no index)
//   W4 10,000 seeks of employee + year-month prefixes on the date index
//   W5 delete 10,000 date keys and close (xbase64 reads each card to build
//      the key it deletes: its way to delete a record's key)
// Each engine runs each workload --reps times (default 5); the table shows
// the median CPU time (user + system of the process) with the fastest and
// slowest run, the median wall times, and the ratios of the median CPU
// times. Then every engine's files are checked: 100,000 records in each
// table with the same record bytes, 100,000 keys in each index in order,
// the same records walked and the same prefixes found, 90,000 keys left
// after the deletes. A failed check of this engine or of plain C prints
// CHECK FAILED and ends with status 1; a wrong result of xbase64 is marked
// WRONG in its line and its cell of the table.
//
// xbase64's key expressions name the fields (EMPNUM+WORKDATE), and its
// table declares the key fields as character fields: the same record bytes
// and the same 11- and 6-byte keys as ours, computed by its expression
// evaluator from the fields. Its table and memo file are created empty
// here (its own create writes zero field widths on 64-bit Linux), and W3-W5
// run on a date index this engine wrote under xbase64's key expression, so
// that they start from a sound tree whatever its own adds of W2 left (they
// lose and repeat keys once an index holds a few thousand, unique keys too).
// Its files are opened without its record locks, as ours take none.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>
#include <xbase64/xbase64.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/engine.h"
#include "timecard_workload.h"

// xbase64 3.1.2 as built for 64-bit Linux reads a 4-byte integer of its
// files into the lower half of an 8-byte long and leaves the upper half
// unset, so record counts, node numbers and record numbers come back as
// garbage. These definitions take the place of the library's own (the
// program's symbols come first when the library calls them) and read the
// four bytes as the files hold them: little-endian, signed and unsigned.
xbLong xbXBase::GetLong(const char* p) {
  std::int32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
xbULong xbXBase::GetULong(const char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

namespace {

using workload::Card;
using workload::cards;
using workload::kCards;
using workload::kIndexNames;

constexpr int kRecordLength = 36;  // flag + 35 text bytes
constexpr int kHeaderLength = 290;
constexpr std::uint64_t kFnvStart = 14695981039346656037ull;

std::uint64_t fnv(std::uint64_t h, const void* p, std::size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (std::size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  return h;
}

struct Dir {
  std::string path;
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};
Dir g_dir;

bool fail(const std::string& what) {
  std::fprintf(stderr, "side_by_side_bench: %s\n", what.c_str());
  return false;
}

// What a workload saw, for the checks across engines.
struct Seen {
  std::int64_t count = 0;  // records walked, or seeks that found their prefix
  std::uint64_t sum = 0;   // sum of the walked records' hashes: the same records, whatever the order of equal keys
  void add(const void* record) {
    sum += fnv(kFnvStart, record, kRecordLength - 1);
    ++count;
  }
};

// The pairs of an index as one engine walks them.
struct Pairs {
  std::int64_t count = 0;
  std::uint64_t sum = 0;  // sum of the (key, record number) hashes
  bool ordered = true;    // each key at least the one before
  std::string last;
  void add(const char* key, std::size_t length, std::int32_t recno) {
    const std::string k(key, length);
    ordered = ordered && k >= last;
    last = k;
    sum += fnv(fnv(kFnvStart, key, length), &recno, sizeof recno);
    ++count;
  }
  bool operator==(const Pairs& o) const { return count == o.count && sum == o.sum && ordered && o.ordered; }
  std::string text() const { return std::to_string(count) + " keys" + (ordered ? "" : ", out of order"); }
};

// ---- HOURDESK ---------------------------------------------------------

bool reset_engine_ok() {
  reset_engine();
  return true;
}

bool hd(DbStatus st, const char* what) {
  return st == DbStatus::Ok ||
         fail(std::string("HOURDESK ") + what + " failed, code " + std::to_string(g_engine.db_error));
}

bool hd_build(const std::string& prefix, bool indexes) {
  const std::vector<Card>& all = cards();
  const std::string table = g_dir / (prefix + ".DBF");
  if (!hd(dbf_create(table, workload::kFields, workload::timecard_fields()), "create")) return false;
  DbfHandle* t = nullptr;
  if (!hd(dbf_open(table, &t), "open")) return false;
  NdxHandle* x[4] = {};
  if (indexes)
    for (int i = 0; i < 4; ++i) {
      const std::string name = g_dir / (prefix + "_" + kIndexNames[i]);
      if (!hd(ndx_create(name, workload::kIndexExprs[i], workload::kKeyLengths[i], 'C'), "index create") ||
          !hd(ndx_open(name, &x[i]), "index open"))
        return false;
    }
  for (int n = 0; n < kCards; ++n) {
    const Card& c = all[static_cast<std::size_t>(n)];
    if (dbf_append(t, n + 1, c.text) != DbStatus::Ok) return hd(DbStatus::Fail, "append");
    if (indexes)
      for (int i = 0; i < 4; ++i)
        if (ndx_add_key(x[i], workload::card_key(c, i), n + 1) != DbStatus::Ok) return hd(DbStatus::Fail, "add key");
  }
  bool ok = hd(dbf_close(t), "close");
  for (NdxHandle* h : x)
    if (h) ok = hd(ndx_close(h), "index close") && ok;
  return ok;
}

bool hd_walk(const std::string& table, const std::string& index, Seen* seen) {
  DbfHandle* t = nullptr;
  NdxHandle* x = nullptr;
  if (!hd(dbf_open(table, &t), "open")) return false;
  if (!hd(ndx_open(index, &x), "index open")) {
    dbf_discard(t);
    return false;
  }
  char key[16], text[40];
  std::int32_t recno = 0;
  int deleted = 0;
  DbStatus st;
  while ((st = ndx_next(x, key, &recno)) == DbStatus::Ok) {
    if (!hd(dbf_read(t, recno, text, &deleted), "read")) break;
    seen->add(text);
  }
  return hd(dbf_close(t), "close") && hd(ndx_close(x), "index close") && st == DbStatus::NoMoreKeys;
}

bool hd_seeks(const std::string& index, Seen* seen) {
  NdxHandle* x = nullptr;
  if (!hd(ndx_open(index, &x), "index open")) return false;
  char key[16];
  std::int32_t recno = 0;
  for (const std::string& p : workload::seek_prefixes()) {
    const DbStatus st = ndx_seek(x, p.c_str(), &recno);
    if (st == DbStatus::Greater && ndx_current(x, key, &recno) == DbStatus::Ok && std::memcmp(key, p.data(), 9) == 0)
      ++seen->count;
  }
  return hd(ndx_close(x), "index close");
}

bool hd_deletes(const std::string& index) {
  const std::vector<Card>& all = cards();
  NdxHandle* x = nullptr;
  if (!hd(ndx_open(index, &x), "index open")) return false;
  for (int v : workload::delete_victims())
    if (ndx_delete_key(x, all[static_cast<std::size_t>(v)].date_key, v + 1) != DbStatus::Ok) {
      ndx_discard(x);
      return hd(DbStatus::Fail, "delete");
    }
  return hd(ndx_close(x), "index close");
}

// The pairs of an index, walked by this engine (any engine's file).
bool hd_pairs(const std::string& index, Pairs* pairs) {
  NdxHandle* x = nullptr;
  if (!hd(ndx_open(index, &x), "index open")) return false;
  char key[104];
  std::int32_t recno = 0;
  DbStatus st;
  while ((st = ndx_next(x, key, &recno)) == DbStatus::Ok) pairs->add(key, x->key_length, recno);
  return hd(ndx_close(x), "index close") && st == DbStatus::NoMoreKeys;
}

// Writes the date index of the cards with this engine under key_expr.
bool hd_date_index(const std::string& path, const char* key_expr) {
  const std::vector<Card>& all = cards();
  NdxHandle* x = nullptr;
  if (!hd(ndx_create(path, key_expr, 11, 'C'), "index create") || !hd(ndx_open(path, &x), "index open")) return false;
  for (int n = 0; n < kCards; ++n)
    if (ndx_add_key(x, all[static_cast<std::size_t>(n)].date_key, n + 1) != DbStatus::Ok) {
      ndx_discard(x);
      return hd(DbStatus::Fail, "add key");
    }
  return hd(ndx_close(x), "index close");
}

// ---- plain C ----------------------------------------------------------

// The header bytes of an empty timecard table, as this engine writes them.
std::vector<unsigned char> table_header() {
  std::vector<unsigned char> h(kHeaderLength);
  const std::string path = g_dir / "HEADER.DBF";
  FILE* f = nullptr;
  if (dbf_create(path, workload::kFields, workload::timecard_fields()) != DbStatus::Ok ||
      !(f = std::fopen(path.c_str(), "rb")) || std::fread(h.data(), 1, h.size(), f) != h.size())
    std::fprintf(stderr, "side_by_side_bench: no table header\n");
  if (f) std::fclose(f);
  return h;
}

bool c_append() {
  static const std::vector<unsigned char> empty = table_header();
  std::vector<unsigned char> header = empty;
  header[4] = kCards & 0xFF;  // the record count, known beforehand
  header[5] = kCards >> 8 & 0xFF;
  header[6] = kCards >> 16 & 0xFF;
  FILE* f = std::fopen((g_dir / "C.DBF").c_str(), "wb");
  if (!f) return fail("plain C: cannot create");
  static char buf[512];
  std::setvbuf(f, buf, _IOFBF, sizeof buf);
  std::fwrite(header.data(), 1, header.size(), f);
  for (const Card& c : cards()) {
    std::fputc(' ', f);
    std::fwrite(c.text, 1, kRecordLength - 1, f);
  }
  std::fputc(0x1A, f);
  return std::fclose(f) == 0 || fail("plain C: close failed");
}

// W1 as this engine writes it: records gathered in a 512-byte buffer, each
// full buffer written with the end mark after it, then the header's count
// (the count follows every buffer that reaches the file).
bool c_append_counting() {
  static const std::vector<unsigned char> header = table_header();
  const int fd = ::open((g_dir / "CC.DBF").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return fail("plain C: cannot create");
  bool ok = ::pwrite(fd, header.data(), header.size(), 0) == static_cast<ssize_t>(header.size());
  unsigned char buf[512];
  std::size_t used = 0;
  std::uint32_t written = 0, buffered = 0;
  auto flush = [&] {
    buf[used] = 0x1A;
    ok = ok && ::pwrite(fd, buf, used + 1, kHeaderLength + static_cast<off_t>(written) * kRecordLength) ==
                   static_cast<ssize_t>(used + 1);
    written += buffered;
    const unsigned char count[4] = {static_cast<unsigned char>(written), static_cast<unsigned char>(written >> 8),
                                    static_cast<unsigned char>(written >> 16),
                                    static_cast<unsigned char>(written >> 24)};
    ok = ok && ::pwrite(fd, count, sizeof count, 4) == sizeof count;
    used = 0;
    buffered = 0;
  };
  for (const Card& c : cards()) {
    buf[used] = ' ';
    std::memcpy(buf + used + 1, c.text, kRecordLength - 1);
    used += kRecordLength;
    if (++buffered == (sizeof buf - 1) / kRecordLength) flush();
  }
  if (buffered > 0) flush();
  return (::close(fd) == 0 && ok) || fail("plain C: write failed");
}

// Record numbers in the date index's order: by key, then record number.
const std::vector<std::int32_t>& walk_order() {
  static const std::vector<std::int32_t> order = [] {
    const std::vector<Card>& all = cards();
    std::vector<std::int32_t> v(kCards);
    for (int i = 0; i < kCards; ++i) v[static_cast<std::size_t>(i)] = i + 1;
    std::sort(v.begin(), v.end(), [&all](std::int32_t a, std::int32_t b) {
      const int c =
          std::memcmp(all[static_cast<std::size_t>(a - 1)].date_key, all[static_cast<std::size_t>(b - 1)].date_key, 11);
      return c != 0 ? c < 0 : a < b;
    });
    return v;
  }();
  return order;
}

bool c_walk(const std::string& table, Seen* seen) {
  FILE* f = std::fopen(table.c_str(), "rb");
  if (!f) return fail("plain C: cannot open");
  static char buf[512];
  std::setvbuf(f, buf, _IOFBF, sizeof buf);
  char rec[kRecordLength];
  for (std::int32_t recno : walk_order()) {
    if (std::fseek(f, kHeaderLength + static_cast<long>(recno - 1) * kRecordLength, SEEK_SET) != 0 ||
        std::fread(rec, 1, sizeof rec, f) != sizeof rec)
      break;
    seen->add(rec + 1);
  }
  std::fclose(f);
  return true;
}

// ---- xbase64 ----------------------------------------------------------

// Reaches the index calls that skip the record read.
// (GetCurrentKey builds the key from the record in the table's buffer, not
// from the index: current_key reads the entry itself.)
struct XbIndex : xbNdx {
  using xbNdx::xbNdx;
  xbShort seek(const char* key, xbShort length) { return FindKey(key, length, 0); }
  xbShort first(xbShort read) { return GetFirstKey(read); }
  xbShort next(xbShort read) { return GetNextKey(read); }
  const char* current_key() { return GetKeyData(static_cast<xbShort>(CurNode->CurKeyNo), CurNode); }
  std::size_t key_length() { return GetKeyLen(); }
};

const char* const kXbExprs[4] = {"EMPNUM+WORKDATE", "EMPNUM+CUSTCODE", "EMPNUM+PROJCODE", "EMPNUM+TASKCODE"};

bool xb(xbShort rc, const char* what) {
  return rc == XB_NO_ERROR || fail(std::string("xbase64 ") + what + " failed, code " + std::to_string(rc));
}

// An empty table with the timecard record layout, the key fields declared
// as character fields, and its empty memo file.
bool xb_seed(const std::string& prefix) {
  static const FieldSpec f[8] = {
      {"WORKDATE", 'C', 8, 0, &f[1]}, {"EMPNUM", 'C', 3, 0, &f[2]},   {"CUSTCODE", 'C', 3, 0, &f[3]},
      {"PROJCODE", 'C', 3, 0, &f[4]}, {"TASKCODE", 'C', 3, 0, &f[5]}, {"WORKTIME", 'N', 4, 0, &f[6]},
      {"IOFLAG", 'N', 1, 0, &f[7]},   {"NOTES", 'M', 10, 0, nullptr},
  };
  if (!hd(dbf_create(g_dir / (prefix + ".DBF"), workload::kFields, f), "create")) return false;
  unsigned char memo[512] = {1, 0, 0, 0};  // next free block 1
  memo[16] = 0x03;
  FILE* m = std::fopen((g_dir / (prefix + ".DBT")).c_str(), "wb");
  if (!m) return fail("cannot create the memo file");
  const bool wrote = std::fwrite(memo, 1, sizeof memo, m) == sizeof memo;
  return std::fclose(m) == 0 && wrote;
}

bool xb_build(xbXBase* base, const std::string& prefix, bool indexes) {
  xbDbf table(base);
  table.AutoLockOff();  // one process: no record locks, as ours takes none
  if (!xb(table.OpenDatabase((g_dir / (prefix + ".DBF")).c_str()), "open")) return false;
  std::vector<std::unique_ptr<XbIndex>> x;
  if (indexes)
    for (int i = 0; i < 4; ++i) {
      x.push_back(std::make_unique<XbIndex>(&table));
      if (!xb(x.back()->CreateIndex((g_dir / (prefix + "_" + kIndexNames[i])).c_str(), kXbExprs[i], XB_NOT_UNIQUE,
                                    XB_OVERLAY),
              "index create"))
        return false;
    }
  char* record = table.GetRecordBuf();
  for (const Card& c : cards()) {
    record[0] = ' ';
    std::memcpy(record + 1, c.text, kRecordLength - 1);
    if (!xb(table.AppendRecord(), "append")) return false;
  }
  return xb(table.CloseDatabase(), "close");
}

// A table and one of its indexes, open in xbase64 for a read workload.
struct XbOpen {
  xbDbf table;
  XbIndex index{&table};
  explicit XbOpen(xbXBase* base) : table(base) { table.AutoLockOff(); }
  bool open(const std::string& table_path, const std::string& index_path) {
    return xb(table.OpenDatabase(table_path.c_str()), "open") && xb(index.OpenIndex(index_path.c_str()), "index open");
  }
  // Closes both; a walk that ended with rc is sound when rc is the end.
  bool close(xbShort rc = XB_EOF) { return xb(table.CloseDatabase(), "close") && (rc == XB_EOF || xb(rc, "walk")); }
};

bool xb_walk(xbXBase* base, const std::string& table_path, const std::string& index, Seen* seen) {
  XbOpen f(base);
  if (!f.open(table_path, index)) return false;
  xbShort rc;
  for (rc = f.index.first(1); rc == XB_NO_ERROR; rc = f.index.next(1)) seen->add(f.table.GetRecordBuf() + 1);
  return f.close(rc);
}

bool xb_seeks(xbXBase* base, const std::string& table_path, const std::string& index, Seen* seen) {
  XbOpen f(base);
  if (!f.open(table_path, index)) return false;
  for (const std::string& p : workload::seek_prefixes()) {
    const xbShort rc = f.index.seek(p.c_str(), 9);
    if ((rc == XB_FOUND || rc == XB_NOT_FOUND) && std::memcmp(f.index.current_key(), p.data(), 9) == 0) ++seen->count;
  }
  return f.close();
}

bool xb_deletes(xbXBase* base, const std::string& table_path, const std::string& index) {
  XbOpen f(base);
  if (!f.open(table_path, index)) return false;
  for (int v : workload::delete_victims()) {
    // The library's way to a record's key: read the record, build its key
    // (DeleteKey from a key set by hand alone ends in a crash after a few).
    if (!xb(f.table.GetRecord(static_cast<xbULong>(v + 1)), "read") || !xb(f.index.CreateKey(0, 0), "key") ||
        !xb(f.index.DeleteKey(v + 1), "delete"))
      return false;
  }
  return f.close();
}

bool xb_pairs(xbXBase* base, const std::string& table_path, const std::string& index, Pairs* pairs) {
  XbOpen f(base);
  if (!f.open(table_path, index)) return false;
  xbShort rc;
  for (rc = f.index.first(0); rc == XB_NO_ERROR; rc = f.index.next(0))
    pairs->add(f.index.current_key(), f.index.key_length(), static_cast<std::int32_t>(f.index.GetCurDbfRec()));
  return f.close(rc);
}

// ---- timing and checks ------------------------------------------------

struct Times {
  std::vector<double> cpu_ms, wall_ms;
  bool ok = true;      // every run reported success
  bool wrong = false;  // the files or results failed the checks
  bool ran() const { return !cpu_ms.empty(); }
};

double cpu_now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Runs prepare (untimed), then run (timed), reps times.
Times measure(int reps, const std::function<bool()>& prepare, const std::function<bool()>& run) {
  Times t;
  for (int i = 0; i < reps && t.ok; ++i) {
    if (prepare && !prepare()) {
      t.ok = false;
      break;
    }
    const double cpu0 = cpu_now_ms();
    const auto wall0 = std::chrono::steady_clock::now();
    t.ok = run();
    const auto wall1 = std::chrono::steady_clock::now();
    t.cpu_ms.push_back(cpu_now_ms() - cpu0);
    t.wall_ms.push_back(std::chrono::duration<double, std::milli>(wall1 - wall0).count());
  }
  return t;
}

int g_failed_checks = 0;

void check(bool ok, const std::string& what) {
  std::printf("  %-6s %s\n", ok ? "ok" : "CHECK FAILED:", what.c_str());
  if (!ok) ++g_failed_checks;
}

bool copy_file(const std::string& from, const std::string& to) {
  std::error_code ec;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
  return !ec || fail("cannot copy " + from);
}

// The record area of a table (records and end mark), to compare engines.
std::string record_bytes(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return {};
  std::string all;
  char buf[65536];
  std::size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) all.append(buf, got);
  std::fclose(f);
  if (all.size() < 12) return {};
  const std::size_t header =
      static_cast<unsigned char>(all[8]) | static_cast<std::size_t>(static_cast<unsigned char>(all[9])) << 8;
  return header <= all.size() ? all.substr(header) : std::string();
}

std::int32_t hd_record_count(const std::string& path) {
  DbfHandle* t = nullptr;
  std::int32_t n = -1;
  if (dbf_open(path, &t) != DbStatus::Ok) return -1;
  if (dbf_record_count(t, &n) != DbStatus::Ok) n = -1;
  dbf_discard(t);
  return n;
}

struct Row {
  const char* name;
  Times engine[3];  // HOURDESK, plain C, xbase64
};

std::string cell(const Times& t) {
  if (!t.ran()) return "-";
  char s[64];
  const auto [lo, hi] = std::minmax_element(t.cpu_ms.begin(), t.cpu_ms.end());
  std::snprintf(s, sizeof s, "%.1f (%.1f-%.1f)%s", median(t.cpu_ms), *lo, *hi,
                !t.ok     ? " FAILED"
                : t.wrong ? " WRONG"
                          : "");
  return s;
}

std::string ratio(const Times& a, const Times& b, bool wall) {
  if (!a.ran() || !b.ran()) return "-";
  char s[32];
  std::snprintf(s, sizeof s, "%.2f",
                wall ? median(a.wall_ms) / median(b.wall_ms) : median(a.cpu_ms) / median(b.cpu_ms));
  return s;
}

void print_table(const std::vector<Row>& rows, int reps) {
  std::printf("\nCPU ms, median of %d runs (fastest-slowest); wall ms median; ratios of the medians\n", reps);
  std::printf("%-34s %-24s %-24s %-26s %-18s %-10s %-10s\n", "workload", "HOURDESK", "plain C", "xbase64",
              "wall HD/C/xb", "HD/C cpu", "xb/HD cpu");
  for (const Row& r : rows) {
    char wall[64] = "";
    int at = 0;
    for (const Times& t : r.engine)
      at += std::snprintf(wall + at, sizeof wall - static_cast<std::size_t>(at), "%s%s", at ? "/" : "",
                          t.ran() ? std::to_string(static_cast<int>(median(t.wall_ms) + 0.5)).c_str() : "-");
    std::printf("%-34s %-24s %-24s %-26s %-18s %-10s %-10s\n", r.name, cell(r.engine[0]).c_str(),
                cell(r.engine[1]).c_str(), cell(r.engine[2]).c_str(), wall,
                ratio(r.engine[0], r.engine[1], false).c_str(), ratio(r.engine[2], r.engine[0], false).c_str());
  }
  std::printf(
      "(W1 wall HD/C %s. \"keeping the count\": plain C writes the header's count after each buffer as\n"
      " the engine does, the HOURDESK cell repeats W1. W3 plain C reads the records in the walk's order\n"
      " without an index.)\n",
      ratio(rows[0].engine[0], rows[0].engine[1], true).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  int reps = 5;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--reps") == 0 && i + 1 < argc) {
      reps = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: side_by_side_bench [--reps N]\n");
      return 2;
    }
  }
  char tmpl[] = "/tmp/hd_side_by_side_XXXXXX";
  if (!mkdtemp(tmpl)) return fail("cannot make a work folder"), 1;
  g_dir.path = tmpl;
  cards();
  walk_order();
  xbXBase base;
  const std::string hd_table = g_dir / "HD2.DBF", xb_table = g_dir / "XB2.DBF";
  const std::string hd_date = g_dir / (std::string("HD2_") + kIndexNames[0]);
  // xbase64's W3-W5 date index (see the top of the file).
  const std::string xb_date = g_dir / "XBR_DATE.NDX";
  Seen walk[3], seeks[3];

  enum { kW1, kW1Counting, kW2, kW3, kW4, kW5, kRows };
  std::vector<Row> rows(kRows);
  rows[kW1].name = "W1 append 100,000, close";
  rows[kW1].engine[0] = measure(reps, reset_engine_ok, [] { return hd_build("HD1", false); });
  rows[kW1].engine[1] = measure(reps, nullptr, c_append);
  rows[kW1].engine[2] = measure(
      reps, [] { return xb_seed("XB1"); }, [&base] { return xb_build(&base, "XB1", false); });

  rows[kW1Counting].name = "W1 plain C keeping the count";
  rows[kW1Counting].engine[0] = rows[kW1].engine[0];
  rows[kW1Counting].engine[1] = measure(reps, nullptr, c_append_counting);

  rows[kW2].name = "W2 append + 4 keys, close 5 files";
  rows[kW2].engine[0] = measure(reps, reset_engine_ok, [] { return hd_build("HD2", true); });
  rows[kW2].engine[2] = measure(
      reps, [] { return xb_seed("XB2"); }, [&base] { return xb_build(&base, "XB2", true); });

  reset_engine();
  if (!hd_date_index(xb_date, kXbExprs[0])) return 1;
  rows[kW3].name = "W3 walk date index, read each";
  rows[kW3].engine[0] =
      measure(reps, reset_engine_ok, [&] { return walk[0] = {}, hd_walk(hd_table, hd_date, &walk[0]); });
  rows[kW3].engine[1] = measure(reps, nullptr, [&] { return walk[1] = {}, c_walk(hd_table, &walk[1]); });
  rows[kW3].engine[2] =
      measure(reps, nullptr, [&] { return walk[2] = {}, xb_walk(&base, xb_table, xb_date, &walk[2]); });

  rows[kW4].name = "W4 10,000 prefix seeks";
  rows[kW4].engine[0] = measure(reps, reset_engine_ok, [&] { return seeks[0] = {}, hd_seeks(hd_date, &seeks[0]); });
  rows[kW4].engine[2] =
      measure(reps, nullptr, [&] { return seeks[2] = {}, xb_seeks(&base, xb_table, xb_date, &seeks[2]); });

  const std::string hd_w5 = g_dir / "HD5.NDX", xb_w5 = g_dir / "XB5.NDX";
  rows[kW5].name = "W5 delete 10,000 date keys, close";
  rows[kW5].engine[0] = measure(
      reps, [&] { return reset_engine_ok() && copy_file(hd_date, hd_w5); }, [&] { return hd_deletes(hd_w5); });
  rows[kW5].engine[2] = measure(
      reps, [&] { return copy_file(xb_date, xb_w5); }, [&] { return xb_deletes(&base, xb_table, xb_w5); });

  reset_engine();
  std::printf("Checks (%d cards):\n", kCards);
  const std::string hd_bytes = record_bytes(g_dir / "HD1.DBF");
  check(hd_record_count(g_dir / "HD1.DBF") == kCards && hd_record_count(g_dir / "C.DBF") == kCards &&
            hd_record_count(g_dir / "CC.DBF") == kCards && hd_record_count(g_dir / "XB1.DBF") == kCards &&
            hd_record_count(hd_table) == kCards && hd_record_count(xb_table) == kCards,
        "W1, W2: each engine's tables hold 100,000 records");
  check(!hd_bytes.empty() && hd_bytes == record_bytes(g_dir / "C.DBF") && hd_bytes == record_bytes(g_dir / "CC.DBF") &&
            hd_bytes == record_bytes(g_dir / "XB1.DBF") && hd_bytes == record_bytes(hd_table) &&
            hd_bytes == record_bytes(xb_table),
        "W1, W2: the record bytes are the same in every engine's tables");
  Pairs expected_date;
  for (int i = 0; i < 4; ++i) {
    Pairs hd_p, xb_p, xb_by_hd;
    const std::string hd_index = g_dir / (std::string("HD2_") + kIndexNames[i]);
    const std::string xb_index = g_dir / (std::string("XB2_") + kIndexNames[i]);
    check(hd_pairs(hd_index, &hd_p) && hd_p.count == kCards && hd_p.ordered,
          std::string("W2: HOURDESK's ") + kIndexNames[i] + " holds 100,000 keys in order");
    if (i == 0) expected_date = hd_p;
    const bool xb_ok = xb_pairs(&base, xb_table, xb_index, &xb_p) && xb_p == hd_p;
    (void)hd_pairs(xb_index, &xb_by_hd);
    std::printf("  %-6s W2: xbase64's %s: %s by xbase64, %s by HOURDESK%s\n", xb_ok ? "ok" : "WRONG", kIndexNames[i],
                xb_p.text().c_str(), xb_by_hd.text().c_str(), xb_ok ? ", the same pairs" : "");
    if (!xb_ok) rows[kW2].engine[2].wrong = true;
  }
  Pairs reference;
  check(hd_pairs(xb_date, &reference) && reference == expected_date,
        "W3-W5: the date index xbase64 reads holds the same pairs");
  check(walk[0].count == kCards && walk[1].count == kCards && walk[0].sum == walk[1].sum,
        "W3: HOURDESK and plain C read the 100,000 records");
  if (walk[2].count != kCards || walk[2].sum != walk[0].sum) rows[kW3].engine[2].wrong = true;
  std::printf("  %-6s W3: xbase64 read %lld records%s\n", rows[kW3].engine[2].wrong ? "WRONG" : "ok",
              static_cast<long long>(walk[2].count), rows[kW3].engine[2].wrong ? "" : ", the same");
  check(seeks[0].count > 0, "W4: HOURDESK found " + std::to_string(seeks[0].count) + " of 10,000 prefixes");
  if (seeks[2].count != seeks[0].count) rows[kW4].engine[2].wrong = true;
  std::printf("  %-6s W4: xbase64 found %lld\n", rows[kW4].engine[2].wrong ? "WRONG" : "ok",
              static_cast<long long>(seeks[2].count));
  Pairs hd_left, xb_left, xb_left_by_hd;
  check(hd_pairs(hd_w5, &hd_left) && hd_left.count == kCards - workload::kDeletes && hd_left.ordered,
        "W5: 90,000 keys are left in HOURDESK's date index");
  const bool xb_left_ok = xb_pairs(&base, xb_table, xb_w5, &xb_left) && xb_left == hd_left &&
                          hd_pairs(xb_w5, &xb_left_by_hd) && xb_left_by_hd == hd_left;
  if (!xb_left_ok) rows[kW5].engine[2].wrong = true;
  std::printf("  %-6s W5: xbase64's date index: %s by xbase64, %s by HOURDESK%s\n", xb_left_ok ? "ok" : "WRONG",
              xb_left.text().c_str(), xb_left_by_hd.text().c_str(), xb_left_ok ? ", the same pairs" : "");

  print_table(rows, reps);
  std::filesystem::remove_all(g_dir.path);
  bool all_ran = true;
  for (const Row& r : rows)
    for (int e = 0; e < 2; ++e) all_ran = all_ran && r.engine[e].ok;
  return g_failed_checks == 0 && all_ran ? 0 : 1;
}
