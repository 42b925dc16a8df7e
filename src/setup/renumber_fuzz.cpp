// Fuzzes the renumbering's planning and its rewrite of lists, subsets and
// record texts over any tables file and any record bytes. Input: a 16-bit
// little-endian length, that many bytes of a tables file image, then
// record texts of 35 bytes each. Whatever loads must come out with codes
// 1..n in list order, subsets naming only existing entries in list order,
// and a second plan that changes nothing.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "setup/renumber.h"
#include "timecards/tables.h"

namespace {

constexpr std::size_t kRecordText = 35;  // bytes of a timecard record text

int field_value(const std::string& field) {
  int v = 0;
  for (char c : field)
    if (c >= '0' && c <= '9') v = v * 10 + (c - '0');
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t length = std::min<std::size_t>(data[0] | (data[1] << 8), size - 2);
  std::string_view image(reinterpret_cast<const char*>(data) + 2, length);
  auto loaded = std::make_unique<TablesState>();
  for (CodeList& l : loaded->lists) {
    l.entries[0].clear();
    l.marks[0] = -1;
  }
  bool older = false;
  std::string message;
  if (decode_tables(image, 0x5A, loaded.get(), &older, &message) != TablesStatus::Ok) return 0;
  reset_tables();
  g_tables.lists = loaded->lists;
  g_tables.subsets = loaded->subsets;

  const RenumberPlan plan = plan_renumbering();
  std::string_view records(reinterpret_cast<const char*>(data) + 2 + length, size - 2 - length);
  for (std::size_t at = 0; at + kRecordText <= records.size(); at += kRecordText) {
    std::string text(records.substr(at, kRecordText));
    const std::string before = text;
    renumber_record(plan, text);
    // Only the three code fields may change, and only to digits.
    for (std::size_t i = 0; i < text.size(); ++i) {
      const bool code_field = i >= 11 && i < 20;
      if (!code_field && text[i] != before[i]) std::abort();
      if (code_field && text[i] != before[i] && (text[i] < '0' || text[i] > '9')) std::abort();
    }
  }
  if (!plan.clients_in_sequence) return 0;

  apply_renumbering(plan);
  for (int list = 0; list < 3; ++list)
    for (int i = 0; i < list_count(list); ++i)
      if (field_value(g_tables.lists[static_cast<std::size_t>(list)].entries[static_cast<std::size_t>(i)].substr(
              0, 3)) != i + 1)
        std::abort();
  for (int c = 0; c < list_count(kClientList); ++c)
    for (int list : {kProjectList, kTaskList}) {
      const ClientSubsets& s = g_tables.subsets[static_cast<std::size_t>(c)];
      int previous = 0;
      for (const std::string& node : list == kProjectList ? s.projects : s.tasks) {
        const int code = field_value(node);
        if (code <= previous || code > list_count(list)) std::abort();
        previous = code;
      }
    }
  const RenumberPlan again = plan_renumbering();
  for (int list = 0; list < 3; ++list)
    for (int code = 1; code <= list_count(list); ++code)
      if (renumbered_code(again, list, code) != code) std::abort();
  return 0;
}
