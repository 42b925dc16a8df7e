// Helpers shared by the engine's own files; not for callers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "db/engine.h"
#include "platform/le_bytes.h"

// Records code as the detail of a failure and returns st.
inline DbStatus db_fail(int code, DbStatus st) {
  g_engine.db_error = static_cast<std::int16_t>(code);
  return st;
}

// True when h points at one of the slots of the array (not between two)
// and in_use says the slot is taken: the check every operation makes
// before it trusts a handle it was given.
template <class Handle, std::size_t N, class InUse>
bool slot_in_use(const std::array<Handle, N>& slots, const Handle* h, InUse in_use) {
  auto p = reinterpret_cast<std::uintptr_t>(h);
  auto lo = reinterpret_cast<std::uintptr_t>(slots.data());
  auto hi = reinterpret_cast<std::uintptr_t>(slots.data() + N);
  if (p < lo || p >= hi || (p - lo) % sizeof(Handle) != 0) return false;
  return in_use(*h);
}

// The first slot in_use says is free, or null.
template <class Handle, std::size_t N, class InUse>
Handle* free_slot(std::array<Handle, N>& slots, InUse in_use) {
  for (Handle& slot : slots)
    if (!in_use(slot)) return &slot;
  return nullptr;
}

// Creates (or truncates) path and writes the n bytes of a new file's first
// contents, then closes it: Ok, or create_code (Fail) when it cannot be
// created, write_code (WriteFailed) when the write or the close fails.
inline DbStatus create_with(const std::string& path, const void* bytes, std::size_t n, int create_code,
                            int write_code) {
  FileLayer& files = engine_files();
  const int fd = files.create(path.c_str());
  if (fd < 0) return db_fail(create_code, DbStatus::Fail);
  const long wrote = files.write_at(fd, 0, bytes, n);
  const int closed = files.close(fd);
  if (wrote != static_cast<long>(n) || closed != 0) return db_fail(write_code, DbStatus::WriteFailed);
  return DbStatus::Ok;
}

// Drops the index page caches held for the slots (reset_engine).
void ndx_reset_caches();
