// Helpers shared by the engine's own files; not for callers.
#pragma once

#include <cstdint>
#include <cstring>

#include "db/engine.h"
#include "platform/le_bytes.h"

// Records code as the detail of a failure and returns st.
inline DbStatus db_fail(int code, DbStatus st) {
  g_engine.db_error = static_cast<std::int16_t>(code);
  return st;
}

// Drops the index page caches held for the slots (reset_engine).
void ndx_reset_caches();
