#include "db/dbf.h"

#include "db/engine_internal.h"

DbStatus dbf_create(const std::string&, int, const FieldSpec*) { return db_fail(107, DbStatus::Fail); }
DbStatus dbf_open(const std::string&, DbfHandle**) { return db_fail(202, DbStatus::Fail); }
DbStatus dbf_close(DbfHandle*) { return db_fail(390, DbStatus::Fail); }
DbStatus dbf_record_count(DbfHandle*, std::int32_t*) { return db_fail(390, DbStatus::Fail); }
DbStatus dbf_read(DbfHandle*, std::int32_t, char*, int*) { return db_fail(390, DbStatus::Fail); }
DbStatus dbf_append(DbfHandle*, std::int32_t, const char*) { return db_fail(390, DbStatus::Fail); }
DbStatus dbf_update(DbfHandle*, std::int32_t, const char*) { return db_fail(390, DbStatus::Fail); }
DbStatus dbf_erase(DbfHandle*, std::int32_t) { return db_fail(390, DbStatus::Fail); }
DbStatus dbf_recall(DbfHandle*, std::int32_t) { return db_fail(390, DbStatus::Fail); }
DbStatus dbf_flush(DbfHandle*) { return db_fail(390, DbStatus::Fail); }
