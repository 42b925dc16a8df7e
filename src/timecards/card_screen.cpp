/*
 * Formats the card counter and builds the help box's title at full cell width, so text from an
 * earlier, longer draw does not linger.
 */
#include "timecards/card_screen.h"

#include <cstdio>
#include <string>

#include "screen/screen.h"

namespace {

constexpr std::uint8_t kBoxAttr = 0x39;    // the form's colours
constexpr std::uint8_t kTitleAttr = 0x1C;  // the box's title row
constexpr int kBoxWidth = 56;

}  // namespace

std::string card_counter_text(long number, long total) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "CARD# %ld of %-8ld", number, total);
  std::string text(buf);
  // Card 3 of 12 gives 19 characters, so five blanks are added.
  text.resize(kCounterCells, ' ');
  return text;
}

void show_help_box(std::string_view title) {
  clear_area(screen_pos(10, 13), 8, kBoxWidth, kBoxAttr);
  std::string line = std::string(title) + ":";
  line.resize(kBoxWidth, ' ');
  put_text(screen_pos(8, 13), line, kTitleAttr);
}
