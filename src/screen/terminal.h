// The display seam lives in the platform layer (the curses back end
// implements it there); screens include it from here.
#pragma once

#include "platform/terminal.h"
