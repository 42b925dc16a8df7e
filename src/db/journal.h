// The rollback journal: makes every change to a group of open files one
// commit, all or nothing, whatever stops it (a kill, a power cut, a full
// disk, an I/O error).
//
// While a journal is active it is the engine's file layer. Writes (and
// truncations) of the descriptors it tracks do not reach their files: they
// are kept 512-byte block by block, and reads and sizes of those
// descriptors see them. Up to g_engine.journal_memory bytes of changed
// blocks are held in memory; the blocks past that go to a scratch file
// beside the journal, removed as soon as it is made (nothing of it
// outlives the process): past those megabytes a commit keeps 4 bytes of
// index per block of a file, never the block.
// A tracked file may be in any folder. jnl_commit() then
//   1. writes, for every block a write changes, its bytes before the
//      commit (read from the file, which nothing has changed yet) and a
//      digest of its bytes after it, with each changed file's lengths
//      before and after, to a temporary beside the journal, syncs it,
//      renames it to the journal's name and syncs the folder: a file under
//      the journal's name is always whole;
//   2. writes the changed blocks to their files (cutting a file that got
//      shorter) and syncs each file;
//   3. removes the journal and syncs the folder: the commit point.
// A failure in step 2 or 3 puts every file back from the journal at once.
// A journal found before the files are opened (the process died inside
// step 2 or 3) is rolled back by jnl_recover(): each file returns to its
// state before the interrupted commit, byte for byte, length included.
// It is applied only while it belongs to the files: every block it names
// holds its bytes from before the commit or those from after it (the
// journal keeps a digest of these). A journal of other files, or one that
// does not check, is never applied nor deleted: it is set aside as
// HOURDESK.JNL.BAD. Journals are read in pieces, never whole.
// Untracked descriptors pass straight to the layer below (base_files()).
//
// Journal file (integers little-endian):
//   OFFSET  SIZE  CONTENT
//   0       8     "HDJNL", 0x1A, 0x00, 0x03 (the version)
//   8       4     number of files
//   then per file:
//           2     length of the name; the name: a bare name (a file in the
//                 journal's folder) or an absolute path
//           8     the file's length before the commit; bit 63 set when
//                 the commit creates the file (its rollback removes it),
//                 bit 62 when the user named the file (accepted in any
//                 folder, see jnl_recover)
//           8     its length after the commit
//           4     number of blocks; per block:
//                 8 offset (a multiple of 512), 2 old byte count, 2 new byte
//                 count (each the file's length within the block before and
//                 after, 0-512), the old bytes, 8 digest of the new
//                 bytes: FNV-1a 64-bit over their little-endian 64-bit
//                 words (a last part word zero-padded), then over their
//                 byte count as one more word. A file the commit does not create
//                 names only the blocks changed within its old length
//                 (the rollback cuts the file to that length: what the
//                 commit wrote past it goes, whatever it holds). A file
//                 the commit creates names every block, with no old bytes
//                 but for its first block, whose first count and bytes are
//                 those of its new bytes.
//   end     8     checksum of every byte before it: FNV-1a over 64-bit
//                 words in four lanes (see JournalSum in journal.cpp)
// A journal of version 2, left by an earlier version of the program, is
// read and rolled back too: it ends in a 32-bit FNV-1a of every byte
// before it, its digests are FNV-1a 64-bit over the new bytes one by one,
// it may name blocks past a file's old length (old count 0), and
// keeps the new bytes of every block of a created file in place of old
// ones.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/engine.h"

struct Journal final : FileLayer {
  // One changed 512-byte block held in memory.
  struct Block {
    std::uint8_t now[512];  // the block as the engine wrote it (zeros past the end)
  };
  struct Tracked {
    int fd = -1;                                            // the engine's descriptor
    std::string name;                                       // bare name (journal's folder) or absolute path
    std::map<std::int64_t, std::unique_ptr<Block>> blocks;  // changed blocks held in memory, by block number
    std::vector<std::uint32_t> spilled;                     // by block number: 1 + the block's slot in the
                                                            // scratch file, 0 when it is not there
    std::int64_t spilled_count = 0;                         // blocks in the scratch file
    std::int64_t base_length = 0;                           // length in the file before the commit
    std::int64_t length = 0;                                // length with the changes
    bool dirty = false;                                     // holds changes not yet committed
    bool closed = false;                                    // the engine closed it; closed for real after the commit
    bool created = false;                                   // made by the commit itself (no descriptor until then)
    bool user_named = false;                                // a file the user named (an export target), in any folder
    std::string host;                                       // where a created file is made; a user-named file's path
    mode_t mode = 0644;                                     // the mode a created file gets
  };

  std::string path;               // host path of the journal file
  std::string dir;                // its folder
  std::vector<Tracked> files;     // the tracked descriptors
  bool poisoned = false;          // a write failed: every write fails until commit or abandon
  std::size_t held = 0;           // changed blocks held in memory, over every file
  int scratch = -1;               // the scratch file of the blocks past the memory cap (already removed), or -1
  std::uint32_t slots = 0;        // 512-byte slots of the scratch file in use
  std::int64_t run_at = 0;        // scratch offset of the bytes gathered in run
  std::vector<std::uint8_t> run;  // scratch bytes not written yet (consecutive writes go out as one)

