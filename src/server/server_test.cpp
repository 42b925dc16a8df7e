// The server layer's own parts: COPY text fields, the texts between the
// files and the server, and the schema's versions on a real server.
#include "server/server.h"

#include <gtest/gtest.h>

#include <memory>

#include "db/db_testing.h"
#include "server/pg.h"
#include "server/pg_testing.h"
#include "server/schema.h"

namespace {

// The fields hold the very bytes COPY text gives a meaning to: tab parts fields, newline ends the
// row, backslash starts an escape. One left unescaped by copy_append_field would change the field
// count or the text that comes back.
TEST(CopyText, FieldsSurviveTheirEscapes) {
  const std::vector<std::string> fields = {"plain", "tab\there", "two\nlines", "back\\slash",
                                           "cr\r",  "",          "caf\xC3\xA9"};
  std::string row;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) row += '\t';
    copy_append_field(row, fields[i]);
  }
  // An unescaped \N stands for null and must come back as an empty optional, while the empty
  // string at index 5 must come back as a present value. The final newline ends the row and
  // belongs to no field.
  row += "\t\\N\n";
  const auto back = copy_split_row(row);
  // Fatal on a mismatch, since the loop below indexes back by the positions in fields.
  ASSERT_EQ(back.size(), fields.size() + 1);
  for (std::size_t i = 0; i < fields.size(); ++i) EXPECT_EQ(back[i], fields[i]) << i;
  EXPECT_FALSE(back.back().has_value());
}

TEST(ServerTexts, CodePage437GoesAsUtf8AndComesBack) {
  struct Case {
    std::string cp437, utf8;
  };
  const Case cases[] = {
      {"Caf\x82 M\x81ller  ", "Caf\xC3\xA9 M\xC3\xBCller"},  // trailing blanks are not stored
      {"\xE0\xE1\xB0", "\xCE\xB1\xC3\x9F\xE2\x96\x91"},      // Greek, sharp s, shading
      {"A, \"B\"", "A, \"B\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(server_text(c.cp437), c.utf8);
    std::string trimmed = c.cp437;
    // The first case has its last non-blank at index 10, so the erase starts at 11 and drops two
    // blanks. For a text of blanks only, npos + 1 wraps to 0 and everything goes.
    trimmed.erase(trimmed.find_last_not_of(' ') + 1);
    EXPECT_EQ(local_text(c.utf8), trimmed);
  }
  // What CP437 lacks, and bytes that are no UTF-8 at all, come back as '?'.
  EXPECT_EQ(local_text("\xE2\x82\xAC 5"), "? 5");
  // The literal is split because b is a hex digit and would be read as part of \xFF. The closing
  // \xC3 opens a two-byte sequence that never ends, and gives one '?'.
  EXPECT_EQ(local_text("a\xFF"
                       "b\xC3"),
            "a?b?");
}

// Blanks around a line are trimmed and the empty line between two form feeds is dropped, so three
// lines remain.
TEST(ServerTexts, NotesGoAsTheirLines) {
  // Stored lines are separated by form feeds; the notes file's own line
  // breaks (CR LF every 66 characters) are no line of the note.
  EXPECT_EQ(server_note("first\x0C  second  \x0C\x0Cthi\r\nrd"), "first\nsecond\nthird");
  EXPECT_EQ(local_note("first\nsecond"),
            "first\x0C"
            "second");
  EXPECT_EQ(server_note(""), "");
}

class SchemaTest : public PgSuiteTest {
 protected:
  void SetUp() override {
    if (!start_or_skip()) return;
    // Sent through the postgres database, as office cannot be connected to before it exists. The
    // statement fails if office is already there.
    std::string error;
    ASSERT_TRUE(server_->sql("postgres", "CREATE DATABASE office", &error)) << error;
    ASSERT_TRUE(db_.connect(server_->conninfo("office"))) << db_.error();
  }
  int version() {
    std::string message;
    return schema_version(db_, &message);
  }
  PgConnection db_;
};

TEST_F(SchemaTest, AnEmptyDatabaseGetsTheWholeSchema) {
  std::string message;
  EXPECT_EQ(version(), 0);
  // ensure_schema has to work inside a transaction its caller opened, as here, and also without
  // one, as in the second run below.
  ASSERT_TRUE(db_.exec("BEGIN"));
  ASSERT_TRUE(ensure_schema(db_, &message)) << message;
  ASSERT_TRUE(db_.exec("COMMIT"));
  EXPECT_EQ(version(), kSchemaVersion);
  std::vector<PgRow> rows;
  ASSERT_TRUE(db_.exec("SELECT count(*) FROM hourdesk_cards", {}, &rows)) << db_.error();
  // A second run finds it complete and changes nothing.
  ASSERT_TRUE(ensure_schema(db_, &message)) << message;
  // A single row shows that the repeated run recorded no second version.
  ASSERT_TRUE(db_.exec("SELECT count(*) FROM hourdesk_schema", {}, &rows));
  EXPECT_EQ(rows[0][0], "1");
}

TEST_F(SchemaTest, AnOlderVersionIsUpgradedWithItsRows) {
  std::string message;
  ASSERT_TRUE(create_schema_at(db_, 1, &message)) << message;
  ASSERT_TRUE(
      db_.exec("INSERT INTO hourdesk_installations VALUES ('7c9e6679-7425-40de-944b-e07fc1f90ae7', 'alpha', "
               "now(), 1, 'Clients', 'Projects', 'Tasks', 'Employees')"))
      << db_.error();
  ASSERT_TRUE(
      db_.exec("INSERT INTO hourdesk_timecards VALUES ('7c9e6679-7425-40de-944b-e07fc1f90ae7', 1, "
               "'2026-12-20', 7, 1, 1, 1, 90, false, false, NULL)"))
      << db_.error();
  // Proves the start really is version 1; otherwise the upgrade below would have nothing to do.
  EXPECT_EQ(version(), 1);
  ASSERT_TRUE(ensure_schema(db_, &message)) << message;
  EXPECT_EQ(version(), kSchemaVersion);
  std::vector<PgRow> rows;
  // The old card's 90 must read as 1.50 hours (90 / 60), under the installation's name instead of
  // its id. The casts to text fix the form that is compared.
  ASSERT_TRUE(db_.exec("SELECT installation, work_date::text, hours::text FROM hourdesk_cards", {}, &rows))
      << db_.error();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (PgRow{"alpha", "2026-12-20", "1.50"}));
}

TEST_F(SchemaTest, ANewerVersionIsRefused) {
  std::string message;
  ASSERT_TRUE(create_schema_at(db_, kSchemaVersion, &message)) << message;
  // Only the recorded number is raised while the tables stay current, so the refusal must rest on
  // that number alone.
  ASSERT_TRUE(db_.exec("UPDATE hourdesk_schema SET version = $1", {std::to_string(kSchemaVersion + 1)}));
  EXPECT_FALSE(ensure_schema(db_, &message));
  EXPECT_EQ(message, "the server's schema is version " + std::to_string(kSchemaVersion + 1) +
                         "; this hourdesk knows up to version " + std::to_string(kSchemaVersion) +
                         ": upgrade hourdesk");
  ServerResult result;
  // A pull must stop at the same refusal and hand on its text unchanged.
  EXPECT_FALSE(server_pull(server_->conninfo("office"), "/tmp/hd_never_made", &result));
  EXPECT_EQ(result.message, message);
}

}  // namespace
