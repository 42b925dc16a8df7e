// The frame all six disk operations run in (utilities/disk_kind.h): the
// prompt box, the operation itself, the database opened again and the
// current person restored afterwards.
#pragma once

#include "utilities/disk_kind.h"

// One disk operation in its prompt box: export, archive (then the quiet
// pack), import, unarchive, backup or restore; afterwards the database is
// reopened, the current person restored, and a key awaited.
void run_disk_operation(int kind);
