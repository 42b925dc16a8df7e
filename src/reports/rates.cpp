// The rates file reader and the billing arithmetic of one card.
#include "reports/rates.h"

#include <array>
#include <cstdio>
#include <optional>

namespace {

// Turns the text of a rates file into a table of rules and does the billing arithmetic of a card
// in whole minutes and cents. parse_rates walks the lines, takes a currency line itself and hands
// each other line to parse_rule, which splits it into key=value pairs and has the caller's names
// callback turn names into codes. RateTable::add files the rule under a packed 64-bit key, and
// find probes keys of the same form from specific to general. A line that fails is reported with
// its number and skipped, so the lines after it are still read.
constexpr std::string_view kBlanks = " \t";

// The result is a view into s, so the text behind it must outlive it; the pairs split from a line
// rely on this too.
std::string_view trimmed(std::string_view s) {
  const std::size_t a = s.find_first_not_of(kBlanks);
  if (a == std::string_view::npos) return {};
  return s.substr(a, s.find_last_not_of(kBlanks) - a + 1);
}

// Folds A-Z only, whatever the locale; other bytes, UTF-8 included, have to match exactly in
// same_word.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_word(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// Empty text counts as no digits, which is how parse_rate comes to refuse ".5" and parse_rounding
// a bare "up ".
bool digits_only(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// A value as it goes into a message: in quotes, control bytes and bytes
// above 0x7E as \xNN, so that a damaged file sends nothing to a terminal.
std::string quoted(std::string_view value) {
  // The limit counts bytes of the input: 60 control bytes come out as 240 characters.
  constexpr std::size_t kShown = 60;
  std::string out = "'";
  for (std::size_t i = 0; i < value.size() && i < kShown; ++i) {
    const auto b = static_cast<unsigned char>(value[i]);
    if (b >= 0x20 && b < 0x7F) {
      out += static_cast<char>(b);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      out += hex;
    }
  }
  if (value.size() > kShown) out += "...";
  return out + "'";
}

// "120", "120.5", "120.00": cents, or nullopt.
std::optional<std::int64_t> parse_rate(std::string_view s) {
  const std::size_t dot = s.find('.');
  std::string_view whole = s.substr(0, dot);
  std::string_view frac = dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
  // Twelve digits keep the sum below 10^14 cents, so the arithmetic cannot overflow before the
  // upper limit is checked at the end.
  if (!digits_only(whole) || whole.size() > 12) return std::nullopt;
  if (dot != std::string_view::npos && (frac.empty() || frac.size() > 2 || !digits_only(frac))) return std::nullopt;
  std::int64_t cents = 0;
  for (char c : whole) cents = cents * 10 + (c - '0');
  cents *= 100;
  // The first decimal is worth ten cents: "120.5" gives 12000 + 50 = 12050, while "120.05" gives
  // 12000 + 0 + 5 = 12005.
  if (frac.size() >= 1) cents += 10 * (frac[0] - '0');
  if (frac.size() == 2) cents += frac[1] - '0';
  if (cents > kMaxRateCents) return std::nullopt;
  return cents;
}

// "none", "up 15" ...: the rule, or nullopt.
std::optional<Rounding> parse_rounding(std::string_view s) {
  if (same_word(s, "none")) return Rounding{};
  const std::size_t gap = s.find_first_of(kBlanks);
  if (gap == std::string_view::npos) return std::nullopt;
  std::string_view word = s.substr(0, gap);
  std::string_view number = trimmed(s.substr(gap));
  Rounding r;
  if (same_word(word, "up"))
    r.mode = RoundMode::Up;
  else if (same_word(word, "nearest"))
    r.mode = RoundMode::Nearest;
  else if (same_word(word, "down"))
    r.mode = RoundMode::Down;
  else
    return std::nullopt;
  if (!digits_only(number) || number.size() > 4) return std::nullopt;
  // Builds on the step a fresh Rounding holds, which has to be 0 for "15" to come out as 15.
  for (char c : number) r.step = r.step * 10 + (c - '0');
  if (r.step < 1) return std::nullopt;
  return r;
}

// Key 0 of every field is "any"; codes past 16 bits match no rule.
bool pack_key(int client, int project, int task, int person, std::uint64_t* key) {
  // Each code gets 16 bits of the key. A larger or negative one would spill into its neighbour's
  // bits and could equal another rule's key.
  for (int v : {client, project, task, person})
    if (v < 0 || v > 0xFFFF) return false;
  *key = static_cast<std::uint64_t>(client) << 48 | static_cast<std::uint64_t>(project) << 32 |
         static_cast<std::uint64_t>(task) << 16 | static_cast<std::uint64_t>(person);
  return true;
}

// The order is relied on: kFieldNames follows it, and parse_rule uses the first four values as
// indexes into kFieldList and its own array of codes. kFieldCount has to stay last.
enum Field { kClient, kProject, kTask, kPerson, kRate, kRound, kFieldCount };
constexpr std::array<const char*, kFieldCount> kFieldNames = {"client", "project", "task", "person", "rate", "round"};
constexpr std::array<int, 4> kFieldList = {0, 1, 2, 3};  // the code list each of the first four names

// One line's pairs; the first problem in *error.
bool split_pairs(std::string_view line, std::array<std::optional<std::string_view>, kFieldCount>* fields,
                 std::string* error) {
  std::size_t start = 0;
  // At the end of the line start becomes size + 1, which ends the loop. With a trailing ';' start
  // equals size once, and that pass sees an empty pair.
  while (start <= line.size()) {
    std::size_t semi = line.find(';', start);
    if (semi == std::string_view::npos) semi = line.size();
    std::string_view pair = trimmed(line.substr(start, semi - start));
    start = semi + 1;
    if (pair.empty()) continue;  // ";;" or a trailing ';'
    // The first '=' divides the pair, so a value may hold further ones; a ';' always ends the
    // value.
    const std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos) {
      *error = "expected key=value, found " + quoted(pair);
      return false;
    }
    std::string_view key = trimmed(pair.substr(0, eq));
    std::string_view value = trimmed(pair.substr(eq + 1));
    int field = -1;
    for (int f = 0; f < kFieldCount; ++f)
      if (same_word(key, kFieldNames[static_cast<std::size_t>(f)])) field = f;
    if (field < 0) {
      *error = "unknown key " + quoted(key);
      return false;
    }
    auto& slot = (*fields)[static_cast<std::size_t>(field)];
    // A filled slot is the only sign of a repeated key, so the caller must pass the array in
    // empty.
    if (slot) {
      *error = std::string(kFieldNames[static_cast<std::size_t>(field)]) + " given twice";
      return false;
    }
    if (value.empty()) {
      *error = std::string("empty value for ") + kFieldNames[static_cast<std::size_t>(field)];
      return false;
    }
    slot = value;
  }
  return true;
}

// A rule line: the rule, or false with *error.
bool parse_rule(std::string_view line, const RateNames& names, RateRule* rule, std::string* error) {
  std::array<std::optional<std::string_view>, kFieldCount> fields;
  if (!split_pairs(line, &fields, error)) return false;
  if (!fields[kClient]) {
    *error = "a rule needs a client";
    return false;
  }
  if (!fields[kRate]) {
    *error = "a rule needs a rate";
    return false;
  }
  std::array<int*, 4> codes = {&rule->client, &rule->project, &rule->task, &rule->person};
  for (std::size_t f = 0; f < codes.size(); ++f) {
    // A field left out keeps the code the rule came in with; in the key, 0 stands for any.
    if (!fields[f]) continue;
    // A code of 0 or less means the name was not found. Without a callback each name ends up
    // there, and since a client is required, no rule is accepted.
    const int code = names ? names(kFieldList[f], *fields[f]) : 0;
    if (code <= 0) {
      *error = std::string("unknown ") + kFieldNames[f] + " " + quoted(*fields[f]);
      return false;
    }
    *codes[f] = code;
  }
  std::optional<std::int64_t> rate = parse_rate(*fields[kRate]);
  if (!rate) {
    *error = "bad rate " + quoted(*fields[kRate]) + " (a number of at most 999999.99 with up to 2 decimals)";
    return false;
  }
  rule->rate_cents = *rate;
  if (fields[kRound]) {
    std::optional<Rounding> r = parse_rounding(*fields[kRound]);
    if (!r) {
      *error = "bad rounding " + quoted(*fields[kRound]) + " (none, up N, nearest N or down N; N 1-9999 minutes)";
      return false;
    }
    rule->rounding = *r;
  }
  return true;
}

// A CURRENCY line ("CURRENCY=EUR"): true when the line is one; *value
// gets the text after '='.
bool currency_line(std::string_view line, std::string_view* value) {
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos || !same_word(trimmed(line.substr(0, eq)), "currency")) return false;
  *value = trimmed(line.substr(eq + 1));
  return true;
}

