// The rates file reader, rule precedence and the billing arithmetic.
#include "reports/rates.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Code lists for the reader: clients Acme Corp 1 and Zeta 2, project
// Website 1, task Support 1, people 3 and 7 (Pat).
int test_names(int list, std::string_view value) {
  struct Name {
    int list;
    const char* text;
    int code;
  };
  // Each code stands under its text and under its number, since a rule may give either. Person 3
  // has no text form here, so that person can be named by ID alone.
  static const Name kNames[] = {{0, "Acme Corp", 1}, {0, "1", 1}, {0, "Zeta", 2},    {0, "2", 2},
                                {1, "Website", 1},   {1, "1", 1}, {2, "Support", 1}, {2, "1", 1},
                                {3, "3", 3},         {3, "7", 7}, {3, "Pat", 7}};
  // The list has to match as well as the text: "1" is an entry of lists 0, 1 and 2. The comparison
  // is exact, so "Acme Crop" falls through to 0.
  for (const Name& n : kNames)
    if (n.list == list && value == n.text) return n.code;
  // 0 is the RateNames answer for a value that names nothing; the reader reports it as an unknown
  // client, project, task or person.
  return 0;
}

RateTable parse(const std::string& text, std::vector<RateError>* errors) {
  return parse_rates(text, test_names, errors);
}

// Crosses each mode with several steps. For example, 9999 minutes are 666.6 steps of 15, so up
// gives 667 * 15 = 10005 and down gives 666 * 15 = 9990.
TEST(Rounding, TableOfRulesAndMinutes) {
  struct Case {
    RoundMode mode;
    int step;
    std::int64_t billed[6];  // of 0, 1, 14, 15, 16, 9999 minutes
  };
  // The order must stay that of Case::billed, because the loop pairs the two by index. 14, 15 and
  // 16 straddle a step of 15 and the halfway point of a step of 30; 0 must stay 0 in each mode.
  const std::int64_t minutes[6] = {0, 1, 14, 15, 16, 9999};
  const Case cases[] = {
      {RoundMode::None, 0, {0, 1, 14, 15, 16, 9999}},
      {RoundMode::Up, 6, {0, 6, 18, 18, 18, 10002}},
      {RoundMode::Up, 15, {0, 15, 15, 15, 30, 10005}},
      {RoundMode::Up, 30, {0, 30, 30, 30, 30, 10020}},
      {RoundMode::Up, 60, {0, 60, 60, 60, 60, 10020}},
      {RoundMode::Nearest, 6, {0, 0, 12, 18, 18, 10002}},  // 15 is 2.5 steps: a half goes up
      {RoundMode::Nearest, 15, {0, 0, 15, 15, 15, 10005}},
      {RoundMode::Nearest, 30, {0, 0, 0, 30, 30, 9990}},
      {RoundMode::Nearest, 60, {0, 0, 0, 0, 0, 10020}},
      {RoundMode::Down, 6, {0, 0, 12, 12, 12, 9996}},
      {RoundMode::Down, 15, {0, 0, 0, 15, 15, 9990}},
      {RoundMode::Down, 30, {0, 0, 0, 0, 0, 9990}},
      {RoundMode::Down, 60, {0, 0, 0, 0, 0, 9960}},
  };
  for (const Case& c : cases)
    for (int i = 0; i < 6; ++i)
      EXPECT_EQ(round_minutes(minutes[i], {c.mode, c.step}), c.billed[i])
          << rounding_text({c.mode, c.step}) << " of " << minutes[i];
}

// An amount is minutes * rate / 60, rounded once at the end: 7 minutes at 12345 cents make 86415 /
// 60 = 1440.25, so 1440.
TEST(Rounding, AmountsRoundHalfACentUpOnce) {
  struct Case {
    std::int64_t minutes, rate_cents, cents;
  };
  // 10020 is what 9999 minutes become under up 60. Its amount, 167 hours * 99999999 cents, is far
  // beyond 32 bits, so this row fails if the arithmetic is narrowed.
  const Case cases[] = {
      {15, 12000, 3000},                    // a quarter of 120.00
      {29, 1, 0},                           // 0.483 cents
      {30, 1, 1},                           // exactly half a cent goes up
      {1, 9999, 167},                       // 166.65 cents
      {7, 12345, 1440},                     // 1440.25 cents
      {0, 99999999, 0},                     //
      {10020, kMaxRateCents, 16699999833},  // the largest card at the largest rate: no overflow
  };
  for (const Case& c : cases)
    EXPECT_EQ(amount_cents(c.minutes, c.rate_cents), c.cents) << c.minutes << "@" << c.rate_cents;
  // Below one unit the text still needs a leading zero and two padded decimals, and large amounts
  // get no thousands separator.
  EXPECT_EQ(cents_text(0), "0.00");
  EXPECT_EQ(cents_text(5), "0.05");
  EXPECT_EQ(cents_text(12000), "120.00");
  EXPECT_EQ(cents_text(123456789), "1234567.89");
}

