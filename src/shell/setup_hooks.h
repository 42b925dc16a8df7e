// The setup screens behind the SETUP MENU. The menu lives in the utilities
// layer, below setup, and reaches the screens through the function fields
// of its hooks record; the shell points them here.
#pragma once

#include "setup/assign_screen.h"
#include "setup/category_names.h"
#include "setup/renumber.h"

// Sets the assign_screen, category_names_screen and renumber_codes fields
// of the utilities' hooks record.
template <class Hooks>
void connect_setup_hooks(Hooks& hooks) {
  hooks.assign_screen = [] { assign_screen(); };
  hooks.category_names_screen = [] { category_names_screen(); };
  hooks.renumber_codes = [] { return renumber_codes(); };
}
