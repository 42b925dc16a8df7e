// Billed figures of a report: each card's minutes rounded by its rate
// rule and priced at its rate, then summed per group. Amounts are integer
// cents: each card's amount is rounded half a cent up once, and a group's
// amount is the plain sum of its cards' amounts, so every printed total is
// the sum of the figures under it. A card no rule covers is billed at 0
// (0 billed minutes, no rate) and counted as unrated.
//
// The figures ride along with the report's events: run_billed_report()
// gathers them while the scan keeps cards, and hands every sink event its
// BillingFigures (ReportGrandTotal::billing, ReportGroupLine::billing,
// ReportCardLine::billing).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/timecards/tc.h"
#include "reports/rates.h"
#include "reports/report_pipeline.h"
#include "reports/report_sink.h"

inline constexpr std::int64_t kNoRate = -1;     // no card of the group has a rate
inline constexpr std::int64_t kMixedRate = -2;  // its cards have different rates

struct BillingFigures {
  std::int64_t raw_minutes = 0;       // minutes as the cards hold them
  std::int64_t billed_minutes = 0;    // after each card's rounding (0 for unrated cards)
  std::int64_t amount_cents = 0;      // sum of the cards' amounts
  std::int64_t rate_cents = kNoRate;  // the rate all rated cards share, kNoRate or kMixedRate
  std::int64_t unrated = 0;           // cards no rule covers

  // Adds a card's (or a group's) figures.
  void add(const BillingFigures& other);
};

// One card's figures under the rates (minutes taken as the report takes
// them: 0-9999).
BillingFigures bill_card(const RateTable& rates, const Timecard& card);

// The figures of one report, gathered card by card.
class ReportBilling {
 public:
  ReportBilling(const RateTable& rates, std::vector<int> levels) : rates_(rates), levels_(std::move(levels)) {}

  // A card the report keeps.
  void add(const Timecard& card);
  const BillingFigures& total() const { return total_; }
  // The figures of the group whose parts (levels 0..n-1) are given; null
  // when no card fell in it.
  const BillingFigures* group(std::span<const ReportKeyPart> keys) const;
  BillingFigures card(const Timecard& card) const { return bill_card(rates_, card); }
  const RateTable& rates() const { return rates_; }
  // Record numbers of the cards no rule covers, in scan order.
  const std::vector<std::int32_t>& unrated_records() const { return unrated_; }

 private:
  const RateTable& rates_;
  std::vector<int> levels_;
  BillingFigures total_;
  std::unordered_map<std::string, BillingFigures> groups_;  // by the packed values of levels 0..n
  std::vector<std::int32_t> unrated_;
};

// run_report() with billing: every event the sink gets carries its
// figures, and the heading says billing is on (with the currency).
ReportRun run_billed_report(const ReportCriteria& criteria, ReportBilling& billing, ReportSink& sink,
                            const ReportHooks& hooks);

// The billed fields of a csv row: ",billed_minutes,rate,amount" (rate and
// amount with two decimals; rate empty unless one rate covers the row).
// Nothing but the commas for null figures.
void append_billing_csv(std::string& out, const BillingFigures* figures);
// The same as json members: ", "billed_minutes": 75, "rate": 120.00,
// "amount": 150.00" (rate null unless one rate covers it).
void append_billing_json(std::string& out, const BillingFigures* figures);

// The rates file of the SYSTEM folder.
enum class RatesFile {
  Absent,      // no HOURDESK.RAT: no billing
  Loaded,      // read; *errors lists any bad lines
  Unreadable,  // it exists but could not be read (errors has the reason, line 0)
};

// Reads HOURDESK.RAT with the loaded code lists naming the clients,
// projects, tasks and people. *path gets the host path it read (or would).
RatesFile load_rates_file(RateTable* rates, std::vector<RateError>* errors, std::string* path);

// The code of a value in a code list: digits are a code (lists 0-2: 1 up
// to the count; list 3: an ID in the list), anything else an entry's text,
// trimmed, in any letter case (the value is UTF-8, the lists CP437). 0
// when none matches.
int code_in_tables(int list, std::string_view value);

// "hourdesk CMD: warning: 3 cards have no rate and are billed at 0:
// records 4, 9, 12" for the unrated cards (ascending, at most 50 named);
// empty when there are none.
std::string unrated_warning(const char* command, std::vector<std::int32_t> records);
