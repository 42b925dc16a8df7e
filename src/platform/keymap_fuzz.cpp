// Feeds arbitrary terminal input to the key decoder: every key it yields
// must be a CP437 byte or a known PC key code, and it never crashes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/keymap.h"

namespace {

bool known_key(int k) {
  if (k >= 1 && k <= 255) return true;
  if ((k & 0xFF) != 0) return false;
  int scan = k >> 8;
  return scan == 0x0F || (scan >= 0x10 && scan <= 0x32) || (scan >= 0x3B && scan <= 0x44) ||
         (scan >= 0x47 && scan <= 0x53) || (scan >= 0x54 && scan <= 0x5D) || scan == 0x85 || scan == 0x86;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  KeyDecoder d;
  for (std::size_t i = 0; i < size; ++i) {
    std::uint8_t b = data[i];
    if (b == 0xFE && i + 1 < size) {
      // An escape byte of the fuzz input: the next byte picks a curses key.
      int pick = data[++i];
      d.feed(0400 + pick);
    } else if (b == 0xFD) {
      d.end_of_burst();
    } else {
      d.feed(b);
    }
    while (d.has_key()) {
      int k = d.next_key();
      if (!known_key(k)) std::abort();
    }
  }
  d.end_of_burst();
  while (d.has_key())
    if (!known_key(d.next_key())) std::abort();
  d.take_refusals();
  return 0;
}
