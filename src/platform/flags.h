// The program-wide switches and flags. They sit at the bottom of the
// layers so that every part of the program may read them: the command
// line sets them at start-up, the sign-on sets signed_on, and the
// database, tables, report and list code read the diagnostic switches.
#pragma once

#include <string>

struct ProgramFlags {
  int signed_on = 0;                              // 1 once the start-up sign-on succeeded; 0 again after a restart
  int diagnostic_mode = 0;                        // -D: diagnostic output and the memory report at start-up
  int number_mode = 0;                            // -N (also -D): loaded cards show their index position as minutes
  int selection_trace = 0;                        // -S: trace of the report record selection
  std::string config_file_name = "HOURDESK.INI";  // configuration file read at start-up
};
extern ProgramFlags g_flags;

// Puts every flag back to its start value (tests).
void reset_flags();

// The environment variable that names the configuration file when the
// command line names none.
inline constexpr const char* kConfigVariable = "HOURDESK_INI";

// The file HOURDESK_INI names; "" when it is unset or empty.
std::string config_from_environment();
