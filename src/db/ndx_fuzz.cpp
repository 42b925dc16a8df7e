// Opens any bytes as an index, walks it, seeks (to keys and to pairs),
// counts, adds and removes keys with the counts kept, skips by them,
// walks again and reopens. The first byte picks the page cache size and
// how many pages are read at once where one is not in the cache.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "db/engine.h"
#include "db/fuzz_file_testing.h"

namespace {

void walk(NdxHandle* x) {
  char key[128];
  std::int32_t recno = 0;
  (void)ndx_rewind(x);
  for (int i = 0; i < 20000 && ndx_next(x, key, &recno) == DbStatus::Ok; ++i) {
  }
  (void)ndx_current(x, key, &recno);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  fuzz_file("F.NDX", data + 1, size - 1);
  g_engine.ndx_cache_pages = data[0] % 3 == 0 ? 0 : data[0] % 3 == 1 ? 2 : kNdxCachePagesDefault;
  NdxHandle* x = nullptr;
  if (ndx_open("F.NDX", &x) != DbStatus::Ok) return 0;
  ndx_set_read_ahead(x, data[0] / 3 % 2 ? 1 + data[0] / 6 % 16 : 0);
  walk(x);
  char key[128] = {};
  std::int32_t recno = 0;
  for (std::size_t i = 0; i + 8 < size && i < 400; i += 37) {
    std::memcpy(key, data + i, 8);
    (void)ndx_seek(x, key, &recno);
    std::int32_t n = 0;
    if (ndx_next(x, key, &recno) == DbStatus::Ok) {
      (void)ndx_seek_pair(x, key, recno);
      (void)ndx_keys_before(x, &n);
    }
    (void)ndx_keys_before(x, &n);
    (void)ndx_skip(x, data[i] * 7, &n);
    (void)ndx_keys_before(x, &n);
  }
  std::int32_t total = 0;
  (void)ndx_key_count(x, &total);
  for (int i = 0; i < 120; ++i) {
    std::memset(key, 'a' + i % 26, sizeof key);
    key[1] = static_cast<char>(i);
    (void)ndx_add_key(x, key, i + 1);
  }
  std::memset(key, 0, sizeof key);
  key[0] = 'a';
  (void)ndx_seek(x, key, &recno);
  for (int i = 0; i < 120; i += 3) {
    std::memset(key, 'a' + i % 26, sizeof key);
    key[1] = static_cast<char>(i);
    (void)ndx_delete_key(x, key, i + 1);
  }
  walk(x);
  std::int32_t skipped = 0;
  (void)ndx_rewind(x);
  (void)ndx_skip(x, 1 + total / 2, &skipped);
  (void)ndx_rewind(x);
  (void)ndx_skip(x, 0x7FFFFFFF, &skipped);
  (void)ndx_close(x);
  if (ndx_open("F.NDX", &x) == DbStatus::Ok) {
    walk(x);
    (void)ndx_close(x);
  }
  reset_engine();
  return 0;
}
