// printf into a std::string that grows to fit. Every layer formats its
// messages, report lines and listings with it; callers cut the result where
// a line or a field ends.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string vformat_text(const char* format, va_list args);

// A text quoted from a file as one line of printable ASCII: every other
// byte as \xNN, so that a damaged file never sends control sequences to
// the terminal.
std::string printable_line(std::string_view text);
