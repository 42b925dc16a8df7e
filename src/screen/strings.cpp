/*
 * Trims, pads, justifies and splits strings for fixed-width fields. The justifying helpers keep
 * the length and the padding ones set it, so their order in a chain matters. The splitting
 * functions return views into the source text, which must outlive them.
 */
#include "screen/strings.h"

#include <algorithm>

std::string& trim(std::string& s) {
  std::size_t first = s.find_first_not_of(' ');
  // Covers the empty string as well as one of blanks only.
  if (first == std::string::npos) {
    s.clear();
    return s;
  }
  std::size_t last = s.find_last_not_of(' ');
  s = s.substr(first, last - first + 1);
  return s;
}

std::string& pad_string(std::string& s, int len, char fill) {
  s.resize(static_cast<std::size_t>(std::max(len, 0)), fill);
  return s;
}

std::string& pad_spaces(std::string& s, int len) { return pad_string(s, len, ' '); }

std::string& zero_pad(std::string& s, int width) {
  trim(s);
  // Comparing as int keeps a negative width from becoming a huge unsigned count.
  if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<std::size_t>(width) - s.size(), '0');
  return s;
}

std::string& strip_zeros(std::string& s) {
  std::size_t zeros = s.find_first_not_of('0');
  if (zeros == std::string::npos) zeros = s.size();
  s.erase(0, zeros);
  // A leading blank stops the search at 0, so " 07" stays as it is.
  s.append(zeros, ' ');
  return s;
}

std::string& right_justify(std::string& s, char fill) {
  const std::size_t len = s.size();
  std::size_t end = s.find_last_not_of(' ');
  std::size_t kept = end == std::string::npos ? 0 : end + 1;
  s.erase(kept);
  s.insert(0, len - kept, ' ');
  std::size_t first = s.find_first_not_of(' ');
  if (first == std::string::npos) first = len;
  // The text's own leading blanks are filled too: " 1 2 " becomes "  1 2" and, with '0', "001 2".
  std::fill_n(s.begin(), first, fill);
  return s;
}

std::string& blank_zeros(std::string& s) {
  std::size_t run = s.find_first_not_of("0 ");
  if (run == std::string::npos) run = s.size();
  std::fill_n(s.begin(), run, ' ');
  // A field of zeros only ends up blank, since nothing is left to justify.
  return right_justify(s, ' ');
}

std::optional<std::string_view> split_at(std::optional<std::string_view> src, std::string& out, std::string_view sep) {
  if (!src) return std::nullopt;
  std::size_t at = sep.empty() ? std::string_view::npos : src->find(sep);
  if (at == std::string_view::npos) {
    out.assign(*src);
    return std::nullopt;
  }
  out.assign(src->substr(0, at));
  // A separator at the very end gives an empty rest, not a missing one, so a walk still delivers
  // the last empty part. out must not be the string that src views.
  return src->substr(at + sep.size());
}

std::optional<std::string_view> take_chars(std::optional<std::string_view> src, std::string& out, int n) {
  if (!src) return std::nullopt;
  // With n at 0 or below nothing is taken and a non-empty src comes back whole, so a loop would
  // not advance.
  std::size_t count = std::min(static_cast<std::size_t>(std::max(n, 0)), src->size());
  out.assign(src->substr(0, count));
  if (count == src->size()) return std::nullopt;
  return src->substr(count);
}