TEST(RatesFile, ReadsTheDocumentedForm) {
  std::vector<RateError> errors;
  RateTable t = parse(
      "# comments and blank lines are ignored\n"
      "\n"
      "CURRENCY=EUR\n"
      "client=Acme Corp; rate=120.00; round=up 15\n"
      "client=Acme Corp; project=Website; rate=90; round=nearest 6\n"
      "client=2; task=Support; person=7; rate=150; round=none\n",
      &errors);
  // The message after << is evaluated only when the check fails, which means errors has an
  // element, so front() is valid there.
  EXPECT_TRUE(errors.empty()) << errors.front().message;
  EXPECT_EQ(t.currency, "EUR");
  // ASSERT rather than EXPECT: the lines below index rules and must not run on a shorter vector.
  ASSERT_EQ(t.rules.size(), 3u);
  const RateRule& a = t.rules[0];
  EXPECT_EQ(a.line, 4);
  EXPECT_EQ(a.client, 1);
  EXPECT_EQ(a.project, 0);
  EXPECT_EQ(a.rate_cents, 12000);
  EXPECT_EQ(rounding_text(a.rounding), "up 15");
  EXPECT_EQ(t.rules[1].project, 1);
  EXPECT_EQ(t.rules[1].rate_cents, 9000);
  EXPECT_EQ(rounding_text(t.rules[1].rounding), "nearest 6");
  const RateRule& c = t.rules[2];
  EXPECT_EQ(c.client, 2);
  EXPECT_EQ(c.task, 1);
  EXPECT_EQ(c.person, 7);
  EXPECT_EQ(c.rounding.mode, RoundMode::None);
}

// The input begins with the UTF-8 byte order mark, which must not become part of the first key. It
// also has tabs, CR LF ends, a ';' with nothing after it and two blanks inside "UP  15".
TEST(RatesFile, KeysInAnyCaseBlanksTrimmedCrLfAndMark) {
  std::vector<RateError> errors;
  RateTable t = parse(
      "\xEF\xBB\xBF  currency = USD \r\n"
      "\t CLIENT = Acme Corp ;RATE= 99.5 ;Round = UP  15 ;\r\n"
      "Client=Zeta;Person=Pat;Rate=1\r\n",
      &errors);
  EXPECT_TRUE(errors.empty()) << errors.front().message;
  EXPECT_EQ(t.currency, "USD");
  ASSERT_EQ(t.rules.size(), 2u);
  // A single decimal means tens of cents: 99.5 is 9950, not 9905.
  EXPECT_EQ(t.rules[0].rate_cents, 9950);
  EXPECT_EQ(rounding_text(t.rules[0].rounding), "up 15");
  EXPECT_EQ(t.rules[1].person, 7);
  EXPECT_EQ(t.rules[1].rate_cents, 100);
  EXPECT_EQ(rounding_text(t.rules[1].rounding), "none");  // no round: none
}

TEST(RatesFile, MostSpecificRuleWins) {
  std::vector<RateError> errors;
  RateTable t = parse(
      "client=1; project=1; task=1; rate=30\n"  // written first: the order of lines does not matter
      "client=1; person=7; rate=40\n"
      "client=1; rate=10\n"
      "client=1; project=1; rate=20\n",
      &errors);
  ASSERT_TRUE(errors.empty());
  struct Case {
    int client, project, task, person;
    std::int64_t rate;  // 0: no rule
  };
  // Each row is a card's full set of codes. Card 1/2/2/7 matches the client rule and the person
  // rule, and gets the person's 4000 although that rule names no project or task.
  const Case cases[] = {
      {1, 2, 2, 3, 1000},                   // client only
      {1, 1, 2, 3, 2000},                   // client + project
      {1, 1, 1, 3, 3000},                   // client + project + task
      {1, 1, 1, 7, 4000},                   // the person beats all of them
      {1, 2, 2, 7, 4000}, {2, 1, 1, 7, 0},  // another client: nothing
  };
  for (const Case& c : cases) {
    const RateRule* r = t.find(c.client, c.project, c.task, c.person);
    // 0 can stand for a null result because no rule in this text has a rate of 0.
    EXPECT_EQ(r ? r->rate_cents : 0, c.rate) << c.client << "/" << c.project << "/" << c.task << "/" << c.person;
  }
}

