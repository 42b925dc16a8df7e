// Billed figures through the real report pipeline: per card, per group,
// and the totals over many cards to the cent.
#include "reports/billing.h"

#include <gtest/gtest.h>

#include <map>

#include "reports/report_fixture_testing.h"

namespace {

// Keeps what a billed report sends: the figures of the total, of each
// group by its key texts, and of each card.
struct BilledEvents : ReportSink {
  ReportHeading heading;
  BillingFigures total;
  std::map<std::string, BillingFigures> groups;  // "Pat", "Pat/Acme" ...
  std::vector<BillingFigures> cards;
  std::map<int, std::int64_t> level_amounts;  // the sum of the groups' amounts per level
  void begin(const ReportHeading& h) override { heading = h; }
  bool grand_total(const ReportGrandTotal& t) override {
    if (t.billing) total = *t.billing;
    return true;
  }
  bool group(const ReportGroupLine& line) override {
    std::string name;
    // The keys run from the outermost level to the group's own, so a second-level group is named
    // "Pat/Acme" and a first-level one "Pat".
    for (const ReportKeyPart& k : line.keys) name += (name.empty() ? "" : "/") + k.text;
    if (line.billing) groups[name] = *line.billing;
    if (line.billing) level_amounts[line.level] += line.billing->amount_cents;
    return true;
  }
  bool card(const ReportCardLine& line) override {
    // Copied at once, because BilledSink::card() passes a pointer to a local that is gone after
    // the event.
    if (line.billing) cards.push_back(*line.billing);
    return true;
  }
  void end(bool) override {}
};

class BillingTest : public ::testing::Test, protected ReportFixture {
 protected:
  void SetUp() override { ASSERT_TRUE(set_up("billing")); }
  void TearDown() override { tear_down(); }

