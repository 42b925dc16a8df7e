// Rolls back any bytes as a journal left in a folder of two small files:
// whatever the journal says, nothing outside that folder is touched and
// nothing crashes; a journal that does not check is only removed.
#include <cstddef>
#include <cstdint>

#include "db/fuzz_file_testing.h"
#include "db/journal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_file("D/HOURDESK.JNL", data, size);
  auto* files = static_cast<MemoryFiles*>(g_engine.files);
  files->files["D/A.DAT"].assign(1500, 0x41);
  files->files["D/B.NDX"].assign(1024, 0x42);
  (void)jnl_recover("D/HOURDESK.JNL");
  // Only the folder's files may have changed, and none may have grown past
  // what a journal can name.
  for (const auto& [name, bytes] : files->files)
    if (name.rfind("D/", 0) != 0 || bytes.size() > MemoryFiles::kMaxFile) __builtin_trap();
  return 0;
}