TEST(RatesFile, BadLinesAreNamedWithTheirLineNumbers) {
  struct Case {
    const char* line;     // written as line 3, after a currency and a good rule
    const char* message;  // part of the error
  };
  const Case cases[] = {
      {"client=Acme Crop; rate=10", "unknown client 'Acme Crop'"},
      {"client=Acme Corp; rate=11; round=down 6",
       "duplicate rule: the same client, project, task and person as line 2"},
      {"client=Zeta; rate=12.345", "bad rate '12.345'"},
      {"client=Zeta; rate=ten", "bad rate 'ten'"},
      {"client=Zeta; rate=-5", "bad rate '-5'"},
      {"client=Zeta; rate=1,50", "bad rate '1,50'"},
      {"client=Zeta; rate=1000000", "bad rate '1000000'"},
      {"client=Zeta; rate=5.", "bad rate '5.'"},
      {"client=Zeta; rate=5; round=up", "bad rounding 'up'"},
      {"client=Zeta; rate=5; round=up 0", "bad rounding 'up 0'"},
      {"client=Zeta; rate=5; round=sideways 5", "bad rounding 'sideways 5'"},
      {"client=Zeta; project=Garden; rate=5", "unknown project 'Garden'"},
      {"client=Zeta; task=9; rate=5", "unknown task '9'"},
      {"client=Zeta; person=Lee; rate=5", "unknown person 'Lee'"},
      {"client=Zeta; colour=red; rate=5", "unknown key 'colour'"},
      {"client=Zeta; rate=5; rate=6", "rate given twice"},
      {"client=Zeta; rate=", "empty value for rate"},
      {"rate=5", "a rule needs a client"},
      {"client=Zeta", "a rule needs a rate"},
      {"client Zeta rate 5", "expected key=value"},
      {"CURRENCY=USD", "CURRENCY given twice (first on line 1)"},
      {"client=Zeta; rate=5; currency=EUR", "unknown key 'currency'"},
      {"client=\x1b[2J; rate=5", "unknown client '\\x1B[2J'"},  // control bytes never reach a terminal
  };
  for (const Case& c : cases) {
    std::vector<RateError> errors;
    RateTable t =
        parse(std::string("CURRENCY=EUR\nclient=Acme Corp; rate=10\n") + c.line + "\nclient=2; rate=7\n", &errors);
    ASSERT_EQ(errors.size(), 1u) << c.line;
    EXPECT_EQ(errors[0].line, 3) << c.line;
    EXPECT_NE(errors[0].message.find(c.message), std::string::npos) << c.line << " -> " << errors[0].message;
    EXPECT_EQ(t.rules.size(), 2u) << c.line;  // the good lines around it still count
    // For the second CURRENCY line this shows that the first value stays.
    EXPECT_EQ(t.currency, "EUR");
  }
}

TEST(RatesFile, CurrencyIsShortUtf8TextWithoutControls) {
  struct Case {
    const char* line;
    const char* currency;  // "" when refused
  };
  // The refused values include a three-byte character cut after two bytes, a byte that cannot
  // occur in UTF-8, an escape character, an overlong encoding and 17 letters, one more than the 16
  // bytes the fuzz target allows.
  const Case cases[] = {
      {"CURRENCY=EUR", "EUR"},
      {"currency = US$ ", "US$"},
      {"CURRENCY=\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"CURRENCY=\xE2\x82", ""},
      {"CURRENCY=\xFF", ""},
      {"CURRENCY=E\x1B[0m", ""},
      {"CURRENCY=", ""},
      {"CURRENCY=ABCDEFGHIJKLMNOPQ", ""},
      {"CURRENCY=\xC0\xAF", ""},
  };
  for (const Case& c : cases) {
    std::vector<RateError> errors;
    RateTable t = parse(c.line, &errors);
    EXPECT_EQ(t.currency, c.currency) << c.line;
    // An empty expected currency stands for a refused line, which must give exactly one error; an
    // accepted one must give none.
    EXPECT_EQ(errors.size(), *c.currency ? 0u : 1u) << c.line;
  }
}

TEST(RatesFile, EveryBadLineIsListed) {
  std::vector<RateError> errors;
  (void)parse("client=9; rate=1\n# fine\nclient=1; rate=x\nclient=1; rate=2\nclient=1; rate=3\n", &errors);
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[0].line, 1);
  EXPECT_EQ(errors[1].line, 3);
  EXPECT_EQ(errors[2].line, 5);
}

}  // namespace
