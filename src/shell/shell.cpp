#include "shell/shell.h"

#include <cstdio>

int program_main(int, char**) {
  std::puts("HOURDESK: not yet built");
  return 0;
}
