// Hourly rates and rounding rules for billing, from the optional text file
// HOURDESK.RAT in the SYSTEM folder (absent: no billing). The file is
// UTF-8 text a person edits, one item a line:
//
//   # comments and blank lines are ignored
//   CURRENCY=EUR
//   client=Acme Corp; rate=120.00; round=up 15
//   client=Acme Corp; project=Website; rate=90; round=nearest 6
//   client=2; task=Support; person=7; rate=150; round=none
//
// Keys in any letter case, ';' between key=value pairs, blanks around keys
// and values trimmed. A rule names a client (code or text) and optionally
// a project, task (code or text) and person (ID or name); rate is a decimal
// with up to 2 places (at most 999999.99); round is none (the default),
// up N, nearest N or down N with N in 1-9999 minutes. CURRENCY names the
// currency of every rate, once.
//
// The most specific matching rule bills a card: person before task before
// project, so client < client+project < client+project+task < person.
// Two rules with the same fields and values are an error (the later line).
//
// Nothing here reads the code lists: callers hand in RateNames, which turns
// a value into a code. The reader only ever returns errors; any bytes are
// safe input.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

inline constexpr const char* kRatesFileName = "HOURDESK.RAT";
inline constexpr std::int64_t kMaxRateCents = 99999999;     // 999999.99 an hour
inline constexpr std::int32_t kMaxRoundingStep = 9999;      // minutes
inline constexpr std::size_t kMaxRatesFileBytes = 1 << 20;  // a larger file is refused whole

enum class RoundMode : std::uint8_t { None, Up, Nearest, Down };

struct Rounding {
  RoundMode mode = RoundMode::None;
  std::int32_t step = 0;  // minutes, 1-9999; 0 with None
};

struct RateRule {
  int line = 0;                 // line of the file, from 1
  int client = 0;               // client code (1-500)
  int project = 0;              // project code, 0 for any
  int task = 0;                 // task code, 0 for any
  int person = 0;               // person ID (1-999), 0 for anyone
  std::int64_t rate_cents = 0;  // hourly rate in cents, 0-kMaxRateCents
  Rounding rounding;            // applied to each card's minutes
};

struct RateError {
  int line = 0;         // line of the file, from 1
  std::string message;  // what is wrong, with the offending value quoted
};

// Turns a rule's value into a code. list: 0 clients, 1 projects, 2 tasks,
// 3 people (as the tables file numbers them). Returns the client, project
// or task code, or the person's ID; 0 when the value names none.
using RateNames = std::function<int(int list, std::string_view value)>;

class RateTable {
 public:
  std::string currency;         // as CURRENCY names it; empty when not named
  std::vector<RateRule> rules;  // in file order

  // Adds a rule. False when a rule with the same fields and values is
  // there already; *clash gets that rule's line.
  bool add(const RateRule& rule, int* clash);
  // The most specific rule matching a card's codes, or null.
  const RateRule* find(int client, int project, int task, int person) const;

 private:
  std::unordered_map<std::uint64_t, std::size_t> by_key_;  // packed fields -> index in rules
};

// Reads the text of a rates file. Every problem goes to *errors (one per
// line at most, in line order); the rules of the good lines are kept.
RateTable parse_rates(std::string_view text, const RateNames& names, std::vector<RateError>* errors);

// A card's minutes after its rounding rule.
std::int64_t round_minutes(std::int64_t minutes, Rounding rounding);

// The amount in cents of billed minutes at an hourly rate in cents, half
// a cent rounded up.
std::int64_t amount_cents(std::int64_t billed_minutes, std::int64_t rate_cents);

// "120.00" of 12000 cents.
std::string cents_text(std::int64_t cents);

// "none", "up 15", "nearest 6", "down 30".
std::string rounding_text(Rounding rounding);
