// Billed figures per card and per group, and the rates file of SYSTEM.
#include "reports/billing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "dates/dates.h"
#include "platform/cp437.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "timecards/tables.h"

namespace {

// The group key of levels 0..n-1: their values packed as 8 bytes each.
void append_value(std::string& key, std::int64_t value) {
  // The fixed width keeps keys unambiguous: two levels take 16 bytes whatever their values, so
  // different groups never pack to the same key. ReportBilling::add() and group() both build their
  // keys here and must keep agreeing.
  char bytes[sizeof value];
  std::memcpy(bytes, &value, sizeof value);
  key.append(bytes, sizeof bytes);
}

// Passes the events on with their billed figures.
class BilledSink : public ReportSink {
 public:
  BilledSink(ReportSink& inner, const ReportBilling& billing) : inner_(inner), billing_(billing) {}
  void begin(const ReportHeading& heading) override {
    ReportHeading h = heading;
    h.billing = true;
    h.currency = billing_.rates().currency;
    inner_.begin(h);
  }
  bool grand_total(const ReportGrandTotal& total) override {
    ReportGrandTotal t = total;
    t.billing = &billing_.total();
    return inner_.grand_total(t);
  }
  bool group(const ReportGroupLine& line) override {
    ReportGroupLine g = line;
    g.billing = billing_.group(line.keys);
    // A group without kept cards gets zero figures and kNoRate, so the inner sink sees no null
    // here.
    if (!g.billing) g.billing = &none_;
    return inner_.group(g);
  }
  bool card(const ReportCardLine& line) override {
    ReportCardLine c = line;
    // The figures live in this stack frame, so an inner sink that wants to keep them has to copy
    // them before its card() returns.
    BillingFigures figures;
    if (line.card) {
      figures = billing_.card(*line.card);
      c.billing = &figures;
    }
    return inner_.card(c);
  }
  void end(bool stopped) override { inner_.end(stopped); }

 private:
  ReportSink& inner_;
  const ReportBilling& billing_;
  BillingFigures none_;
};

std::string trimmed_text(std::string text) {
  const std::size_t a = text.find_first_not_of(' ');
  // A text of spaces only ends here; substr would throw if asked to start at npos.
  if (a == std::string::npos) return std::string();
  return text.substr(a, text.find_last_not_of(' ') - a + 1);
}

}  // namespace

void BillingFigures::add(const BillingFigures& other) {
  raw_minutes += other.raw_minutes;
  billed_minutes += other.billed_minutes;
  amount_cents += other.amount_cents;
  unrated += other.unrated;
  // Unrated figures leave the shared rate alone. 12000, then no rate, then 12000 stays 12000; a
  // 9999 after that gives kMixedRate, which no later rate turns back.
  if (other.rate_cents == kNoRate) return;
  if (rate_cents == kNoRate)
    rate_cents = other.rate_cents;
  else if (rate_cents != other.rate_cents)
    rate_cents = kMixedRate;
}

BillingFigures bill_card(const RateTable& rates, const Timecard& card) {
  BillingFigures f;
  f.raw_minutes = std::clamp(card.minutes, 0, 9999);
  const RateRule* rule = rates.find(card.client, card.project, card.task, card.employee);
  // The raw minutes stay in the result, so an unrated card still counts in the worked time while
  // its billed minutes and amount are 0.
  if (!rule) {
    f.unrated = 1;
    return f;
  }
  f.billed_minutes = round_minutes(f.raw_minutes, rule->rounding);
  f.rate_cents = rule->rate_cents;
  // Priced from the rounded minutes, not the raw ones: 50 minutes rounded up to 60 at 12000 cents
  // an hour cost 12000.
  f.amount_cents = amount_cents(f.billed_minutes, rule->rate_cents);
  return f;
}

void ReportBilling::add(const Timecard& card) {
  const BillingFigures f = bill_card(rates_, card);
  total_.add(f);
  if (f.unrated) unrated_.push_back(card.recno);
  std::string key;
  key.reserve(levels_.size() * 8);
  // The key grows by one value per turn, so a card is added once at each depth: with employee and
  // client levels first to the employee's group, then to the employee and client pair.
  for (int code : levels_) {
    append_value(key, report_level_value(code, card));
    groups_[key].add(f);
  }
}

const BillingFigures* ReportBilling::group(std::span<const ReportKeyPart> keys) const {
  std::string key;
  key.reserve(keys.size() * 8);
  for (const ReportKeyPart& part : keys) append_value(key, part.value);
  auto it = groups_.find(key);
  // The pointer leads into groups_. An unordered_map keeps its elements in place when it rehashes,
  // so adding further groups does not invalidate it.
  return it == groups_.end() ? nullptr : &it->second;
}

