// Connects the timecard store (src/db/timecards/), which shows nothing, to
// the screen: its messages go to the console and the message line, its
// questions and key waits to the key source.
#pragma once

// Points the six screen hooks of g_tcdb.hooks (print, ask_yes_no,
// show_error, wait_key, clear_screen, bell) at the screen layer. Leaves
// fatal_exit as it is. The shell calls it at start-up,
// the screen test fixtures after reset_tc_database().
void connect_timecard_hooks();
