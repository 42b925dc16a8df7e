// Feeds arbitrary lock-file contents to the holder parser: it never
// crashes and gives 0 or a positive process id.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/data_lock.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int pid = parse_lock_holder(std::string_view(reinterpret_cast<const char*>(data), size));
  if (pid < 0) std::abort();
  return 0;
}
