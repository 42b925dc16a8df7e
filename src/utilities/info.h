// The INFO menu's status listings on the console: FILES (every system file
// with its record or key count, the date and time of its last change from
// the file system, its size, then the size of each code list) and PEOPLE
// (STAFF REPORT: per employee with cards, the card count, the erased
// count and the dates of the first and last card, in date index order).
#pragma once

#include <cstdint>
#include <string>

enum InfoKind : int { kInfoFiles = 1, kInfoPeople = 2 };

// Clears the screen and writes the listing of kind.
void info_report(int kind);

// The date YYMMDD and time HHMMSS of a file's last change; false when the
// file cannot be found.
bool file_date_time(const std::string& host_path, std::string& date, std::string& time);
