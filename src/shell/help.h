// The help viewer: named sections of the text file HOURDESK.HLP, shown in
// a full-screen window over whatever is on the screen until a key.
//
// File layout: a section starts after the first line that contains its
// name (letter case counts) and ends before the next line that begins
// with '<' or at the end of the file; CR, LF or NUL end a line. In a line,
// leading ESC characters indent it by 5 blanks each, '!' shows the next
// word bright (up to a blank, ')', ',', Ctrl-R or the line's end) and a
// Ctrl-R adds an empty row after the line. Text is cut at the window's
// inner box: rows 3-21, columns 4-76.
#pragma once

#include <string>
#include <string_view>

// Where HOURDESK.HLP is read from: the current folder first, then the
// program's installed data folder (share/hourdesk beside bin/). Empty
// when neither holds it.
std::string help_file_path();

// Shows one section of the help file; returns after a key, or at once
// when the section is missing. A help file that cannot be opened shows
// "UNABLE TO OPEN HELP FILE" on the message line until a key is pressed.
void show_help(std::string_view section);

// The same with a given help file (tests, other installations).
void show_help_from(const std::string& path, std::string_view section);

void help_main();
