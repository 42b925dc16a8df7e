// Index files in the dBASE III .NDX layout: a B-tree of 512-byte pages
// holding (key, record number) pairs in ascending order. Every pair lives
// in a leaf; an interior page holds, for each child, a copy of that child's
// greatest pair, plus a trailing entry of which only the child pointer
// counts. The ten NdxHandle slots live in g_engine.indexes; callers keep
// pointers into them. Root and page count reach the header only in
// ndx_flush() and ndx_close(). Changed pages reach the file when the path
// moves off them, or, with the page cache (g_engine.ndx_cache_pages), at a
// flush or close: the file is the same after either way. Keys are composed by the caller;
// the key expression in the header is never evaluated.
//
// Header (page 0, integers little-endian):
//   OFFSET  SIZE  CONTENT
//   0       4     root page (1 when created)
//   4       4     pages in the file = next page to allocate (2 when created)
//   8       4     zero
//   12      2     key length (1-100; 8 for numeric keys)
//   14      2     maximum entries per page = 504 / (key length + 8)
//   16      2     key type: 0 character, 1 numeric (8-byte IEEE double)
//   18      2     entry length = key length + 8
//   20      4     zero
//   24      450   key expression, NUL-terminated; then zero
// Page n (n >= 1) at byte n * 512: key count (4 bytes; low byte counts),
// then the entries: child page (4; 0 in a leaf), record number (4), key.
//
// Order: by key (bytes unsigned, or doubles by value), then by record
// number; record number 0 ranks after every other with the same key.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "db/status.h"

inline constexpr int kNdxPageSize = 512;
inline constexpr int kNdxMaxLevels = 32;

// NdxLevel::flags values.
enum : std::uint8_t {
  kNdxRewound = 0x80,  // level 0 only: the next walk starts at the first key
  kNdxPastEnd = 0x40,  // level 0 only: the walk went past the last key
  kNdxDirty = 0x1E,    // the page in the buffer was changed (any of these bits)
  kNdxLoaded = 0x01,   // a page is loaded and clean
};

// One level of the path from the root to the current key; level 0 is the
// root. The path is the page cache: one page per level.
struct NdxLevel {
  std::uint32_t page = 0;                  // page held by this level (0: none)
  std::uint8_t position = 0;               // current entry, 1-based
  std::unique_ptr<std::uint8_t[]> buffer;  // 512 bytes, allocated on first use
  std::uint8_t flags = 0;                  // kNdx* above
  const std::uint8_t* view = nullptr;      // the page's bytes: buffer, or the index's cached copy
                                           // while this level has not changed it
};

// One open index.
struct NdxHandle {
  int fd = -1;                               // descriptor of the open file
  std::uint8_t in_use = 0;                   // 0: free slot
  std::uint32_t header_root = 0;             // root page as read from the header
  std::uint32_t header_pages = 0;            // page count as read from the header
  std::uint32_t root = 0;                    // current root page
  std::uint32_t pages = 0;                   // current page count (next page to allocate)
  std::uint8_t key_length = 0;               // key bytes per entry (1-100)
  std::uint8_t entry_length = 0;             // bytes per entry (key length + 8, or more)
  std::uint8_t max_entries = 0;              // entries that make a page full
  std::uint8_t numeric = 0;                  // 1: keys are 8-byte doubles
  std::array<NdxLevel, kNdxMaxLevels> path;  // the path and page cache
  int current_level = 0;                     // index into path of the level being worked on
  int key_level = 0;                         // index into path of the level holding the current key
  int deepest_level = -1;                    // deepest level with a page buffer; -1 none
  std::string expression;                    // key expression as the header holds it
};

// Every operation below first checks that the handle points into
// g_engine.indexes and is in use (else 1590, Fail). On failure it sets
// g_engine.db_error and returns the status in brackets. A damaged file (a
// page number outside the file, a count past the page, a cycle of pages or
// a tree deeper than 32 levels) gives 2706 (Fail).

// Writes a new two-page index (header and empty root) at path. type is C,
// N or D (lower case accepted); N and D force key length 8. The index is not
// left open. Codes: 1301 bad type, 1302 key length 0 or above 100 (Fail);
// 1304 expression empty or 450 characters or more (BadKeyExpr); 1303 no
// memory, 1305 cannot create (Fail); 1306 short write (WriteFailed).
[[nodiscard]] DbStatus ndx_create(const std::string& path, const char* key_expr, int key_length, char type);

// Opens an index and stores its handle in *out, rewound. Codes: 1401 no
// free slot, 1402 cannot open, 1403 no memory, 1404 header shorter than 512
// bytes, 1406 header sizes out of range or a page count past the file's
// end (Fail); 1405 key type not 0 or 1 (BadKeyType).
[[nodiscard]] DbStatus ndx_open(const std::string& path, NdxHandle** out);

// Writes back changed pages, updates the header if root or page count
// changed, frees the handle. Codes: 2801 (Fail), 2802, 1503 (WriteFailed),
// 1504 closing failed (Fail).
[[nodiscard]] DbStatus ndx_close(NdxHandle* ndx);

