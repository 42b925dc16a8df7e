// Failures where the user sees them: the view window and its forms run on a
// disk that refuses the writes of one file. Each command shows its message
// on the message line, and both the view's rows and every database file stay
// as they were. Also the view's Name and Help commands and help in the form.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "db/failing_files_testing.h"
#include "timecards/view_window_testing.h"

namespace {

const char* const kDatabaseFiles[] = {"HOURDESK.DAT", "HOURDESK.NTS", "HD_DATE.NDX",
                                      "HD_CUST.NDX",  "HD_PROJ.NDX",  "HD_TASK.NDX"};

class ViewFailureTest : public ViewWindowFixture {
 protected:
  ViewFailureTest() : ViewWindowFixture("viewfail") {}

  // A fresh database on the failing layer: three cards of person 7, the
  // last one with a note, all on disk.
  void fresh_database() {
    if (g_tcdb.tc_table) {
      ASSERT_EQ(tc_close_database(), DbStatus::Ok);
    }
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
    reset_timecard_stack();
    reset_timer();
    term.keys.clear();
    files_ = FailingFiles{};
    g_engine.files = &files_;
    ASSERT_TRUE(open_database());
    add_cards(7, 2);
    ASSERT_NE(add_card(7, day(3), 1, 1, 1, 3, "", "first words"), 0);
    ASSERT_TRUE(tc_reopen_database());
    record_memo_ = record(3).memo;
  }

  // The bytes of every database file and of the timer file.
  std::vector<std::string> files_now() const {
    std::vector<std::string> bytes;
    for (const char* name : kDatabaseFiles) bytes.push_back(file_bytes(name));
    bytes.push_back(exists("TIMER.$$$") ? file_bytes("TIMER.$$$") : "(none)");
    return bytes;
  }
  // Each file that differs between two files_now(), with its first
  // differing byte; empty when none does.
  static std::vector<std::string> changed(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i] == b[i]) continue;
      std::size_t at = 0;
      while (at < a[i].size() && at < b[i].size() && a[i][at] == b[i][at]) ++at;
      const std::string name = i < std::size(kDatabaseFiles) ? kDatabaseFiles[i] : "TIMER.$$$";
      out.push_back(name + " at byte " + std::to_string(at) + " (" + std::to_string(a[i].size()) + " -> " +
                    std::to_string(b[i].size()) + " bytes)");
    }
    return out;
  }

  // Rows 0-20 of a page: the headings, the card rows and the counter (the
  // command bar and the message line below them change with every key).
  static std::vector<std::string> view_rows(const TextPage& page) {
    std::vector<std::string> rows;
    for (int r = 0; r <= 20; ++r) rows.push_back(page_row(page, r));
    return rows;
  }

  bool message_shown(const std::string& message) const {
    for (const TextPage& p : term.pages)
      if (page_row(p, 24).find(message) == 0) return true;
    return false;
  }

  FailingFiles files_;
  std::string record_memo_;  // the note reference of card 3
};

