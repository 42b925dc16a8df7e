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

char s_buffered[kMemoTextMax];

void read_blocks(DbtHandle* m, std::size_t size) {
  char field[16];
  for (std::size_t block = 0; block <= size / 512 + 1 && block < 64; ++block) {
    std::snprintf(field, sizeof field, "%10zu", block);
    (void)dbt_read(m, field, s_text);
  }
}

// A handle with a read-ahead buffer reads every block, forwards and then
// backwards, as the unbuffered handle m does.
void compare_buffered(DbtHandle* m, const char* name, std::size_t size) {
  DbtHandle* b = nullptr;
  if (dbt_open(name, &b) != DbStatus::Ok) return;
  if (dbt_set_buffer_size(b, 4096) != DbStatus::Ok) __builtin_trap();
  const std::size_t blocks = size / 512 + 2 < 64 ? size / 512 + 2 : 64;
  char field[16];
  for (std::size_t i = 0; i < 2 * blocks; ++i) {
    const std::size_t block = i < blocks ? i : 2 * blocks - 1 - i;
    std::snprintf(field, sizeof field, "%10zu", block);
    const DbStatus want = dbt_read(m, field, s_text);
    if (dbt_read(b, field, s_buffered) != want || std::strcmp(s_text, s_buffered) != 0) __builtin_trap();
  }
  (void)dbt_close(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_file("F.DBT", data, size);
  DbtHandle* m = nullptr;
  if (dbt_open("F.DBT", &m) != DbStatus::Ok) return 0;
  read_blocks(m, size);
  compare_buffered(m, "F.DBT", size);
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
