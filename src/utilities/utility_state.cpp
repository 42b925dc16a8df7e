/*
 * Defines the one shared utilities state and its reset.
 */
#include "utilities/utility_state.h"

UtilityState g_utilities;

// Also restores the default batch size and note budget.
void reset_utilities() { g_utilities = UtilityState{}; }
