// Reads any bytes as a transfer file: every item within what a card can
// hold (at most 8 note lines of at most 54 characters, card fields in
// their ranges), and the walk always ends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "utilities/transfer_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  TransferReader reader(bytes);
  TransferItem item;
  std::size_t items = 0;
  while (reader.next(item)) {
    if (++items > size + 1) std::abort();  // every item takes at least one byte
    if (item.kind != TransferItem::kCard) continue;
    if (!item.has_id || item.note.size() > 8) std::abort();
    for (std::string_view line : item.note)
      if (line.size() > 54) std::abort();
    const TransferCard& c = item.card;
    if (c.date.size() != 8 || c.client > 999 || c.project > 999 || c.task > 999 || c.minutes > 9999) std::abort();
  }
  return 0;
}
