// Any bytes as a rates file: the reader ends every line with a rule, a
// currency or an error on that line, and each rule it keeps is found again
// by its own codes and holds a rate and a rounding in range; a currency it
// keeps is short and free of control bytes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "reports/rates.h"

namespace {
// Digits 1-9 name codes of every list; so do the words Acme and Pat.
int fuzz_names(int, std::string_view value) {
  if (value.size() == 1 && value[0] >= '1' && value[0] <= '9') return value[0] - '0';
  if (value == "Acme" || value == "Pat") return 1;
  return 0;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<RateError> errors;
  RateTable table = parse_rates(text, fuzz_names, &errors);
  int lines = 1;
  for (char c : text) lines += c == '\n';
  int last = 0;
  for (const RateError& e : errors) {
    if (e.line < 1 || e.line > lines || e.line < last || e.message.empty()) std::abort();
    last = e.line;
    for (char c : e.message)
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) std::abort();
  }
  // A currency goes into text, csv, json and html as it is: short, no
  // control bytes.
  if (table.currency.size() > 16) std::abort();
  for (char c : table.currency)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) std::abort();
  for (const RateRule& r : table.rules) {
    if (r.rate_cents < 0 || r.rate_cents > kMaxRateCents) std::abort();
    if (r.rounding.mode != RoundMode::None && (r.rounding.step < 1 || r.rounding.step > kMaxRoundingStep)) std::abort();
    if (table.find(r.client, r.project, r.task, r.person) != &r) std::abort();
    const std::int64_t billed = round_minutes(9999, r.rounding);
    if (billed < 0 || amount_cents(billed, r.rate_cents) < 0) std::abort();
  }
  return 0;
}
