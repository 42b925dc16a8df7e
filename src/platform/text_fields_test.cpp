// The csv and json text of the commands' fields: quoting, escapes, control
// bytes as glyphs and ISO dates.
#include "platform/text_fields.h"

#include <gtest/gtest.h>

namespace {

TEST(TextFieldsTest, CsvFieldsAreQuotedOnlyWhenTheyMustBe) {
  struct Case {
    const char* raw;
    const char* field;
  } cases[] = {
      {"Acme", "Acme"},
      {"", ""},
      {"Zoë Ångström", "Zoë Ångström"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"line one\nline two", "\"line one\nline two\""},  // the line feed between note lines stays
      {"esc\x1b!", "esc←!"},                             // a control byte shows as its glyph
      {"cr\r", "cr♪"},                                   // so does a carriage return, unquoted
      {"del\x7f", "del⌂"},
      {"both,\x1b", "\"both,←\""},
  };
  for (const Case& c : cases) {
    std::string out = "x,";
    append_csv_field(out, c.raw);
    EXPECT_EQ(out, std::string("x,") + c.field) << c.raw;
  }
}

TEST(TextFieldsTest, JsonStringsEscapeQuotesBackslashesAndControlBytes) {
  struct Case {
    const char* text;
    const char* json;
  } cases[] = {
      {"plain", "\"plain\""},
      {"", "\"\""},
      {"Zoë", "\"Zoë\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"1\n2\r3\t4", "\"1\\n2\\r3\\t4\""},
      {"\x01x\x1f", "\"\\u0001x\\u001f\""},
      {"\"", "\"\\\"\""},
  };
  for (const Case& c : cases) {
    std::string out = "[";
    append_json_string(out, c.text);
    EXPECT_EQ(out, std::string("[") + c.json) << c.text;
  }
}

TEST(TextFieldsTest, IsoDatesOfStoredDates) {
  EXPECT_EQ(iso_date("20261203"), "2026-12-03");
  EXPECT_EQ(iso_date("19991231"), "1999-12-31");
  EXPECT_EQ(iso_date("2026"), "2026");              // too short to be a date: as it is
  EXPECT_EQ(iso_date("2026120399"), "2026-12-03");  // only the eight date characters
}

}  // namespace
