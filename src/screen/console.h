// Console output: a teletype that writes into the text page at the cursor.
// Start-up errors, the console-style utilities, listings and the echo of
// the console prompts go through it. "\n" goes to column 0 of the next
// row, "\r" to column 0, "\b" one column left, "\t" to the next multiple
// of 8, BEL rings the bell; the page scrolls up one row when the cursor
// passes the bottom. Characters keep the attribute of the cell they land
// in; a row scrolled in is blank in attribute 7.
#pragma once

#include <string>
#include <string_view>

#include "platform/text_format.h"

void console_putc(char c);
void console_write(std::string_view text);
void console_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
