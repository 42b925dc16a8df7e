/*
 * Stores the shared flags and reads the environment, turning an unset variable into "".
 */
#include "platform/flags.h"

#include <cstdlib>

ProgramFlags g_flags;

void reset_flags() { g_flags = ProgramFlags{}; }

std::string config_from_environment() {
  const char* named = std::getenv(kConfigVariable);
  return named ? std::string(named) : std::string();
}
