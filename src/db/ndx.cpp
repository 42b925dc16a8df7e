#include "db/ndx.h"

#include "db/engine_internal.h"

void ndx_reset_caches() {}

DbStatus ndx_create(const std::string&, const char*, int, char) { return db_fail(1305, DbStatus::Fail); }
DbStatus ndx_open(const std::string&, NdxHandle**) { return db_fail(1402, DbStatus::Fail); }
DbStatus ndx_close(NdxHandle*) { return db_fail(1590, DbStatus::Fail); }
DbStatus ndx_rewind(NdxHandle*) { return db_fail(1590, DbStatus::Fail); }
DbStatus ndx_next(NdxHandle*, char*, std::int32_t*) { return db_fail(1590, DbStatus::Fail); }
DbStatus ndx_current(NdxHandle*, char*, std::int32_t*) { return db_fail(1590, DbStatus::Fail); }
DbStatus ndx_seek(NdxHandle*, const char*, std::int32_t*) { return db_fail(1590, DbStatus::Fail); }
DbStatus ndx_add_key(NdxHandle*, const char*, std::int32_t) { return db_fail(1590, DbStatus::Fail); }
DbStatus ndx_delete_key(NdxHandle*, const char*, std::int32_t) { return db_fail(1590, DbStatus::Fail); }
