#include "timecards/person.h"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>

#include "dates/dates.h"
#include "db/failing_files_testing.h"
#include "screen/console.h"
#include "timecards/person_fixture_testing.h"

namespace {

class PersonTest : public PeopleTest {
 protected:
  void SetUp() override {
    PeopleTest::SetUp();
    add_person(5, "Ann Archer", "Secret");
    add_person(9, "Bob Baker", "");
    add_person(12, "Cy Cole", "pw12");
    g_tables.admin_index = 2;  // Cy
    // The list window is a screen above this layer: here it answers with
    // the scripted IDs, then -1 (Esc).
    g_person.hooks.list_window = [this](int list, int mode) {
      EXPECT_EQ(list, 3);
      EXPECT_EQ(mode, 0);
      ++picks_;
      if (picked_.empty()) return -1;
      int id = picked_.front();
      picked_.pop_front();
      return id;
    };
  }

  bool page_contains(std::string_view text) const {
    for (int r = 0; r < 25; ++r)
      if (row_text(r).find(text) != std::string::npos) return true;
    return false;
  }

  // The passwords as the tables file now holds them.
  TablesState file_state() const {
    const std::string bytes = file_bytes("HOURDESK.TBL");
    TablesState state;
    bool older = false;
    std::string message;
    EXPECT_EQ(decode_tables(bytes, g_settings.password_key, &state, &older, &message), TablesStatus::Ok);
    return state;
  }

