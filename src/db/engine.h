// The database engine: table (.DBF), index (.NDX) and memo (.DBT) files in
// the dBASE III layouts. Owns the three fixed arrays of ten handles, the
// detail code of the last failure and the file layer every engine read and
// write goes through. The engine shows nothing: callers show failures.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "db/dbf.h"
#include "db/dbt.h"
#include "db/ndx.h"
#include "db/status.h"

// The file layer under the engine. Tests put in a layer that fails a chosen
// call; the program uses posix_files(). Reads and writes are positioned
// (pread/pwrite): there is no separate seek, so the detail codes of a failed
// seek appear only where an offset itself is out of range.
struct FileLayer {
  virtual ~FileLayer() = default;
  // Opens an existing file for reading and writing: a descriptor, or -1.
  virtual int open_rw(const char* path) = 0;
  // Creates or truncates a file, open for reading and writing: a descriptor, or -1.
  virtual int create(const char* path) = 0;
  // Reads up to n bytes at offset: the count read (0 at the end), or -1.
  virtual long read_at(int fd, std::int64_t offset, void* buf, std::size_t n) = 0;
  // Writes n bytes at offset: the count written, or -1.
  virtual long write_at(int fd, std::int64_t offset, const void* buf, std::size_t n) = 0;
  // The file's length in bytes, or -1.
  virtual std::int64_t size(int fd) = 0;
  // Closes the descriptor: 0, or -1.
  virtual int close(int fd) = 0;
  // The calls below serve the rollback journal; the defaults are the POSIX
  // calls, so a layer over real descriptors need not repeat them.
  // Brings the file's data to the disk (fdatasync): 0, or -1.
  virtual int sync(int fd);
  // Cuts or extends the file to length bytes: 0, or -1.
  virtual int truncate(int fd, std::int64_t length);
  // Creates a new file that must not exist yet (never through a symlink),
  // open for reading and writing: a descriptor, or -1.
  virtual int create_new(const char* path);
  // Removes a file: 0, or -1 (a missing file is -1 as well).
  virtual int remove(const char* path);
  // Brings the folder's entries (files created or removed) to the disk: 0, or -1.
  virtual int sync_dir(const char* dir);
};

// The plain POSIX file layer (pread/pwrite, no seek calls).
FileLayer& posix_files();

// Pages an open index keeps in memory besides its path, unless set otherwise.
inline constexpr int kNdxCachePagesDefault = 32768;

struct Journal;

struct EngineState {
  std::array<DbfHandle, kDbSlots> tables;       // table slots; callers hold pointers into this
  std::array<NdxHandle, kDbSlots> indexes;      // index slots
  std::array<DbtHandle, kDbSlots> memos;        // memo file slots
  std::int16_t db_error = 0;                    // detail code of the last engine failure; never cleared by the engine
  FileLayer* files = nullptr;                   // file layer of every engine call; null: posix_files()
  int ndx_cache_pages = kNdxCachePagesDefault;  // pages each open index may keep in memory beyond its path;
                                                // 0 keeps only the path. Files are the same at close either way.
  Journal* journal = nullptr;                   // while set, writes to the files it tracks wait for its commit
  void (*index_damage)(const NdxHandle*) = nullptr;  // called the first time an operation on an open index
                                                     // meets a damaged tree (2706); null: nobody is told
};
extern EngineState g_engine;

// Closes every descriptor the engine still holds (writing nothing), frees
// every slot and buffer, sets db_error to 0 and restores the default file
// layer, cache size and damage hook (none). Tests call it in SetUp.
void reset_engine();

// The file layer in use: the journal while one is active, else base_files().
FileLayer& engine_files();
// The layer under the journal: g_engine.files, or posix_files().
FileLayer& base_files();