  int open_rw(const char* p) override { return base_files().open_rw(p); }
  int create(const char* p) override { return base_files().create(p); }
  long read_at(int fd, std::int64_t offset, void* buf, std::size_t n) override;
  long write_at(int fd, std::int64_t offset, const void* buf, std::size_t n) override;
  std::int64_t size(int fd) override;
  int close(int fd) override;
  int sync(int fd) override { return base_files().sync(fd); }
  int truncate(int fd, std::int64_t length) override;
  int create_new(const char* p, mode_t mode) override { return base_files().create_new(p, mode); }
  int open_with(const char* p, int flags, mode_t mode) override { return base_files().open_with(p, flags, mode); }
  int rename(const char* from, const char* to) override { return base_files().rename(from, to); }
  int remove(const char* p) override { return base_files().remove(p); }
  int set_mode(int fd, mode_t mode) override { return base_files().set_mode(fd, mode); }
  int mode_of(int fd) override { return base_files().mode_of(fd); }
  int sync_dir(const char* d) override { return base_files().sync_dir(d); }

  Tracked* find(int fd);
};

// Makes a journal at journal_path (a host path) the engine's file layer,
// tracking nothing yet. Any journal active before is ended first.
void jnl_begin(const std::string& journal_path);

// Tracks the engine's open descriptor fd of host path file (in any
// folder): its writes wait for jnl_commit().
void jnl_track(int fd, const std::string& file);

// Opens host (an existing file, never through a symlink) for reading and
// writing and tracks it, so that what is written to the descriptor up to
// the next jnl_commit() is part of that commit. The caller closes it
// through engine_files() when done (the real close waits for the commit).
// A descriptor, or -1 when no journal is active or the file cannot be opened.
int jnl_open_tracked(const std::string& host);

// Rewrites the existing file host whole with bytes as part of the pending
// commit (written in place, cut to the new length): Ok, or WriteFailed
// (5108) when no journal is active or the file cannot be opened or
// written; a failed write fails the commit as well.
[[nodiscard]] DbStatus jnl_rewrite(const std::string& host, std::string_view bytes);

// Writes the user-named file host whole with bytes as part of the pending
// commit: an existing regular file is rewritten in place (cut to the new
// length), an absent one is created by the commit with mode, so that an
// interrupted commit leaves it absent again. Recovery accepts the file in
// any folder while its blocks hold what the commit can have left there.
// Ok, or WriteFailed (5108) when no journal is active or the file is not a
// regular file that can be opened and written.
[[nodiscard]] DbStatus jnl_write_user_file(const std::string& host, std::string_view bytes, mode_t mode);

// Adds bytes to the end of the user-named file host that
// jnl_write_user_file wrote in the pending commit, so that a large file
// can be written piece by piece and need not be held whole: Ok, or
// WriteFailed (5108) when no such file is pending or the bytes cannot be
// kept; a failed write fails the commit as well.
[[nodiscard]] DbStatus jnl_append_user_file(const std::string& host, std::string_view bytes);

// True while tracked writes wait for a commit.
bool jnl_pending();

// Commits every tracked write as described above. Nothing pending: Ok at
// once. On failure the files are as they were before the first pending
// write (or, when even putting them back failed, the journal stays for
// jnl_recover at the next start), the pending writes are dropped, and the
// engine's handles no longer match their files: the caller reopens them.
// Codes: 5101 a write had already failed (its own code is lost), 5102 the
// journal could not be written and synced (the files were not touched),
// 5103 a file could not be written or synced, 5104 the journal could not be
// removed (all WriteFailed; files put back in both cases), 5105 putting the
// files back failed as well (WriteFailed; the journal stays).
[[nodiscard]] DbStatus jnl_commit();

// Drops every pending write (the files were never touched) and the failed
// state.
void jnl_abandon();

// Drops pending writes, closes what the engine closed, stops tracking and
// stops being the engine's file layer.
void jnl_end();

// Like jnl_end, for reset_engine(): nothing is written or synced.
void jnl_reset();

// Rolls back a journal left at journal_path, if any, and removes it; the
// temporaries of a commit cut short before its journal was whole are
// removed first. A journal that does not check, that names a file of
// another folder for which allowed (given its absolute path) is not true
// (unless it is marked as named by the user),
// or whose files do not hold what it says (see above) is renamed aside:
// nothing is applied, Ok, and *aside (when given) gets the new name (it is
// emptied otherwise). Ok when there was none or it was rolled back. Codes:
// 5106 the journal could not be read, a file could not be put back or the
// journal not removed, 5107 a journal to set aside could not be renamed
// (both Fail; the journal stays).
[[nodiscard]] DbStatus jnl_recover(const std::string& journal_path,
                                   const std::function<bool(const std::string&)>& allowed = nullptr,
                                   std::string* aside = nullptr);
