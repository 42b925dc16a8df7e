/*
 * Formats into a 256-byte stack buffer first and pays for a second pass only when the text is
 * longer; printable_line escapes byte by byte.
 */
#include "platform/text_format.h"

#include <cstdio>

std::string vformat_text(const char* format, va_list args) {
  va_list copy;
  // The first pass uses up its va_list, so it gets a copy and args stays unread for the second
  // pass.
  va_copy(copy, args);
  char small[256];
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return {};
  if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, static_cast<std::size_t>(n));
  // The extra byte holds the NUL that vsnprintf writes; the resize below drops it.
  std::string out(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), format, args);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string format_text(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string s = vformat_text(format, args);
  va_end(args);
  return s;
}

std::string printable_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F) {
      out += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", u);
      out += hex;
    }
  }
  return out;
}
