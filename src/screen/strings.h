// Helpers for the fixed-width texts of screens and records: values are
// padded with blanks (numbers in records with leading zeros). Texts are
// std::string of CP437 bytes; the helpers change their argument in place
// and return it, so calls can be chained.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Removes leading and trailing spaces (spaces only; tabs stay).
std::string& trim(std::string& s);

// Pads s with fill up to len characters; a longer text is cut to len.
std::string& pad_string(std::string& s, int len, char fill);
std::string& pad_spaces(std::string& s, int len);

// Trims, then puts '0' in front until the text is width long (a longer
// text stays as it is): "7" -> "007".
std::string& zero_pad(std::string& s, int width);

// Removes the leading '0' characters and appends as many spaces, keeping
// the length: "007" -> "7  ".
std::string& strip_zeros(std::string& s);

// Drops the trailing spaces, moves the rest to the right end of the same
// length and fills everything before its first non-space character with
// fill: "12  " -> "  12", with '0' -> "0012".
std::string& right_justify(std::string& s, char fill);

// Turns the leading run of '0' and ' ' into spaces, then right-justifies
// with spaces: "0070" -> "  70".
std::string& blank_zeros(std::string& s);

// Puts the part of src before the first sep into out and returns the rest
// after sep. When sep does not occur (or is empty) out receives all of src
// and the result is empty (no rest); a missing src gives no rest and
// leaves out untouched. Walk a text with
//   for (auto rest = split_at(text, part, ","); ...; rest = split_at(rest, part, ","))
std::optional<std::string_view> split_at(std::optional<std::string_view> src, std::string& out, std::string_view sep);

// Puts the first n characters of src (fewer when src is shorter) into out
// and returns the rest after them; no rest when all of src was taken. A
// missing src gives no rest and leaves out untouched.
std::optional<std::string_view> take_chars(std::optional<std::string_view> src, std::string& out, int n);

// dst = first followed by every further text. The sources may view dst.
template <class... More>
std::string& concat_strings(std::string& dst, std::string_view first, const More&... more) {
  std::string joined(first);
  (joined.append(std::string_view(more)), ...);
  dst = std::move(joined);
  return dst;
}
