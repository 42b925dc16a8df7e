// Pieces of the timecard screens that the view window, the entry form and
// the note editor share: the heading attribute, the card counter and the
// help box under the form's fields.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Attribute of the view's headings (category names, person line, counter).
inline constexpr std::uint8_t kViewHeadingAttr = 0x39;

// The card counter "CARD# %ld of %-8ld", blank-padded (or cut) to the 24
// cells from row 2, column 55 up to the frame, so a shorter counter leaves
// no digits of a longer one behind.
inline constexpr int kCounterPos = 2 * 160 + 55 * 2;
inline constexpr int kCounterCells = 24;
std::string card_counter_text(long number, long total);

// Blanks the interior of the form's help box and writes its title
// ("<title>:") on the box's first row.
void show_help_box(std::string_view title);