  RateTable rates(const std::string& text) {
    std::vector<RateError> errors;
    RateTable t = parse_rates(text, code_in_tables, &errors);
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(errors.empty()) << errors.front().message;
    return t;
  }
};

TEST_F(BillingTest, CardsAreRoundedAndPricedAndGroupsAddThem) {
  ASSERT_NE(card(3, "20261201", 1, 50), 0);                  // Pat, Acme: up 15 -> 60 at 120.00
  ASSERT_NE(card(3, "20261202", 1, 7), 0);                   // -> 15
  ASSERT_NE(card(3, "20261203", 2, 44), 0);                  // Pat, Zeta: nearest 6 -> 42 at 99.99
  const std::int32_t lee_zeta = card(5, "20261204", 2, 30);  // Lee, Zeta: no rule
  ASSERT_NE(card(5, "20261205", 1, 61), 0);                  // Lee, Acme: up 15 -> 75
  ASSERT_EQ(tc_commit_save(), DbStatus::Ok);
  RateTable table = rates(
      "CURRENCY=EUR\n"
      "client=Acme; rate=120.00; round=up 15\n"
      "client=Zeta; person=Pat; rate=99.99; round=nearest 6\n");
  // Employee comes before client, which sets the order of the names in the group keys looked up
  // below.
  ReportCriteria c = criteria({kLevelEmployee, kLevelClient});
  c.show_notes = true;
  ReportBilling billing(table, c.levels);
  BilledEvents events;
  ASSERT_EQ(run_billed_report(c, billing, events, {}), ReportRun::Done);

  EXPECT_TRUE(events.heading.billing);
  EXPECT_EQ(events.heading.currency, "EUR");
  const BillingFigures& pat_acme = events.groups["Pat/Acme"];
  EXPECT_EQ(pat_acme.raw_minutes, 57);
  // Each card is rounded by itself: 50 becomes 60 and 7 becomes 15, together 75. Rounding the sum
  // of 57 would give 60 and an amount of 120.00 instead of 150.00.
  EXPECT_EQ(pat_acme.billed_minutes, 75);
  EXPECT_EQ(pat_acme.amount_cents, 15000);
  EXPECT_EQ(pat_acme.rate_cents, 12000);
  const BillingFigures& pat_zeta = events.groups["Pat/Zeta"];
  // 44 minutes lie nearer to 42 than to 48. 42 minutes at 99.99 an hour are 6999.3 cents, which
  // rounds to 6999.
  EXPECT_EQ(pat_zeta.billed_minutes, 42);
  EXPECT_EQ(pat_zeta.amount_cents, 6999);  // 69.993
  const BillingFigures& pat = events.groups["Pat"];
  EXPECT_EQ(pat.amount_cents, 21999);
  // Pat's cards for Acme and Zeta are priced at 120.00 and 99.99, so no single rate covers the
  // group.
  EXPECT_EQ(pat.rate_cents, kMixedRate);
  const BillingFigures& lee_z = events.groups["Lee/Zeta"];
  EXPECT_EQ(lee_z.raw_minutes, 30);
  EXPECT_EQ(lee_z.billed_minutes, 0);
  EXPECT_EQ(lee_z.amount_cents, 0);
  EXPECT_EQ(lee_z.rate_cents, kNoRate);
  EXPECT_EQ(lee_z.unrated, 1);
  EXPECT_EQ(events.groups["Lee"].rate_cents, 12000);  // the unrated card sets no rate
  // 50 + 7 + 44 + 30 + 61: the raw minutes include the unrated card, while the billed minutes in
  // the next check leave its 30 out.
  EXPECT_EQ(events.total.raw_minutes, 192);
  EXPECT_EQ(events.total.billed_minutes, 75 + 42 + 75);
  EXPECT_EQ(events.total.amount_cents, 15000 + 6999 + 15000);
  EXPECT_EQ(billing.unrated_records(), std::vector<std::int32_t>{lee_zeta});
  ASSERT_EQ(events.cards.size(), 5u);
  // The cards were rounded to whole cents before anything was summed, so adding them again has to
  // reach the total exactly.
  std::int64_t sum = 0;
  for (const BillingFigures& f : events.cards) sum += f.amount_cents;
  EXPECT_EQ(sum, events.total.amount_cents);
}

TEST_F(BillingTest, TenThousandCardsAddUpToTheCent) {
  // The cards cycle through the days 1 to 28, both clients and 1 to 613 minutes, and every third
  // one is Lee's. The second card, for example, is Pat's for Zeta with 38 minutes: at 87.13 that
  // is 5518.23 cents, billed as 5518.
  for (int i = 0; i < 10000; ++i) {
    const std::string date = "202612" + std::string(i % 28 < 9 ? "0" : "") + std::to_string(i % 28 + 1);
    ASSERT_NE(add_card(i % 3 ? 3 : 5, date, 1 + i % 2, 1, 1, 1 + (i * 37) % 613), 0);
  }
  ASSERT_EQ(tc_commit_save(), DbStatus::Ok);
  // Rates whose per-card amounts mostly fall between cents.
  RateTable table = rates(
      "client=Acme; rate=123.47; round=nearest 6\n"
      "client=Zeta; rate=87.13\n"
      "client=Zeta; person=Lee; rate=0.07; round=up 15\n");
  ReportCriteria c = criteria({kLevelClient, kLevelEmployee, kLevelDate});
  c.show_notes = true;
  ReportBilling billing(table, c.levels);
  BilledEvents events;
  ASSERT_EQ(run_billed_report(c, billing, events, {}), ReportRun::Done);
  ASSERT_EQ(events.cards.size(), 10000u);
  std::int64_t cards = 0;
  for (const BillingFigures& f : events.cards) cards += f.amount_cents;
  EXPECT_EQ(cards, events.total.amount_cents);
  ASSERT_EQ(events.level_amounts.size(), 3u);
  // The groups of one level split up all the cards, so at each depth their amounts must add up to
  // the same total. An amount rounded again per group would show up here as a difference of some
  // cents.
  for (const auto& [level, sum] : events.level_amounts) EXPECT_EQ(sum, events.total.amount_cents) << "level " << level;
  // Without this the sums above would also agree if nothing had been priced at all.
  EXPECT_GT(events.total.amount_cents, 0);
}

TEST_F(BillingTest, ValuesNameCodesByNumberOrByText) {
  // The fixture's clients are Acme and Zeta, so this entry becomes code 3.
  add_activity(kClientList, "Caf\x82 Noir");  // CP437 e-acute
  struct Case {
    int list;
    const char* value;
    int code;
  };
  // Digits are taken as a code and anything else as a text. For people the digits are an ID, so 5
  // finds Lee while 1 and 4 find nobody, although the list has a first entry. The value ending in
  // a lone \xC3 is broken UTF-8 and matches nothing.
  const Case cases[] = {
      {kClientList, "1", 1},
      {kClientList, "Acme", 1},
      {kClientList, "acme", 1},
      {kClientList, "3", 3},
      {kClientList, "Caf\xC3\xA9 Noir", 3},
      {kClientList, "4", 0},
      {kClientList, "Caf\xC3", 0},
      {kClientList, "0", 0},
      {kProjectList, "Website", 1},
      {kTaskList, "design", 1},
      {kEmployeeList, "5", 5},
      {kEmployeeList, "Lee", 5},
      {kEmployeeList, "4", 0},
      {kEmployeeList, "1", 0},
      {kClientList, "", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(code_in_tables(c.list, c.value), c.code) << c.list << " " << c.value;
}

}  // namespace
