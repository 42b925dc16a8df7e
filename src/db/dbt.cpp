#include "db/dbt.h"

#include "db/engine_internal.h"

DbStatus dbt_create(const std::string&) { return db_fail(4001, DbStatus::Fail); }
DbStatus dbt_open(const std::string&, DbtHandle**) { return db_fail(4102, DbStatus::Fail); }
DbStatus dbt_close(DbtHandle*) { return db_fail(4290, DbStatus::Fail); }
DbStatus dbt_read(DbtHandle*, const char*, char*) { return db_fail(4290, DbStatus::Fail); }
DbStatus dbt_write(DbtHandle*, const char*, char*) { return db_fail(4290, DbStatus::Fail); }
