#include "platform/flags.h"

ProgramFlags g_flags;

void reset_flags() { g_flags = ProgramFlags{}; }
