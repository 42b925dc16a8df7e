/*
 * Turns the text of a configuration file into values in g_settings and drive folders.
 * read_config() finds and loads the file and hands its text to apply_config_text(), which cuts it
 * into lines for apply_line(); that one splits a line at its '=' and stores the value under its
 * key. Values take effect line by line, so a later line for the same key wins, and a bad line ends
 * the run with the earlier ones already in place. The message pointer may be null.
 */
#include "platform/config.h"

#include <algorithm>
#include <cctype>

#include <cstdio>
#include <optional>

#include "platform/paths.h"
#include "platform/regular_file.h"
#include "platform/settings.h"

namespace {

constexpr std::size_t kMaxKeyLength = 29;

// Strips spaces alone; a tab stays part of the key or value. The result is a view into s and holds
// no copy.
std::string_view trim_spaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Works on a-z by range, so the locale has no say and bytes above 0x7F pass unchanged.
char upper_ascii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = upper_ascii(c);
  return out;
}

// A directory value is a prefix: it must end in a separator.
std::string as_directory(std::string_view value) {
  // An empty value becomes "\", and "B:" becomes "B:\".
  std::string out(value);
  if (out.empty() || (out.back() != '\\' && out.back() != '/')) out += '\\';
  return out;
}

// 0-255, decimal or 0x hexadecimal.
std::optional<std::uint8_t> parse_key_value(std::string_view v) {
  int base = 10;
  // A bare "0x" is too short for this test, stays decimal and then fails on its 'x'.
  if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) {
    base = 16;
    v.remove_prefix(2);
  }
  // At most three digits after the prefix keeps n at 4095 or less, so the sum below cannot
  // overflow. "0x0FF" is accepted, "0x00FF" is not.
  if (v.empty() || v.size() > 3) return std::nullopt;
  int n = 0;
  for (char c : v) {
    char u = upper_ascii(c);
    int d = u >= '0' && u <= '9' ? u - '0' : (base == 16 && u >= 'A' && u <= 'F' ? u - 'A' + 10 : -1);
    if (d < 0) return std::nullopt;
    // For "0x7f": 7, then 7 * 16 + 15 = 127.
    n = n * base + d;
  }
  if (n > 255) return std::nullopt;
  return static_cast<std::uint8_t>(n);
}

std::string bad_line_message(std::string_view line) {
  return "\nINVALID LINE ITEM IN .INI FILE:\n  Line='" + std::string(line) + "'";
}

// One line without its ending. False for a malformed line.
bool apply_line(std::string_view raw, std::string* message) {
  // Tested before trimming, so the mark counts in the first column only. It skips this one line;
  // reading goes on with the next.
  if (!raw.empty() && raw.front() == '\x1A') return true;
  std::string_view line = trim_spaces(raw);
  if (line.empty() || line.front() == '*') return true;
  // The first '=' splits the line, so "DATA=a=b" keeps "a=b" as its value.
  std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) {
    if (message) *message = bad_line_message(line);
    return false;
  }
  std::string key = upper(trim_spaces(line.substr(0, eq)));
  std::string_view value = trim_spaces(line.substr(eq + 1));
  // Comes after the '=' test: an overlong key is ignored, but a long line without '=' is still
  // malformed.
  if (key.size() > kMaxKeyLength) return true;

  Settings& s = g_settings;
  if (key == "EXPORT") {
    s.export_file = std::string(value);
  } else if (key == "ARCHIVE") {
    s.archive_file = std::string(value);
  } else if (key == "SERVER") {
    s.server = std::string(value);
  } else if (key == "INSTALLATION") {
    s.installation = std::string(value);
  } else if (key == "PRINTER") {
    s.printer = std::string(value);
  } else if (key == "PRINTCODE") {
    // Raises the case of the value alone, so word must be given in capitals. The sizes are
    // compared first because std::equal reads as many characters of word as value has.
    auto same = [&](std::string_view word) {
      return value.size() == word.size() && std::equal(value.begin(), value.end(), word.begin(), [](char a, char b) {
               return std::toupper(static_cast<unsigned char>(a)) == b;
             });
    };
    if (same("CP437")) {
      s.print_code = PrintCode::Cp437;
    } else if (same("UTF-8") || same("UTF8")) {
      s.print_code = PrintCode::Utf8;
    } else {
      if (message) *message = bad_line_message(line);
      return false;
    }
  } else if (key == "PWKEY") {
    std::optional<std::uint8_t> k = parse_key_value(value);
    if (!k) {
      if (message) *message = bad_line_message(line);
      return false;
    }
    s.password_key = *k;
  } else if (key == "TIMERWARN") {
    // One to four digits and nothing else: this bounds the hours to 0-9999 and means std::stoi
    // cannot throw. A sign fails as a non-digit.
    if (value.empty() || value.size() > 4 ||
        !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      if (message) *message = bad_line_message(line);
      return false;
    }
    s.timer_warn_hours = std::stoi(std::string(value));
  } else if (key == "DATA") {
    s.data_dir = as_directory(value);
  } else if (key == "SYSTEM") {
    s.system_dir = as_directory(value);
  } else if (key == "ID") {
    s.id_dir = as_directory(value);
  } else if (key == "BACKUP") {
    // The key is already in capitals and trimmed, so "b: = /mnt/b/" arrives here as "B:".
    s.backup_dir = as_directory(value);
  } else if (key.size() == 2 && key[1] == ':' && key[0] >= 'A' && key[0] <= 'Z') {
    set_drive_folder(key[0], as_directory(value));
  }
  return true;
}

}  // namespace

ConfigStatus apply_config_text(std::string_view text, std::string* message) {
  while (!text.empty()) {
    std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    // Without a line feed the rest of the text was the last line, and an empty view ends the loop.
    text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!apply_line(line, message)) return ConfigStatus::BadLine;
  }
  return ConfigStatus::Ok;
}

ConfigStatus read_config(std::string_view file_name, std::string* message) {
  const std::string path = find_existing(file_name);
  std::string text;
  // A name given on the command line may be a link; a FIFO or a device is
  // refused before it is read, so the start never hangs on one.
  switch (read_regular_file(path, &text, Links::Follow)) {
    case RegularRead::Ok: return apply_config_text(text, message);
    case RegularRead::NotRegular:
      if (message) *message = "\nCONFIGURATION FILE " + std::string(file_name) + " IS NOT A REGULAR FILE";
      return ConfigStatus::NotRegular;
    case RegularRead::Missing:
    // An unreadable file is reported like an absent one, with *message left untouched.
    case RegularRead::Failed: break;
  }
  return ConfigStatus::Missing;
}
