// The integrity check over files from outside. The input is the data
// folder's files one after the other, each led by its length as two bytes
// (little-endian; 0xFFFF: the file is missing): HOURDESK.DAT, the four
// indexes, HOURDESK.NTS, HOURDESK.TBL, TIMER.$$$, LASTEMP.$$$. Whatever the
// bytes, the check must end with a report, and a report with no problems
// must come only from a table whose header count matches its records.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "db/engine.h"
#include "timecards/db_check.h"

namespace {

// The next file of the input; nullopt for a missing one (and past the end).
std::optional<std::string> next_file(const std::uint8_t*& data, std::size_t& size) {
  if (size < 2) {
    size = 0;
    return std::nullopt;
  }
  std::size_t length = data[0] | (data[1] << 8);
  data += 2;
  size -= 2;
  if (length == 0xFFFF) return std::nullopt;
  if (length > size) length = size;
  std::string bytes(reinterpret_cast<const char*>(data), length);
  data += length;
  size -= length;
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  reset_engine();
  CheckFiles files;
  files.password_key = 0x35;
  auto source = [&]() -> CheckFile {
    std::optional<std::string> bytes = next_file(data, size);
    return bytes ? std::make_shared<BytesSource>(std::move(*bytes)) : nullptr;
  };
  files.table = source();
  for (auto& index : files.indexes) index = source();
  files.notes = source();
  files.tables = next_file(data, size);
  files.timer = next_file(data, size);
  files.last_person = next_file(data, size);
  CheckReport report = check_files(files);
  if (report.problems.empty() && (report.unreadable || report.header_count != report.records)) std::abort();
  return 0;
}
