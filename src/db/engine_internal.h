// Helpers shared by the engine's own files; not for callers.
#pragma once

#include <cstdint>
#include <cstring>

#include "db/engine.h"

// Records code as the detail of a failure and returns st.
inline DbStatus db_fail(int code, DbStatus st) {
  g_engine.db_error = static_cast<std::int16_t>(code);
  return st;
}

// Little-endian integers in file bytes.
inline std::uint32_t get_u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
inline std::uint16_t get_u16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
inline void put_u32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}
inline void put_u16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

// Drops the index page caches held for the slots (reset_engine).
void ndx_reset_caches();
