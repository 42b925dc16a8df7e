// Whole index files built in one pass from their pairs, bottom up: the
// pairs are sorted, laid into leaves left to right, and each level of
// interior pages is built over the one below until one page (the root)
// remains. The result has the layout ndx_create() and ndx_add_key() give
// (see ndx.h): every pair in a leaf, each interior entry a copy of its
// child's greatest pair, a trailing entry of which only the child counts;
// leaves and interior pages hold at most the maximum entries per page.
// Pages are numbered leaves first, the root last. Far faster than adding
// the pairs one at a time for a whole table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "db/status.h"

// The pairs of one index: count keys of key_length bytes each, one after
// another in keys, and their record numbers. Keys of key_length decimal
// digits (at most 19) may come as numbers instead, keys then empty:
// numbers[i], below 10^key_length, is key i with its leading zeros (the
// build then need not read digits back).
struct NdxPairs {
  int key_length = 0;
  std::vector<char> keys;              // count * key_length bytes
  std::vector<std::uint64_t> numbers;  // or count numbers
  std::vector<std::int32_t> recnos;    // count record numbers, each positive
  std::size_t count() const { return recnos.size(); }
  void reserve(std::size_t n) {
    keys.reserve(n * static_cast<std::size_t>(key_length));
    recnos.reserve(n);
  }
  void add(const char* key, std::int32_t recno) {
    keys.insert(keys.end(), key, key + key_length);
    recnos.push_back(recno);
  }
};

// The room a build sorts its pairs in. A caller that builds several
// indexes of many pairs one after another passes the same room to each:
// the memory is then taken (and its pages touched) once.
struct NdxBuildRoom {
  std::vector<std::uint64_t> items, spare;
  std::vector<std::uint32_t> order;
  // What the last build sorted, for its own use: pairs in record order
  // whose record numbers run on by one stay in items, each the key's
  // number less `low` above index_bits bits of its index.
  bool in_items = false;
  bool decimal = false;  // the numbers are the keys' digits, else their bytes
  std::uint64_t low = 0;
  int index_bits = 0;
  std::int32_t first_recno = 0;

  // After a build from pairs: how many pairs the file holds (a pair given
  // twice once), and which of pairs is the file's pos-th, so that a caller
  // can go through the pairs in the file's order without reading it back.
  std::size_t sorted_count(const NdxPairs& pairs) const { return in_items ? pairs.count() : order.size(); }
  std::uint32_t sorted_at(std::size_t pos) const {
    return in_items ? static_cast<std::uint32_t>(items[pos] & ((std::uint64_t{1} << index_bits) - 1)) : order[pos];
  }
};

// Writes the index file at host_path (created or truncated; the file
// layer of g_engine writes it) holding the pairs in order (key bytes
// unsigned, then record number; a pair given twice is stored once). Only
// character keys (type 'C') are built. The file is synced before the call
// returns. Codes: 1301 type not C, 1302 key length 0 or above 100, or keys
// not matching count * key_length, 1601 a record number not positive
// (RecordRange), 1304 expression empty or 450 characters or more
// (BadKeyExpr), 1305 cannot create (Fail), 1306 short write (WriteFailed).
// Without sync the file is not synced (a work file that nothing renames).
// room: where to sort (null: room of its own).
[[nodiscard]] DbStatus ndx_build(const std::string& host_path, const char* key_expr, char type, const NdxPairs& pairs,
                                 bool sync = true, NdxBuildRoom* room = nullptr);

// The bytes of the file ndx_build writes, in file (its codes but 1305 and
// 1306).
[[nodiscard]] DbStatus ndx_build_image(const char* key_expr, char type, const NdxPairs& pairs,
                                       std::vector<std::uint8_t>& file, NdxBuildRoom* room = nullptr);

// Takes the bytes of a file at an offset: false to stop the build.
using NdxPut = std::function<bool(std::size_t offset, const std::uint8_t* bytes, std::size_t length)>;

// The bytes of the file ndx_build writes, handed to put in file order in
// runs of whole pages (no more than one run held at a time, not the whole
// file): ndx_build_image's codes, and WriteFailed when put stopped it (the
// engine's code then as put left it).
[[nodiscard]] DbStatus ndx_build_runs(const char* key_expr, char type, const NdxPairs& pairs, const NdxPut& put,
                                      NdxBuildRoom* room = nullptr);
