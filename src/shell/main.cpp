// Program entry: everything lives in the library.
#include "shell/shell.h"

int main(int argc, char** argv) { return program_main(argc, argv); }
