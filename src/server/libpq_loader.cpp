/*
 * Opens libpq on first use and fills a table with the address of each listed function, keeping the
 * outcome, good or bad, for the rest of the run.
 */
#include "server/libpq_loader.h"

#include <dlfcn.h>

namespace {

// The soname of the libpq ABI libpq-fe.h describes (stable since 2008).
constexpr const char* kLibPqName = "libpq.so.5";

struct Loaded {
  LibPq table;
  bool ok = false;
  std::string error;
};

// Reading dlerror() also clears it, so call this once per failure.
std::string dl_error() {
  const char* text = ::dlerror();
  return text ? text : "unknown error";
}

Loaded load() {
  Loaded loaded;
  const std::string lead = std::string("cannot load the PostgreSQL client library ") + kLibPqName + ": ";
  // Never closed: the table stays valid for the whole run.
  void* handle = ::dlopen(kLibPqName, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    loaded.error = lead + dl_error();
    return loaded;
  }
// The first missing function ends load() with ok still false, so libpq() never hands out a
// half-filled table.
#define HD_LIBPQ_RESOLVE(name)                                                     \
  loaded.table.name = reinterpret_cast<decltype(&::name)>(::dlsym(handle, #name)); \
  if (!loaded.table.name) {                                                        \
    loaded.error = lead + dl_error();                                              \
    return loaded;                                                                 \
  }
  HD_LIBPQ_FUNCTIONS(HD_LIBPQ_RESOLVE)
#undef HD_LIBPQ_RESOLVE
  loaded.ok = true;
  return loaded;
}

}  // namespace

const LibPq* libpq(std::string* error) {
  // C++ initializes a local static once, even with several threads calling; a failed load is
  // therefore not retried.
  static const Loaded loaded = load();
  if (!loaded.ok && error) *error = loaded.error;
  return loaded.ok ? &loaded.table : nullptr;
}
