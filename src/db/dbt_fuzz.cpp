// Opens any bytes as a memo file, reads every block as a text, writes a
// few texts and reads them back after a reopen.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "db/engine.h"
#include "db/fuzz_file_testing.h"

namespace {

char s_text[kMemoTextMax];
char s_long[kMemoTextMax + 200];

void read_blocks(DbtHandle* m, std::size_t size) {
  char field[16];
  for (std::size_t block = 0; block <= size / 512 + 1 && block < 64; ++block) {
    std::snprintf(field, sizeof field, "%10zu", block);
    (void)dbt_read(m, field, s_text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_file("F.DBT", data, size);
  DbtHandle* m = nullptr;
  if (dbt_open("F.DBT", &m) != DbStatus::Ok) return 0;
  read_blocks(m, size);
  if (size >= 10) (void)dbt_read(m, reinterpret_cast<const char*>(data), s_text);
  // The input's own bytes as a text, and a text longer than the limit.
  const std::size_t n = size < sizeof s_long - 1 ? size : sizeof s_long - 1;
  std::memcpy(s_long, data, n);
  s_long[n] = '\0';
  char field[kMemoFieldWidth + 1] = {};
  (void)dbt_write(m, s_long, field);
  (void)dbt_read(m, field, s_text);
  std::memset(s_long, 'w', sizeof s_long - 1);
  s_long[sizeof s_long - 1] = '\0';
  (void)dbt_write(m, s_long, field);
  (void)dbt_read(m, field, s_text);
  (void)dbt_close(m);
  if (dbt_open("F.DBT", &m) == DbStatus::Ok) {
    read_blocks(m, size + 12000);
    (void)dbt_close(m);
  }
  reset_engine();
  return 0;
}
