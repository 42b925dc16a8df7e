// The category names screen: a form of four fields in which the user
// renames the lists (clients, projects, tasks, people). A name changes in
// memory as soon as its field is left; all four are trimmed and the tables
// file saved once, when the form ends with F2 or Esc.
#pragma once

inline constexpr int kCategoryFieldWidth = 18;  // characters of a name typed here

// Runs the form over the current screen (which it does not clear), then
// trims the names and saves the tables file.
void category_names_screen();
