/*
 * Holds the engine's shared state and picks the file layer for a call: the journal while one is
 * set, else the layer in g_engine.files, else posix_files(). reset_engine puts the defaults back.
 */
#include "db/engine.h"

#include "db/engine_internal.h"
#include "db/journal.h"

EngineState g_engine;

FileLayer& engine_files() { return g_engine.journal ? *g_engine.journal : base_files(); }
FileLayer& base_files() { return g_engine.files ? *g_engine.files : posix_files(); }

void reset_engine() {
  jnl_reset();
  // Picked before g_engine.files is cleared below, so the descriptors are closed through the layer
  // that was in use.
  FileLayer& files = engine_files();
  for (DbfHandle& h : g_engine.tables)
    if (h.state != kDbfFree && h.fd >= 0) files.close(h.fd);
  for (NdxHandle& h : g_engine.indexes)
    if (h.in_use && h.fd >= 0) files.close(h.fd);
  for (DbtHandle& h : g_engine.memos)
    if (h.in_use && h.fd >= 0) files.close(h.fd);
  ndx_reset_caches();
  for (DbfHandle& h : g_engine.tables) h = DbfHandle{};
  for (NdxHandle& h : g_engine.indexes) h = NdxHandle{};
  for (DbtHandle& h : g_engine.memos) h = DbtHandle{};
  g_engine.db_error = 0;
  g_engine.files = nullptr;
  g_engine.ndx_cache_pages = kNdxCachePagesDefault;
  g_engine.journal_memory = kJournalMemoryDefault;
  g_engine.index_damage = nullptr;
  g_engine.commit_midway = nullptr;
}
