// The one clock of the program: local time, calendar seconds and the
// 24-character standard time text. Tests set a fixed time.
#pragma once

#include <ctime>
#include <string>

// Calendar seconds now: the fixed time while one is set, else the system's.
std::time_t clock_now();

// Local broken-down time of clock_now().
std::tm clock_local();

// The standard 24-character text of clock_now() in the C locale
// ("Sun Dec 20 21:49:38 2026"), without the newline.
std::string clock_text();

// Fixes the clock at t (calendar seconds) until clock_release().
void clock_fix(std::time_t t);
void clock_release();

// Fixes the clock at a local date and time (year with century, month 1-12).
void clock_fix_local(int year, int month, int day, int hour = 12, int minute = 0, int second = 0);
