// Pieces of the timecard screens that the view window, the entry form and
// the note editor share: the heading attribute and the help box under the
// form's fields.
#pragma once

#include <cstdint>
#include <string_view>

// Attribute of the view's headings (category names, person line, counter).
inline constexpr std::uint8_t kViewHeadingAttr = 0x39;

// Blanks the interior of the form's help box and writes its title
// ("<title>:") on the box's first row.
void show_help_box(std::string_view title);