// A command whose write is refused: the message, and nothing changed on the
// screen or on disk (the card's record, its keys, its note, the timer).
TEST_F(ViewFailureTest, ARefusedWriteShowsItsMessageAndChangesNothing) {
  enum Before { kNothing, kErased, kTimerOn };
  struct Case {
    const char* name;
    Before before;          // state of the last card before the command
    std::size_t moves;      // keys moving the highlight before the command
    std::vector<int> keys;  // moves and the command; the key after the message answers its wait
    std::string typed;      // typed after the keys, then `rest`
    std::vector<int> rest;
    const char* failing;  // the file whose writes fail
    const char* message;  // the message line afterwards
  };
  const Case cases[] = {
      {"erase", kNothing, 0, {'E'}, "", {kKeyEsc}, ".DAT", "DELETE FAILED"},
      {"unerase", kErased, 0, {'E'}, "", {kKeyEsc}, ".DAT", "RECALL FAILED"},
      // Change of card 3: Up from the note editor's first line goes to
      // TIME; the note it left is written anew with the record, so a refused
      // record leaves no new note in the notes file either.
      {"change", kNothing, 0, {'C', kKeyUp}, "2:00", {kKeyEnter, kKeyF2, kKeyEsc, kKeyEsc}, ".DAT", "UPDATE FAILED"},
      {"add",
       kNothing,
       0,
       {'A', kKeyEnter, kKeyEnter, kKeyEnter},
       "30",
       {kKeyEnter, kKeyF2, kKeyEsc, kKeyEsc},
       ".DAT",
       "ADD FAILED"},
      // The note editor opens first in change mode; F2 there saves. The
      // note's write waits in the journal with the record, so the refused
      // notes file shows when the save commits.
      {"note", kNothing, 0, {'C'}, "more words", {kKeyF2, kKeyEsc, kKeyEsc}, ".NTS", "UPDATE FAILED"},
      {"timer stop", kTimerOn, 0, {'T'}, "", {kKeyEsc}, ".DAT", "UPDATE FAILED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_database();
    clock_fix(1798000000);
    if (c.before == kErased) run({'E'});
    if (c.before == kTimerOn) run({'T'});
    ASSERT_EQ(timer_running(), c.before == kTimerOn);
    ASSERT_TRUE(tc_reopen_database());
    clock_fix(1798000000 + 600);
    const std::vector<std::string> before = files_now();

    files_.only = c.failing;
    files_.fail_writes = true;
    term.pages.clear();
    for (int k : c.keys) term.push(k);
    type(c.typed);
    for (int k : c.rest) term.push(k);
    run({});
    ASSERT_GT(term.pages.size(), c.moves + 1);
    EXPECT_TRUE(message_shown(c.message));
    EXPECT_EQ(view_rows(term.pages.back()), view_rows(term.pages[c.moves]));
    EXPECT_TRUE(term.keys.empty()) << term.keys.size() << " keys left";
    EXPECT_EQ(changed(before, files_now()), std::vector<std::string>{});
    if (c.before == kTimerOn) {
      EXPECT_TRUE(timer_running());  // the time is not lost: the timer still runs
      EXPECT_EQ(g_timer.record, 3);
    }

    // With the disk working again nothing half-written is left behind.
    files_.fail_writes = false;
    ASSERT_EQ(tc_close_database(), DbStatus::Ok);
    EXPECT_EQ(changed(before, files_now()), std::vector<std::string>{});
    ASSERT_TRUE(open_database());
    for (std::int32_t r = 1; r <= 3; ++r) EXPECT_EQ(record(r).minutes, r) << r;
    EXPECT_EQ(record(3).erased, c.before == kErased);
    EXPECT_EQ(record(3).memo, record_memo_);
    EXPECT_EQ(tc_record_count(g_tcdb.tc_table), 3);
  }
  ASSERT_EQ(tc_close_database(), DbStatus::Ok);
  g_engine.files = nullptr;
  ASSERT_TRUE(open_database());
}

// Name in the view: the person picked in the list window becomes current
// and the view shows that person's cards from the end; Esc in the list
// leaves the view as it was.
TEST_F(ViewFailureTest, NameShowsThePickedPersonsCards) {
  add_cards(7, 3);
  for (int k = 1; k <= 20; ++k) ASSERT_NE(add_card(8, day(k), 2, 1, 1, 100 + k), 0);
  ASSERT_TRUE(tc_reopen_database());
  struct Case {
    int answer;           // what the list window gives back (-1 Esc)
    int id;               // the current person afterwards
    const char* person;   // the person line
    const char* counter;  // the card counter
    int bottom_minutes;   // minutes of the card on the bottom row
  } cases[] = {{-1, 7, "Ann Smith [7]", "CARD# 3 of 3", 3}, {8, 8, "Bob Jones [8]", "CARD# 20 of 20", 120}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    select_person_by_id(7);
    int shown = 0;
    g_person.hooks.list_window = [&](int list, int) {
      EXPECT_EQ(list, kEmployeeList);
      ++shown;
      return c.answer;
    };
    run({'N'});
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(g_person.id, c.id);
    const TextPage& after = term.pages.back();
    EXPECT_EQ(page_row(after, 2).substr(17, 13), c.person);
    EXPECT_NE(page_row(after, 2).find(c.counter), std::string::npos) << page_row(after, 2);
    EXPECT_EQ(g_stack.slots[static_cast<std::size_t>(g_stack.lit)].minutes, c.bottom_minutes);
  }
  g_person.hooks.list_window = nullptr;
}

// Help from the view (the Help command or F1) and from the form (F1 on a field,
// in a popup, in the note editor): the right section, shown while the view
// does not count as visible (the timer row is not painted over the help).
// The viewer puts back the screen under it; after it the view and the popup
// go on as they were and the form goes on at CUST.
TEST_F(ViewFailureTest, HelpShowsItsSectionAndTheScreenGoesOn) {
  add_cards(7, 3);
  ASSERT_TRUE(tc_reopen_database());
  enum After { kAsBefore, kFormAtCust };
  struct Case {
    const char* name;
    std::vector<int> keys;  // up to and including the key that asks for help
    const char* section;
    After after;
  };
  const Case cases[] = {
      {"view", {'H'}, "VIEW", kAsBefore},
      {"view F1", {kKeyF1}, "VIEW", kAsBefore},
      // Change: the note editor first, Up reaches TIME.
      {"form field", {'C', kKeyUp, kKeyF1}, "ADD", kFormAtCust},
      {"form popup", {'A', kKeyF1}, "ADD", kAsBefore},
      {"note editor", {'C', kKeyF1}, "ADD", kFormAtCust},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> sections;
    std::vector<bool> visible;
    g_screen.help_hook = [&](std::string_view section) {
      sections.emplace_back(section);
      visible.push_back(g_stack.view_visible);
      const TextPage under = g_screen.page;
      clear_screen();  // the help covers the screen, then puts it back
      g_screen.page = under;
    };
    term.pages.clear();
    for (int k : c.keys) term.push(k);
    keys({kKeyEsc, kKeyEsc, kKeyEsc});  // out of a popup, the form, the view
    view_window(1);
    term.keys.clear();  // the Escs a screen did not need
    EXPECT_EQ(sections, std::vector<std::string>{c.section});
    EXPECT_EQ(visible, std::vector<bool>{false});
    // The page at the help key and at the key after it.
    const std::size_t help_key = c.keys.size() - 1;
    ASSERT_GT(term.pages.size(), help_key + 1);
    const TextPage& before = term.pages[help_key];
    const TextPage& after = term.pages[help_key + 1];
    if (c.after == kAsBefore) {
      EXPECT_EQ(view_rows(after), view_rows(before));
    } else {
      EXPECT_EQ(page_attr(after, 6, 13), 0x4F);  // CUST is the current field
      EXPECT_EQ(page_attr(before, 6, 13), 0x0E);
    }
  }
  g_screen.help_hook = nullptr;
}

}  // namespace
