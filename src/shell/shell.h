// Program shell: entry, start-up, the title screen / main menu and the one
// orderly exit.
#pragma once

// Runs the program; returns only through fatal_exit().
int program_main(int argc, char** argv);
