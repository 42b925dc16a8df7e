// The two console questions of the utilities: the closing "press any key"
// and the "stop now or go on" before an operation starts.
#pragma once

// "\n\nPress any key to continue..." on the console, then one key: 0 when
// it was Esc, else 1.
int press_any_key();

// The console's "Press 'ESC' to stop now, any other key to <what>... "
// question after the waiting keys are dropped: false on Esc.
bool ask_to_go_on(const char* what);