  std::deque<int> picked_;
  int picks_ = 0;
};

// ---- person_card_range ----

class CardRangeTest : public PersonTest {
 protected:
  void SetUp() override {
    PersonTest::SetUp();
    open_database();
    // Written out of order: the index puts them in employee order.
    add_card(7, "20261201", 1);
    add_card(999, "20261203", 2);
    add_card(3, "20261105", 3);
    add_card(7, "20261130", 4);
    add_card(12, "20261202", 1);
    add_card(3, "20261104", 2);
    add_card(7, "20261202", 2);
    add_card(999, "20261201", 1);
  }
};

TEST_F(CardRangeTest, EachPersonIsOneRunOfOrdinals) {
  struct Case {
    int id;
    std::int32_t first, last, count;
  };
  const Case cases[] = {
      {3, 1, 2, 2},   {7, 3, 5, 3}, {12, 6, 6, 1}, {999, 7, 8, 2}, {5, 0, 0, 0},  // between two people
      {1, 0, 0, 0},                                                               // before everybody
      {998, 0, 0, 0},                                                             // after everybody but the last
  };
  for (int index : {kIndexDate, kIndexClient, kIndexTask}) {
    for (const Case& c : cases) {
      std::int32_t first = -1, last = -1;
      EXPECT_EQ(person_card_range(c.id, first, last, g_tcdb.index_slots[index].handle), c.count)
          << "index " << index << " id " << c.id;
      EXPECT_EQ(first, c.first) << "index " << index << " id " << c.id;
      EXPECT_EQ(last, c.last) << "index " << index << " id " << c.id;
    }
  }
}

TEST_F(CardRangeTest, WorkingIndicatorOnlyOnceSignedOn) {
  std::int32_t first, last;
  (void)person_card_range(7, first, last, g_tcdb.index_slots[kIndexDate].handle);
  EXPECT_EQ(row(24), "");
  g_flags.signed_on = 1;
  (void)person_card_range(7, first, last, g_tcdb.index_slots[kIndexDate].handle);
  // Written, then hidden again (foreground equal to background).
  EXPECT_EQ(row_text(24).substr(66, 13), "   Working   ");
  EXPECT_EQ(attr_at(24, 70), 0x11);
}

// The range of the person whose cards end the index comes from the kept
// key counts: without an index cache every page entered is a read, and the
// person's 2,000 cards fill some eighty leaves that a count by walking
// would read.
TEST_F(PersonTest, CardRangeOfTheLastPersonReadsNoLeafOfIt) {
  g_engine.ndx_cache_pages = 0;
  FailingFiles files;
  files.only = "HD_DATE.NDX";
  g_engine.files = &files;
  open_database();
  add_card(3, "20261104", 1);
  add_card(3, "20261105", 2);
  for (int k = 0; k < 2000; ++k) add_card(999, stored_date(add_days("200101", k)), 1);
  ASSERT_TRUE(tc_reopen_database());
  files.reads = 0;
  std::int32_t first = -1, last = -1;
  EXPECT_EQ(person_card_range(999, first, last, g_tcdb.index_slots[kIndexDate].handle), 2000);
  EXPECT_EQ(first, 3);
  EXPECT_EQ(last, 2002);
  EXPECT_LE(files.reads, 10);
  ASSERT_EQ(tc_close_database(), DbStatus::Ok);
}

TEST_F(PersonTest, CardRangeOfAnEmptyIndexIsZero) {
  open_database();
  std::int32_t first = -1, last = -1;
  EXPECT_EQ(person_card_range(5, first, last, g_tcdb.index_slots[kIndexDate].handle), 0);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(last, 0);
}

// ---- lookup ----

TEST_F(PersonTest, SelectByIdKeepsTheIdWhenNotFound) {
  EXPECT_EQ(select_person_by_id(9), 1);
  EXPECT_EQ(g_person.id, 9);
  EXPECT_EQ(g_person.name, "Bob Baker");
  EXPECT_EQ(select_person_by_id(77), 0);
  EXPECT_EQ(g_person.id, 9);
  EXPECT_EQ(g_person.name, "<unknown>");
  EXPECT_EQ(person_index_of_id(12), 2);
  EXPECT_EQ(person_index_of_id(77), -1);
  EXPECT_EQ(person_index_of_id(-1), -1);
}

// ---- LASTEMP.$$$ and the sign-on with passwords off ----

TEST_F(PersonTest, LastPersonRoundTripAndRule) {
  select_person_by_id(12);
  write_last_person();
  EXPECT_EQ(file_bytes("LASTEMP.$$$"), std::string("\x0C\x00", 2));

  reset_person();
  read_last_person();
  EXPECT_EQ(g_person.id, 12);
  EXPECT_EQ(g_person.name, "Cy Cole");

  // With a single employee nothing is written.
  std::filesystem::remove(path("LASTEMP.$$$"));
  clear_list(kEmployeeList);
  add_person(5, "Ann Archer");
  select_person_by_id(5);
  write_last_person();
  EXPECT_FALSE(exists("LASTEMP.$$$"));
}

TEST_F(PersonTest, SignOnWithPasswordsOffTakesTheLastPersonWithoutAsking) {
  open_database();
  std::ofstream(path("LASTEMP.$$$"), std::ios::binary).write("\x09\x00", 2);
  EXPECT_EQ(sign_on(), 1);
  EXPECT_EQ(g_person.id, 9);
  EXPECT_EQ(g_person.admin_rights, 1);
  EXPECT_EQ(g_flags.signed_on, 1);
  EXPECT_EQ(picks_, 0);
}

TEST_F(PersonTest, WithoutLastPersonTheFirstCardsEmployeeOrTheFirstEmployee) {
  open_database();
  add_card(9, "20261201", 1);
  read_last_person();
  EXPECT_EQ(g_person.id, 9);

  // No cards: ID 1, who is not in the list, so the list's first employee.
  (void)tc_close_database();
  std::filesystem::remove(path("HOURDESK.DAT"));
  for (const char* name : {"HD_DATE.NDX", "HD_CUST.NDX", "HD_PROJ.NDX", "HD_TASK.NDX"})
    std::filesystem::remove(path(name));
  reset_tc_database();
  connect_timecard_hooks();
  open_database();
  reset_person();
  read_last_person();
  EXPECT_EQ(g_person.id, 5);
  EXPECT_EQ(g_person.name, "Ann Archer");
}

// An ID in LASTEMP.$$$ that names nobody in the list is taken like a
// missing file: new cards must not get an employee the list does not know.
TEST_F(PersonTest, ALastPersonWhoIsNotInTheListFallsBack) {
  open_database();
  add_card(9, "20261201", 1);
  for (const char* bytes : {"\xE8\x03", "\xFF\xFF", "\x00\x00"}) {  // 1000, -1, 0
    std::ofstream(path("LASTEMP.$$$"), std::ios::binary | std::ios::trunc).write(bytes, 2);
    reset_person();
    read_last_person();
    EXPECT_EQ(g_person.id, 9);  // the first card's employee
    EXPECT_EQ(g_person.name, "Bob Baker");
  }
}

// ---- the Name command and the sign-on with passwords on ----

TEST_F(PersonTest, RightPasswordInAnyCaseSignsOnWithTheAdministratorRight) {
  open_database();
  add_card(12, "20261201", 1);
  add_card(12, "20261202", 1);
  g_tables.passwords_on = 1;
  picked_ = {12};
  type("PW12\r");
  EXPECT_EQ(sign_on(), 1);
  EXPECT_EQ(g_person.id, 12);
  EXPECT_EQ(g_person.admin_rights, 1);
  EXPECT_EQ(g_flags.signed_on, 1);
  EXPECT_EQ(g_stack.count, 2);
  EXPECT_EQ(g_stack.first, 1);
  EXPECT_EQ(g_stack.last, 2);
  EXPECT_FALSE(page_contains("PW12"));

  picked_ = {5};
  type("secret\r");
  EXPECT_EQ(name_command(), 1);
  EXPECT_EQ(g_person.id, 5);
  EXPECT_EQ(g_person.admin_rights, 0);
  EXPECT_EQ(g_stack.count, 0);
}

TEST_F(PersonTest, ThreeWrongPasswordsChangeNothing) {
  open_database();
  g_tables.passwords_on = 1;
  select_person_by_id(9);
  picked_ = {5};
  type("nope\r");
  type("Secre\r");
  type("\r");
  EXPECT_EQ(name_command(), 0);
  EXPECT_EQ(g_person.id, 9);
  EXPECT_EQ(g_person.name, "Bob Baker");
  EXPECT_EQ(message_line(), "Invalid Password, please re-enter");
  EXPECT_EQ(term_.keys.size(), 0u);

  // At start-up the same refusal fails the sign-on.
  picked_ = {5};
  type("a\rb\rc\r");
  EXPECT_EQ(sign_on(), 0);
  EXPECT_EQ(g_flags.signed_on, 0);
}

TEST_F(PersonTest, EscInThePasswordWindowGoesBackToTheList) {
  open_database();
  g_tables.passwords_on = 1;
  select_person_by_id(9);
  picked_ = {5, 12};
  keys({27});
  type("pw12\r");
  EXPECT_EQ(name_command(), 1);
  EXPECT_EQ(picks_, 2);
  EXPECT_EQ(g_person.id, 12);

  // Esc in the list leaves the person as it was; at start-up it ends the sign-on.
  EXPECT_EQ(name_command(), 0);
  EXPECT_EQ(g_person.id, 12);
  EXPECT_EQ(sign_on(), 0);
}

TEST_F(PersonTest, F3ChangesThePasswordAndRewritesTheTablesFile) {
  open_database();
  g_tables.passwords_on = 1;
  ASSERT_EQ(save_tables(), 1);
  picked_ = {5};
  type("secret");
  keys({kKeyF3});
  type("n3w\r");
  type("n3w\r");
  EXPECT_EQ(name_command(), 1);
  EXPECT_EQ(g_tables.passwords[0], "n3w");
  EXPECT_EQ(file_state().passwords[0], "n3w");
  EXPECT_FALSE(page_contains("n3w"));

  // F3 after a wrong password changes nothing: it is a wrong attempt.
  picked_ = {5};
  type("wrong");
  keys({kKeyF3});
  type("n3w\r");  // the second attempt, right, without F3
  EXPECT_EQ(name_command(), 1);
  EXPECT_EQ(g_tables.passwords[0], "n3w");
  EXPECT_EQ(term_.keys.size(), 0u);
}

TEST_F(PersonTest, DeletedPersonCannotBePicked) {
  g_tables.lists[kEmployeeList].entries[1] = "  9*********";
  picked_ = {9, 5};
  EXPECT_EQ(name_command(), 1);
  EXPECT_EQ(picks_, 2);
  EXPECT_EQ(g_person.id, 5);
}

// ---- the password window ----

TEST_F(PersonTest, NewPasswordMustBeConfirmed) {
  g_tables.passwords_on = 1;
  std::string out;
  type("abc\rabd\r");  // differs: asked again
  type("abc\rabc\r");
  EXPECT_EQ(password_window("Ann Archer", out, kPasswordNew), 1);
  EXPECT_EQ(out, "abc");
  EXPECT_EQ(message_line(), "Password not confirmed, please re-enter");

  // Esc at the confirmation cancels like Esc at the first entry.
  type("abc\r");
  keys({27});
  EXPECT_EQ(password_window("Ann Archer", out, kPasswordNew), 0);
  EXPECT_EQ(out, "");

  // Characters that the tables file cannot hold are refused with the bell.
  int bells = term_.bells;
  keys({'a', 0x82, 'b', 13, 'a', 'b', 13});
  EXPECT_EQ(password_window("Ann Archer", out, kPasswordNewPerson), 1);
  EXPECT_EQ(out, "ab");
  EXPECT_GT(term_.bells, bells);
}

TEST_F(PersonTest, PasswordWindowLayoutAndRestore) {
  g_tables.passwords_on = 1;
  put_text(screen_pos(11, 0), std::string(80, '#'), 0x07);
  const std::string before = row_text(11);
  std::string out;
  keys({'x', 27});
  EXPECT_EQ(password_window("Ann Archer", out, kPasswordCheck), 0);
  EXPECT_EQ(row_text(11), before);  // the covered area is back
  // The window as it stood when the Esc was read.
  EXPECT_EQ(term_.text_at(9, 27, 24), "HourDesk Password Window");
  EXPECT_EQ(term_.text_at(11, 20, 21), "Employees: Ann Archer");
  EXPECT_EQ(term_.text_at(12, 20, 17), "Enter Password: *");
  EXPECT_EQ(term_.text_at(14, 20, 34), "(Press F3 to change your password)");
  EXPECT_EQ(term_.attr_at_key(12, 36), 0x4F);
  EXPECT_EQ(term_.attr_at_key(11, 31), 0x0F);
}

TEST_F(PersonTest, PasswordsOffAskNothing) {
  std::string out = "old";
  EXPECT_EQ(password_window("Ann Archer", out, kPasswordCheck), 1);
  EXPECT_EQ(out, "");
}

// ---- a new employee's ID ----

TEST_F(PersonTest, NewIdIsCheckedUntilAccepted) {
  select_person_by_id(9);
  int id = 0;
  std::string password = "x";
  type("1000\r");
  type("5\r");
  type("44\r");
  ASSERT_EQ(enter_new_id(screen_pos(17, 15), 55, 0x17, "Dee Dunn", id, password), 1);
  EXPECT_EQ(id, 44);
  EXPECT_EQ(password, "");
  EXPECT_EQ(message_line(), "ID# 5 ALREADY IN USE BY 'Ann Archer'");
  EXPECT_EQ(g_person.id, 9);

  keys({27});
  EXPECT_EQ(enter_new_id(screen_pos(17, 15), 55, 0x17, "Dee Dunn", id, password), 0);
}

TEST_F(PersonTest, NewIdOutsideTheRangeIsRefused) {
  int id = 0;
  std::string password;
  type("0\r");
  keys({27});
  EXPECT_EQ(enter_new_id(screen_pos(17, 15), 55, 0x17, "Dee Dunn", id, password), 0);
  EXPECT_EQ(message_line(), "ID MUST BE NUMERIC (1-999)");
}

TEST_F(PersonTest, NewEmployeeGetsThePasswordTypedTwice) {
  g_tables.passwords_on = 1;
  int id = 0;
  std::string password;
  type("44\rhush\rhush\r");
  ASSERT_EQ(enter_new_id(screen_pos(17, 15), 55, 0x17, "Dee Dunn", id, password), 1);
  EXPECT_EQ(id, 44);
  EXPECT_EQ(password, "hush");
}

// ---- the ID lines of an import ----

TEST_F(PersonTest, ImportIdLines) {
  struct Case {
    const char* line;
    int result;
    const char* id_text;
    const char* printed;  // part of the console text, "" when nothing is printed
  };
  const Case cases[] = {
      {"ID 5=ann archer", 1, "005", ""},
      {"ID 005=Ann Archer", 1, "005", ""},
      {"ID 5=Zed", 0, "005", "WARNING: ID# 005 (FOR Zed) IS ALREADY ASSIGNED TO 'Ann Archer'!"},
      {"ID 77=Zed", 0, "077", "WARNING: ID# 077 (FOR Zed) IS NOT IN THE LOCAL ID FILE!"},
      {"ID 1005=Ann Archer", 0, "1005", "IS NOT IN THE LOCAL ID FILE!"},
      {"ID5=Ann", 0, "", ""},
      {"ID 5 Ann", 0, "", ""},
  };
  for (const Case& c : cases) {
    reset_screen();
    set_cursor(0);
    std::string id_text;
    EXPECT_EQ(check_import_person(c.line, id_text), c.result) << c.line;
    EXPECT_EQ(id_text, c.id_text) << c.line;
    std::string page;
    for (int r = 0; r < 25; ++r) page += row_text(r);
    if (*c.printed)
      EXPECT_NE(page.find(c.printed), std::string::npos) << c.line;
    else
      EXPECT_EQ(page.find("WARNING"), std::string::npos) << c.line;
  }
  // The lookup makes the person found current.
  std::string id_text;
  (void)check_import_person("ID 12=Cy Cole", id_text);
  EXPECT_EQ(g_person.id, 12);
}

TEST_F(PersonTest, RememberAndRestore) {
  select_person_by_id(5);
  remember_person();
  select_person_by_id(12);
  restore_person();
  EXPECT_EQ(g_person.id, 5);
  EXPECT_EQ(g_person.name, "Ann Archer");
}

// ---- the access rule ----

// The screens go by the signed-on person's rights, the commands by the
// passwords switch and the last person; each row is one situation.
TEST_F(PersonTest, AccessRuleOfTheScreensAndTheCommands) {
  struct Case {
    int passwords_on;
    int admin_rights;
    int person;  // whose cards (kEveryone: everyone's)
    bool screen_sees;
    bool setup;
    bool command_needs_password;
  };
  const Case cases[] = {
      {0, 1, 9, true, true, false},   // passwords off: sign-on gives the rights
      {0, 0, 9, false, true, false},  // rights taken away: screens still own cards only
      {0, 0, kEveryone, false, true, false}, {1, 0, 5, true, false, false},  // own cards
      {1, 0, 9, false, false, true},                                         // someone else's
      {1, 0, kEveryone, false, false, true},                                 // everyone's
      {1, 1, 9, true, true, true},  // the administrator signed on; a command still asks
      {1, 1, kEveryone, true, true, true},
  };
  select_person_by_id(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "passwords " << c.passwords_on << " rights " << c.admin_rights << " person "
                                    << c.person);
    g_tables.passwords_on = static_cast<std::int16_t>(c.passwords_on);
    g_person.admin_rights = c.admin_rights;
    if (c.person == kEveryone)
      EXPECT_EQ(may_see_all_cards(), c.screen_sees);
    else
      EXPECT_EQ(may_see_cards_of(c.person), c.screen_sees);
    EXPECT_EQ(may_change_setup(), c.setup);
    EXPECT_EQ(cards_need_administrator_password(c.person, 5), c.command_needs_password);
  }
}

}  // namespace
