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
#include "db/file_layer.h"
#include "db/ndx.h"
#include "db/status.h"

// Pages an open index keeps in memory besides its path, unless set otherwise.
inline constexpr int kNdxCachePagesDefault = 32768;
// Bytes of changed blocks the rollback journal holds in memory before it
// puts the rest of a commit's blocks in its scratch file, unless set otherwise.
inline constexpr std::size_t kJournalMemoryDefault = std::size_t{4} << 20;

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
  std::size_t journal_memory =
      kJournalMemoryDefault;  // bytes of changed blocks the journal holds in memory;
                              // the rest wait in its scratch file. Files are the same either way.
  void (*index_damage)(const NdxHandle*) = nullptr;  // called the first time an operation on an open index
                                                     // meets a damaged tree (2706); null: nobody is told
  void (*commit_midway)() = nullptr;                 // tests: called by a commit once its first changed file is written
                                                     // (the journal on the disk, readers kept out); null: nothing
};
extern EngineState g_engine;

// Closes every descriptor the engine still holds (writing nothing), frees
// every slot and buffer, sets db_error to 0 and restores the default file
// layer, cache size and damage hook (none). Tests call it in SetUp.
void reset_engine();