// A currency is at most 16 bytes of UTF-8 text (EUR, US$, a sign) with no
// control characters: it is written into text, csv, json and html as it is.
bool printable_currency(std::string_view value) {
  // The limit is in bytes, so a sign of three bytes uses up three of the 16.
  if (value.empty() || value.size() > 16) return false;
  for (std::size_t i = 0; i < value.size();) {
    const auto b = static_cast<unsigned char>(value[i]);
    // Refusing ';' also catches a rule written behind the currency on the same line.
    if (b < 0x20 || b == 0x7F || b == ';') return false;
    const std::size_t extra = b < 0x80             ? 0
                              : (b & 0xE0) == 0xC0 ? 1
                              : (b & 0xF0) == 0xE0 ? 2
                              : (b & 0xF8) == 0xF0 ? 3
                                                   : 9;
    // 9 marks a byte that cannot begin a character, and leads below 0xC2 would only encode ASCII a
    // second time. The length test must come before the loop below, which reads up to value[i +
    // extra].
    if (extra == 9 || (extra > 0 && (b < 0xC2 || i + extra >= value.size()))) return false;
    for (std::size_t k = 1; k <= extra; ++k)
      if ((static_cast<unsigned char>(value[i + k]) & 0xC0) != 0x80) return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace

bool RateTable::add(const RateRule& rule, int* clash) {
  std::uint64_t key = 0;
  if (!pack_key(rule.client, rule.project, rule.task, rule.person, &key)) return false;
  // The map holds positions in rules, not pointers, so they stay valid when the vector grows. An
  // existing key is left alone: the earlier rule stays.
  auto [it, fresh] = by_key_.emplace(key, rules.size());
  if (!fresh) {
    if (clash) *clash = rules[it->second].line;
    return false;
  }
  rules.push_back(rule);
  return true;
}

// A set mask bit keeps that field and a clear one asks for "any", while the client is part of each
// key. Person outweighs the rest: a rule for client and person (mask 4) is found before one for
// client, project and task (mask 3). Mask 0 is the client's general rule. The pointer refers into
// rules, so a later add may invalidate it.
const RateRule* RateTable::find(int client, int project, int task, int person) const {
  if (by_key_.empty()) return nullptr;
  // Bit 2 person, bit 1 task, bit 0 project: the higher the more specific.
  for (int mask = 7; mask >= 0; --mask) {
    std::uint64_t key = 0;
    if (!pack_key(client, mask & 1 ? project : 0, mask & 2 ? task : 0, mask & 4 ? person : 0, &key)) return nullptr;
    auto it = by_key_.find(key);
    if (it != by_key_.end()) return &rules[it->second];
  }
  return nullptr;
}

RateTable parse_rates(std::string_view text, const RateNames& names, std::vector<RateError>* errors) {
  RateTable table;
  // With a null errors, bad lines are dropped without a report.
  auto fail = [errors](int line, std::string message) {
    if (errors) errors->push_back({line, std::move(message)});
  };
  if (text.size() > kMaxRatesFileBytes) {
    fail(1, "the file is larger than " + std::to_string(kMaxRatesFileBytes) + " bytes");
    return table;
  }
  // A UTF-8 byte order mark would otherwise stick to the first line and hide its '#' or its first
  // key.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  int currency_at = 0;
  int number = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view raw = text.substr(start, end - start);
    start = end + 1;
    // Counted before blank lines and comments are skipped, so the numbers match those of an
    // editor.
    ++number;
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    std::string_view line = trimmed(raw);
    if (line.empty() || line.front() == '#') continue;
    std::string_view currency;
    // Has to run before parse_rule, which would refuse "currency" as an unknown key.
    if (currency_line(line, &currency)) {
      if (currency_at) {
        fail(number, "CURRENCY given twice (first on line " + std::to_string(currency_at) + ")");
      } else if (!printable_currency(currency)) {
        fail(number, "bad currency " + quoted(currency));
      } else {
        table.currency = std::string(currency);
        // Set only once a currency is accepted, so a bad line does not stop a later good one.
        currency_at = number;
      }
      continue;
    }
    RateRule rule;
    rule.line = number;
    std::string error;
    if (!parse_rule(line, names, &rule, &error)) {
      fail(number, error);
      continue;
    }
    int clash = 0;
    if (!table.add(rule, &clash))
      fail(number, "duplicate rule: the same client, project, task and person as line " + std::to_string(clash));
  }
  return table;
}

std::int64_t round_minutes(std::int64_t minutes, Rounding rounding) {
  const std::int64_t n = rounding.step;
  // Negative minutes become 0 in each mode; a step of 0 or less leaves the others as they are and
  // keeps the divisions below from dividing by zero.
  if (minutes <= 0 || n <= 0) return minutes < 0 ? 0 : minutes;
  switch (rounding.mode) {
    // With step 15, 61 gives 75 / 15 * 15 = 75, and 60 gives 74 / 15 * 15 = 60.
    case RoundMode::Up: return (minutes + n - 1) / n * n;
    // Doubling avoids halving an odd step: with step 15, 67 gives 149 / 30 = 4 steps, or 60, and
    // 68 gives 151 / 30 = 5 steps, or 75.
    case RoundMode::Nearest: return (2 * minutes + n) / (2 * n) * n;  // a half step goes up
    case RoundMode::Down: return minutes / n * n;
    case RoundMode::None: break;
  }
  return minutes;
}

std::int64_t amount_cents(std::int64_t billed_minutes, std::int64_t rate_cents) {
  // Adding 30 before dividing rounds half a cent up for amounts that are not negative: 20 minutes
  // at 12050 give 241030 / 60 = 4017 cents.
  return (billed_minutes * rate_cents + 30) / 60;
}

std::string cents_text(std::int64_t cents) {
  // Written by hand: amounts go out once per card and line, and printf is
  // the larger part of a listing's time.
  const bool negative = cents < 0;
  // Adding 1 before negating keeps the smallest 64-bit value from overflowing.
  std::uint64_t magnitude = negative ? static_cast<std::uint64_t>(-(cents + 1)) + 1 : static_cast<std::uint64_t>(cents);
  char text[32];
  char* end = text + sizeof text;
  char* p = end;
  // Digits are written from the end backwards, at least three of them, so 5 becomes "0.05" and
  // 12050 "120.50". The point goes in after two digits.
  for (int digit = 0; digit < 3 || magnitude > 0; ++digit) {
    if (digit == 2) *--p = '.';
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  }
  if (negative) *--p = '-';
  return std::string(p, end);
}

// Gives the form parse_rounding reads, such as "up 15".
std::string rounding_text(Rounding rounding) {
  switch (rounding.mode) {
    case RoundMode::Up: return "up " + std::to_string(rounding.step);
    case RoundMode::Nearest: return "nearest " + std::to_string(rounding.step);
    case RoundMode::Down: return "down " + std::to_string(rounding.step);
    case RoundMode::None: break;
  }
  return "none";
}
