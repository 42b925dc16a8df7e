// The text helpers of csv and json output.
#include "platform/text_fields.h"

#include <cstdint>
#include <cstdio>

#include "platform/cp437.h"

std::string iso_date(std::string_view stored) {
  if (stored.size() < 8) return std::string(stored);
  std::string out;
  out.reserve(stored.size() + 2);
  out.append(stored.substr(0, 4));
  out += '-';
  out.append(stored.substr(4, 2));
  out += '-';
  out.append(stored.substr(6, 2));
  return out;
}

std::string utf8_text(std::string_view cp437) {
  std::size_t end = cp437.size();
  while (end > 0 && (cp437[end - 1] == ' ' || cp437[end - 1] == '\0')) --end;
  std::string out;
  out.reserve(end);
  for (std::size_t i = 0; i < end; ++i) {
    auto b = static_cast<std::uint8_t>(cp437[i]);
    if (b == 0) continue;
    if (b < 0x80) {
      out += static_cast<char>(b);
    } else {
      append_utf8(out, cp437_to_unicode(b));
    }
  }
  return out;
}

std::string control_glyphs(std::string_view utf8, bool keep_line_feeds) {
  std::string out;
  out.reserve(utf8.size());
  for (char c : utf8) {
    const auto b = static_cast<std::uint8_t>(c);
    // Bytes below 0x80 are whole characters in UTF-8, so a control byte is
    // never part of a longer one.
    if ((b >= 0x01 && b < 0x20 && !(keep_line_feeds && c == '\n')) || b == 0x7F) {
      append_utf8(out, cp437_to_unicode(b));
    } else {
      out += c;
    }
  }
  return out;
}

namespace {

// A byte control_glyphs changes (line feeds kept).
bool needs_glyph(char c) {
  const auto b = static_cast<std::uint8_t>(c);
  return (b >= 0x01 && b < 0x20 && c != '\n') || b == 0x7F;
}

}  // namespace

void append_csv_field(std::string& out, const std::string& raw) {
  // Most fields hold nothing to change or quote: they go as they are.
  bool plain = true;
  for (char c : raw) {
    if (needs_glyph(c) || c == ',' || c == '"' || c == '\r' || c == '\n') {
      plain = false;
      break;
    }
  }
  if (plain) {
    out += raw;
    return;
  }
  const std::string text = control_glyphs(raw, true);
  if (text.find_first_of(",\"\r\n") == std::string::npos) {
    out += text;
    return;
  }
  out += '"';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void append_json_string(std::string& out, const std::string& text) {
  out += '"';
  // Runs of bytes that need no escape are appended whole.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text, run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        char esc[8];
        std::snprintf(esc, sizeof esc, "\\u%04x", u);
        out += esc;
    }
  }
  out.append(text, run, text.size() - run);
  out += '"';
}