// Writes what ndx_close() writes (changed pages, root and page count) and
// keeps the index open with its cache and position: afterwards the file is
// byte for byte what a close would leave. Codes as ndx_close.
[[nodiscard]] DbStatus ndx_flush(NdxHandle* ndx);

// Frees the handle, its path and its page cache and closes the file
// without writing anything. An invalid handle is ignored.
void ndx_discard(NdxHandle* ndx);

// The next ndx_next returns the first key.
[[nodiscard]] DbStatus ndx_rewind(NdxHandle* ndx);

// The next pair in order: key_length bytes to key_out (no terminator) and
// its record number. Codes: 2010 past the end (NoMoreKeys), 2020 empty index
// (NotFound), descent codes 2701-2706.
[[nodiscard]] DbStatus ndx_next(NdxHandle* ndx, char* key_out, std::int32_t* recno);

// Moves on by count pairs, leaving the handle as count calls of ndx_next
// would (a following ndx_next or ndx_current gives the same), but crossing
// each leaf page in one step; from the first key (after a rewind) it
// descends by the kept key counts (see ndx_key_count), one page per level,
// when they are known. *skipped receives how many pairs were taken;
// a count of 0 or less changes nothing. Ends early with the status of the
// ndx_next that would fail: NoMoreKeys (2010) past the end, NotFound
// (2020) on an empty index, descent codes 2701-2706.
[[nodiscard]] DbStatus ndx_skip(NdxHandle* ndx, std::int32_t count, std::int32_t* skipped);

// How many pairs come before the current one (its 1-based ordinal less
// one), counted from the kept key counts of the subtrees left of the path
// (see ndx_key_count); the position does not change. Codes as ndx_current (1901, 1902), 2706 for a damaged
// tree, 1632 a short read.
[[nodiscard]] DbStatus ndx_keys_before(NdxHandle* ndx, std::int32_t* before);

// The number of pairs in the index, from the key counts of its pages: each
// page's count of the pairs below it is kept in memory and brought up to
// date by adds and removals, so after the first call this costs nothing.
// The first call reads the whole file once in large pieces, keeping each
// leaf's count and caching the interior pages (never the leaves). Codes: 2706 a damaged tree (a page outside the file,
// in a cycle, empty, or with a count past its end), 1632 a short read (Fail).
[[nodiscard]] DbStatus ndx_key_count(NdxHandle* ndx, std::int32_t* count);

// The pair at the current position again. Codes: 1901 after a rewind
// (NoCurrentKey), 1902 past the end (NoMoreKeys).
[[nodiscard]] DbStatus ndx_current(NdxHandle* ndx, char* key_out, std::int32_t* recno);

// Finds the first pair whose key is equal to or greater than key and makes
// it current (ndx_next then returns the one after it). A character key
// shorter than the key length ends with a NUL byte and seeks by prefix (the
// bytes from the NUL on compare as zero). Ok when equal; Greater (2602) with
// the greater key's record number; NoMoreKeys (2603) when every key is
// smaller; NotFound (2601) on an empty index; descent codes 2701-2706.
[[nodiscard]] DbStatus ndx_seek(NdxHandle* ndx, const char* key, std::int32_t* recno);

// Makes the pair (key_length bytes of key, recno) current, as ndx_seek
// makes the first pair of a key current: ndx_current returns it, ndx_next
// the one after it, ndx_keys_before counts the pairs before it. Among many
// pairs of one key it descends one page per level. Codes: 1601 recno not
// positive (RecordRange); 1702 pair not present, 1701 empty page
// (NotFound; the index is then rewound); descent codes.
[[nodiscard]] DbStatus ndx_seek_pair(NdxHandle* ndx, const char* key, std::int32_t recno);

// Adds the pair (key_length bytes of key, recno); a pair already present
// changes nothing and gives Ok. Codes: 1601 recno not positive
// (RecordRange); 1602, 1609 no memory, 1605, 1607 seek, 1631, 1632 reading a
// subtree (Fail); 1606, 1608 short write (WriteFailed); descent codes. The
// walking position afterwards is not defined: rewind or seek before walking.
[[nodiscard]] DbStatus ndx_add_key(NdxHandle* ndx, const char* key, std::int32_t recno);

// From now on a page the index does not hold in memory is read together
// with the pages after it, up to pages in all (0 or 1: one page, as
// opened), and those it did not hold are cached, while the page cache
// (g_engine.ndx_cache_pages) has room: a walk over leaves that lie one
// after another in the file (an index built bottom up) then reads them in
// a few large pieces. Files and results are the same either way. An
// invalid handle is ignored.
void ndx_set_read_ahead(NdxHandle* ndx, int pages);

// Removes the pair (key_length bytes of key, recno) and rewinds. Codes:
// 1701 empty page, 1702 pair not present (NotFound); descent codes.
[[nodiscard]] DbStatus ndx_delete_key(NdxHandle* ndx, const char* key, std::int32_t recno);
