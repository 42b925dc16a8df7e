// Opens any bytes as a table, reads every record, then changes, appends,
// inserts and reopens.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "db/engine.h"
#include "db/fuzz_file_testing.h"

namespace {

// Bigger than the longest record the header's 16-bit length can declare (65535 bytes), because
// dbf_read is given no buffer size.
char s_text[70000];

void read_all(DbfHandle* t) {
  std::int32_t count = 0;
  if (dbf_record_count(t, &count) != DbStatus::Ok) return;
  int deleted = 0;
  // Starts at 0 and runs to count + 1 so that both refused record numbers are tried. The cap of
  // 3000 keeps a huge count from stalling a run.
  for (std::int32_t n = 0; n <= count + 1 && n <= 3000; ++n) (void)dbf_read(t, n, s_text, &deleted);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_file("F.DBF", data, size);
  DbfHandle* t = nullptr;
  if (dbf_open("F.DBF", &t) != DbStatus::Ok) return 0;
  read_all(t);
  std::memset(s_text, 'A', sizeof s_text);
  std::int32_t count = 0;
  (void)dbf_record_count(t, &count);
  (void)dbf_update(t, 1, s_text);
  (void)dbf_erase(t, count);
  (void)dbf_recall(t, count / 2 + 1);
  for (int i = 0; i < 20; ++i) (void)dbf_append(t, count + 1 + i, s_text);
  (void)dbf_append(t, 2, s_text);
  (void)dbf_append(t, 3, s_text);
  read_all(t);
  (void)dbf_flush(t);
  (void)dbf_close(t);
  if (dbf_open("F.DBF", &t) == DbStatus::Ok) {
    read_all(t);
    (void)dbf_close(t);
  }
  // The next input runs in the same process and must not inherit this one's engine state.
  reset_engine();
  return 0;
}
