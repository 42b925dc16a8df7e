// Fuzz target support: the input bytes as the only file the engine sees,
// held in memory so that runs leave nothing on disk.
#pragma once

#include <cstddef>
#include <cstdint>

#include "db/engine.h"
#include "db/memory_files.h"

// Resets the engine and serves it one file, name, holding size bytes from
// data.
inline void fuzz_file(const char* name, const std::uint8_t* data, std::size_t size) {
  static MemoryFiles files;
  reset_engine();
  files.files.clear();
  files.open_files.clear();
  files.files[name].assign(data, data + size);
  g_engine.files = &files;
}
