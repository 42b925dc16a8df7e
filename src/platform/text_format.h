// printf into a std::string that grows to fit. Every layer formats its
// messages, report lines and listings with it; callers cut the result where
// a line or a field ends.
#pragma once

#include <cstdarg>
#include <string>

std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string vformat_text(const char* format, va_list args);
