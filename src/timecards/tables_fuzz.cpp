// Fuzzes the tables file reader: any bytes either load or end with the
// end-of-file status, and whatever loads writes back to an image that loads
// to the same bytes again.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "timecards/tables.h"

namespace {
std::unique_ptr<TablesState> fresh() {
  auto st = std::make_unique<TablesState>();
  for (CodeList& l : st->lists) {
    l.entries[0].clear();
    l.marks[0] = -1;
  }
  return st;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::uint8_t key = size > 0 ? data[size - 1] : 0;
  auto first = fresh();
  bool older = false;
  std::string message;
  if (decode_tables(bytes, key, first.get(), &older, &message) != TablesStatus::Ok) {
    if (message.rfind("\nERROR: END OF TABLE FILE - ", 0) != 0) std::abort();
    return 0;
  }
  std::string image = encode_tables(*first, key);
  auto second = fresh();
  if (decode_tables(image, key, second.get(), &older, &message) != TablesStatus::Ok || older) std::abort();
  if (encode_tables(*second, key) != image) std::abort();
  return 0;
}
