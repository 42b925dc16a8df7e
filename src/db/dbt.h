// Memo files in the dBASE III .DBT layout: 512-byte blocks, a header block
// naming the next free block, texts that start on a block boundary and end
// in 0x1A 0x1A. Texts are only ever appended. The ten DbtHandle slots live
// in g_engine.memos; callers keep pointers into them.
//
//   OFFSET   SIZE  CONTENT
//   0        4     next free block (1 in a new file), little-endian
//   4        508   zero
//   n * 512        block n (n >= 1): text bytes
// Stored text: a line end is 0x8D 0x0A; a line that reaches 66 characters
// without one gets 0x8D 0x0A inserted; then 0x1A 0x1A.
// A memo field (10 characters in a table record) holds the first block's
// number right-aligned and blank-filled; one without a digit (blanks or
// NULs) means no note.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "db/status.h"

inline constexpr int kMemoTextMax = 5000;   // characters of a text, writing and reading
inline constexpr int kMemoFieldWidth = 10;  // characters of a memo field

// One open memo file.
struct DbtHandle {
  int fd = -1;                        // descriptor of the open file
  std::uint8_t in_use = 0;            // 0: free slot
  std::int32_t header_next_free = 0;  // next free block as read from the header
  std::int32_t next_free = 0;         // next free block now
  std::int32_t floor = 0;             // no new text starts below this block (dbt_reserve)
  // The buffer of dbt_set_buffer_size (none: every read and write goes to
  // the file): bytes read ahead, or texts appended and not yet written.
  std::unique_ptr<std::uint8_t[]> buffer;
  std::size_t buffer_size = 0;  // bytes of buffer; 0 none
  std::size_t read_size = 0;    // bytes the next read ahead asks for (at most buffer_size)
  std::int64_t buffer_at = 0;   // file offset of buffer[0]
  std::size_t held = 0;         // bytes of buffer in use from buffer_at on
  bool holds_writes = false;    // held bytes are appended texts for the file, else bytes read from it
};

// What a memo field names. Every reader of a NOTES field decides by this.
enum class MemoRef {
  None,   // no digit at all (blanks or NULs): no note
  Block,  // a block number: digits, with blanks or NULs anywhere around them
  Bad,    // another character, block 0, or a number too large for a block
};

// Decides what the memo field (its first kMemoFieldWidth characters) names
// and, for Block, puts the number in *block. Whether the notes file holds
// that block is for the read to find out (4302).
MemoRef dbt_reference(std::string_view field, std::int32_t* block);

// Every operation below first checks that the handle points into
// g_engine.memos and is in use (else 4290, Fail). On failure it sets
// g_engine.db_error and returns the status in brackets.

// Creates (or truncates) path as an empty memo file: one 512-byte block
// with next free block 1. Not left open. Codes: 4001 cannot create (Fail),
// 4002 short write (WriteFailed).
[[nodiscard]] DbStatus dbt_create(const std::string& path);

// Opens a memo file and stores its handle in *out. The next free block is
// at least the number of whole or partial blocks the file holds, so texts
// written before a crash are never overwritten. Codes: 4101 no free slot,
// 4102 cannot open, 4103 fewer than 4 header bytes (Fail).
[[nodiscard]] DbStatus dbt_open(const std::string& path, DbtHandle** out);

// Writes the texts the buffer holds, then the next free block to the
// header if it changed (not after a failed write of the texts), closes the
// file and frees the handle. Codes: 4407 the held texts' write failed,
// 4201 header write failed (WriteFailed), 4202 closing failed (Fail).
[[nodiscard]] DbStatus dbt_close(DbtHandle* dbt);

// Frees the handle and closes the file without writing anything. An
// invalid handle is ignored.
void dbt_discard(DbtHandle* dbt);

// New texts start at `block` + the blocks its text takes or later: when
// cards name blocks the file does not hold (a cut file, one restored from
// an older copy), new notes never land inside one of theirs. A text that
// is not in the file is taken to be as long as the longest text can be.
// Nothing is written. Code 4290 (Fail).
[[nodiscard]] DbStatus dbt_reserve(DbtHandle* dbt, std::int32_t block);

// True when the file shows no sign of having lost its end: the header's
// next free block is the one its length ends in (neither a header a crash
// left behind nor a file cut after its header was written) and its last
// block holds an end mark (its last text is whole). A file of its header
// alone is whole. False for an invalid handle or a failed read.
[[nodiscard]] bool dbt_looks_whole(DbtHandle* dbt);

// Writes the held texts and the header's next free block as dbt_close()
// does and keeps the file open. Codes 4407, 4201 (WriteFailed).
[[nodiscard]] DbStatus dbt_flush(DbtHandle* dbt);

// Gives the handle a buffer of bytes (0: none, the default): a pass that
// reads many texts in block order reads ahead that much at a time (less
// while the texts jump about the file), and one that appends many texts
// writes them that much at a time. Appended texts wait in the buffer until
// it is full, a read, dbt_flush or dbt_close; the file then holds the same
// bytes as without it. Whatever it holds is written first (4407,
// WriteFailed); 4406 no memory (Fail), no buffer then.
[[nodiscard]] DbStatus dbt_set_buffer_size(DbtHandle* dbt, std::size_t bytes);

// Reads the text that memo_field (10 characters) names into text_out
// (room for kMemoTextMax bytes), NUL-terminated; stored 0x8D 0x0A comes back
// as CR LF, every other byte as it is. A field without a digit gives an
// empty text. Codes: 4301 a character other than a digit, blank or NUL in
// the field, 4302 block outside the file, 4304 read failed, 4305
// kMemoTextMax characters without a terminator (all Fail).
[[nodiscard]] DbStatus dbt_read(DbtHandle* dbt, const char* memo_field, char* text_out);

// Appends the NUL-terminated text at the next free block (at most
// kMemoTextMax characters are taken) and puts the block number into
// memo_field_out (10 characters, no terminator). An empty text (first byte
// NUL or 0x1A) writes nothing and gives 10 blanks. Codes: 4401 seek (Fail);
// 4407 short write (WriteFailed). With a buffer the text may
// wait in it: its short write is then said by a later call.
[[nodiscard]] DbStatus dbt_write(DbtHandle* dbt, const char* text, char* memo_field_out);
