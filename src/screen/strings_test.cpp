/*
 * Checks the string helpers with small literal cases, mostly at the edges: blanks only, zeros
 * only, missing sources and empty separators. Many checks look at both the returned value and the
 * string changed in place.
 */
#include "screen/strings.h"

#include <gtest/gtest.h>

namespace {

TEST(StringsTest, InPlaceHelpers) {
  using Fn = std::string& (*)(std::string&);
  // Helpers that take nothing but the string share one signature, so a function pointer lets one
  // table serve them all.
  struct Case {
    const char* what;
    Fn fn;
    std::string in, out;
  } cases[] = {
      {"trim", trim, "  ab c  ", "ab c"},
      {"trim all spaces", trim, "   ", ""},
      {"trim keeps tabs", trim, "\tx ", "\tx"},
      {"strip_zeros", strip_zeros, "007", "7  "},
      {"strip_zeros all zeros", strip_zeros, "000", "   "},
      {"strip_zeros leading blank", strip_zeros, " 07", " 07"},
      {"blank_zeros", blank_zeros, "0070", "  70"},
      {"blank_zeros zeros and blanks", blank_zeros, "0 0 12", "    12"},
      {"blank_zeros all zeros", blank_zeros, "000", "   "},
      {"blank_zeros inner zero", blank_zeros, "105 ", " 105"},
  };
  for (const Case& c : cases) {
    // Works on a copy because the helper changes its argument and the case is const.
    std::string s = c.in;
    EXPECT_EQ(c.fn(s), c.out) << c.what;
  }
}

TEST(StringsTest, WidthHelpers) {
  // s carries over from one call to the next: the second call gets the five characters "ab   ",
  // which is why no '*' appears.
  std::string s = "ab";
  EXPECT_EQ(pad_spaces(s, 5), "ab   ");
  EXPECT_EQ(pad_string(s, 3, '*'), "ab ");  // cut to the length
  s = "xy";
  EXPECT_EQ(pad_string(s, 4, '.'), "xy..");
  s = " 7 ";
  EXPECT_EQ(zero_pad(s, 3), "007");
  s = "12345";
  EXPECT_EQ(zero_pad(s, 3), "12345");
  s = "12  ";
  EXPECT_EQ(right_justify(s, ' '), "  12");
  s = "12  ";
  EXPECT_EQ(right_justify(s, '0'), "0012");
  // The blank between the digits must survive; only those before the first digit are filled.
  s = " 1 2 ";
  EXPECT_EQ(right_justify(s, '0'), "001 2");
  s = "";
  EXPECT_EQ(right_justify(s, '0'), "");
}

TEST(StringsTest, SplitWalksAText) {
  std::string part = "untouched";
  EXPECT_FALSE(split_at(std::nullopt, part, ","));
  EXPECT_EQ(part, "untouched");

  std::vector<std::string> parts;
  std::optional<std::string_view> rest = "a,,bc,";
  // The loop tests whether a rest exists, not whether it has text. The rests are ",bc,", "bc,", an
  // empty one and then none, which gives four parts.
  while (rest) {
    rest = split_at(rest, part, ",");
    parts.push_back(part);
  }
  EXPECT_EQ(parts, (std::vector<std::string>{"a", "", "bc", ""}));

  // The separator is matched and skipped as a whole, so no '\n' is left in front of the value.
  EXPECT_EQ(split_at("key\r\nvalue", part, "\r\n"), "value");
  EXPECT_EQ(part, "key");
  // An empty separator never matches (it would walk on the spot forever).
  EXPECT_FALSE(split_at("abc", part, ""));
  EXPECT_EQ(part, "abc");
}

TEST(StringsTest, TakeChars) {
  std::string out;
  EXPECT_EQ(take_chars("abcdef", out, 4), "ef");
  EXPECT_EQ(out, "abcd");
  // Taking exactly the whole text gives no rest, unlike split_at with a separator at the end.
  EXPECT_FALSE(take_chars("abc", out, 3));  // all taken
  EXPECT_EQ(out, "abc");
  EXPECT_FALSE(take_chars("ab", out, 5));
  EXPECT_EQ(out, "ab");
  out = "kept";
  EXPECT_FALSE(take_chars(std::nullopt, out, 2));
  EXPECT_EQ(out, "kept");
}

TEST(StringsTest, ConcatMayUseTheDestination) {
  std::string dst = "C:";
  std::string name = "HOURDESK";
  // dst is target and first source at once, so its old "C:" must be read before it is replaced.
  EXPECT_EQ(concat_strings(dst, dst, "\\", name, std::string(".DAT")), "C:\\HOURDESK.DAT");
  EXPECT_EQ(concat_strings(dst, "x"), "x");
}

}  // namespace