ReportRun run_billed_report(const ReportCriteria& criteria, ReportBilling& billing, ReportSink& sink,
                            const ReportHooks& hooks) {
  ReportHooks billed = hooks;
  // The caller's hook is reached through hooks, not billed, whose card_kept is this very lambda
  // and would call itself. Both references last long enough because run_report() is called before
  // this function returns.
  billed.card_kept = [&billing, &hooks](const Timecard& card) {
    billing.add(card);
    if (hooks.card_kept) hooks.card_kept(card);
  };
  BilledSink wrapped(sink, billing);
  return run_report(criteria, wrapped, billed);
}

void append_billing_csv(std::string& out, const BillingFigures* f) {
  // Three empty fields keep the row as wide as the rows with figures.
  if (!f) {
    out += ",,,";
    return;
  }
  // The negative markers kNoRate and kMixedRate are not prices, so only a rate from 0 up is
  // printed.
  out += "," + std::to_string(f->billed_minutes) + "," + (f->rate_cents >= 0 ? cents_text(f->rate_cents) : "") + "," +
         cents_text(f->amount_cents);
}

void append_billing_json(std::string& out, const BillingFigures* f) {
  if (!f) {
    out += ", \"billed_minutes\": null, \"rate\": null, \"amount\": null";
    return;
  }
  out += ", \"billed_minutes\": " + std::to_string(f->billed_minutes) +
         ", \"rate\": " + (f->rate_cents >= 0 ? cents_text(f->rate_cents) : "null") +
         ", \"amount\": " + cents_text(f->amount_cents);
}

int code_in_tables(int list, std::string_view value) {
  if (list < 0 || list >= kListCount) return 0;
  const CodeList& entries = g_tables.lists[static_cast<std::size_t>(list)];
  if (all_digits(value) && !value.empty()) {
    // At most four digits reach stoi, so the number cannot overflow an int.
    if (value.size() > 4) return 0;
    const int code = std::stoi(std::string(value));
    if (list != kEmployeeList) return code >= 1 && code <= list_count(list) ? code : 0;
    for (int i = 0; i <= entries.last; ++i) {
      int id = -1;
      (void)code_text(list, i, &id);
      // 0 is the answer for no match, so an entry with ID 0 cannot be chosen.
      if (id == code && code > 0) return code;
    }
    return 0;
  }
  std::string wanted;
  if (!utf8_to_cp437(value, &wanted)) return 0;
  for (int i = 0; i <= entries.last; ++i) {
    // Position plus one is the code unless code_text() stores another, as it does for a person,
    // whose code is the ID.
    int code = i + 1;
    const std::string text = trimmed_text(code_text(list, i, &code));
    if (!text.empty() && same_ignoring_case(text, wanted)) return code;
  }
  return 0;
}

RatesFile load_rates_file(RateTable* rates, std::vector<RateError>* errors, std::string* path) {
  const std::string dos = g_settings.system_dir + kRatesFileName;
  *path = host_path(dos);
  if (!path_exists(dos)) return RatesFile::Absent;
  *path = find_existing(dos);
  // Opened without waiting and checked to be a plain file: a named pipe or
  // a device in its place is refused instead of blocking the command.
  const int fd = ::open(path->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat st {};
  // The check is made on the open descriptor, so it concerns the same file that is read below,
  // even if the path changes meanwhile.
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    errors->push_back({0, fd < 0 ? "cannot be read" : "is not a plain file"});
    return RatesFile::Unreadable;
  }
  std::string bytes;
  char buf[65536];
  bool failed = false;
  // Reading stops once the limit is passed, so a huge file costs at most one buffer beyond it.
  while (bytes.size() <= kMaxRatesFileBytes) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // A read broken off by a signal has lost nothing and is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failed = n < 0;
      break;
    }
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (failed) {
    errors->push_back({0, "cannot be read"});
    return RatesFile::Unreadable;
  }
  *rates = parse_rates(bytes, code_in_tables, errors);
  return RatesFile::Loaded;
}

std::string unrated_warning(const char* command, std::vector<std::int32_t> records) {
  if (records.empty()) return std::string();
  // The list came by value, so sorting it leaves the caller's copy in scan order.
  std::sort(records.begin(), records.end());
  constexpr std::size_t kNamed = 50;
  std::string text = std::string("hourdesk ") + command + ": warning: " + std::to_string(records.size()) +
                     (records.size() == 1 ? " card has" : " cards have") + " no rate and " +
                     (records.size() == 1 ? "is" : "are") + " billed at 0: record" + (records.size() == 1 ? "" : "s");
  // With 53 records the first 50 are named and the text ends in "and 3 more".
  for (std::size_t i = 0; i < records.size() && i < kNamed; ++i) text += (i ? ", " : " ") + std::to_string(records[i]);
  if (records.size() > kNamed) text += " and " + std::to_string(records.size() - kNamed) + " more";
  return text + "\n";
}
