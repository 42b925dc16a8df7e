// The entry form through the view window: adding cards in a row, changing
// a card's time or date (and what that does to the index keys), the code
// popups with the client's subsets and typed code numbers, the refusals.
#include "timecards/entry_form.h"

#include <gtest/gtest.h>

#include <map>

#include "db/failing_files_testing.h"
#include "timecards/view_window_testing.h"

namespace {

class EntryFormTest : public ViewWindowFixture {
 protected:
  EntryFormTest() : ViewWindowFixture("form") {}

  // The page at the first key read after the form showed this counter.
  const TextPage* page_with(const std::string& text, int row) const {
    for (const TextPage& p : term.pages)
      if (page_row(p, row).find(text) != std::string::npos) return &p;
    return nullptr;
  }

  static std::string field_cells(const TextPage& p, int field) {
    const TimecardField& f = g_form.fields[static_cast<std::size_t>(field)];
    return page_row(p, f.row).substr(static_cast<std::size_t>(f.col), static_cast<std::size_t>(f.width));
  }
};

TEST_F(EntryFormTest, AddThreeCardsInARow) {
  add_cards(7, 2);  // 01/01/26 and 01/02/26; the view opens on the second
  ASSERT_TRUE(tc_reopen_database());
  keys({'A'});
  keys({kKeyDown, kKeyEnter, kKeyEnter, kKeyEnter});  // Globex, Website, Design
  type("1:30");
  keys({kKeyEnter, kKeyF2});                      // TIME stored, then F2 in the note editor
  keys({kKeyTab, kKeyTab, kKeyDown, kKeyEnter});  // client and project kept, task Coding
  type("45");
  keys({kKeyF2});
  keys({kKeyTab, kKeyTab, kKeyDown, kKeyDown, kKeyEnter});
  type("2h");
  keys({kKeyF2, kKeyEsc});
  run({});

  ASSERT_EQ(tc_record_count(g_tcdb.tc_table), 5);
  struct Want {
    std::int32_t recno;
    int task, minutes;
  } want[] = {{3, 1, 90}, {4, 2, 45}, {5, 3, 120}};
  for (const Want& w : want) {
    SCOPED_TRACE(w.recno);
    Timecard t = record(w.recno);
    EXPECT_EQ(t.date, "20260102");  // DATE preset from the highlighted card, then kept
    EXPECT_EQ(t.employee, 7);
    EXPECT_EQ(t.client, 2);
    EXPECT_EQ(t.project, 1);
    EXPECT_EQ(t.task, w.task);
    EXPECT_EQ(t.minutes, w.minutes);
    EXPECT_EQ(t.export_flag, 0);
    EXPECT_TRUE(t.memo.empty());
  }
  // Each new card started with the counter one up, DATE, CUST and PROJ
  // kept, TASK and TIME empty.
  for (int n : {3, 4, 5}) {
    SCOPED_TRACE(n);
    char counter[32];
    std::snprintf(counter, sizeof counter, "CARD# %d of %d ", n, n);
    const TextPage* p = page_with(counter, 2);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(field_cells(*p, kFieldDate), "01/02/26 ");
    EXPECT_EQ(field_cells(*p, kFieldTask), std::string(18, ' '));
    EXPECT_EQ(field_cells(*p, kFieldTime), std::string(7, ' '));
    if (n > 3) {
      EXPECT_EQ(field_cells(*p, kFieldCust), "Globex            ");
      EXPECT_EQ(field_cells(*p, kFieldProj), "Website           ");
    }
  }
  // Back in the view the newest card is highlighted and counted; every
  // key of the three cards is in its index.
  EXPECT_EQ(g_stack.count, 5);
  EXPECT_EQ(g_stack.slots[static_cast<std::size_t>(g_stack.lit)].recno, 5);
  for (int i = 0; i < kTcIndexCount; ++i) EXPECT_EQ(index_pairs(i).size(), 5u) << i;
}

// Changing only the time rewrites the record and leaves every index file
// as it was; changing the date replaces the date key only and the view
// finds the card at its new place.
TEST_F(EntryFormTest, ChangeTimeOnlyVersusChangeDate) {
  add_cards(7, 5);  // 01/01/26 .. 01/05/26
  ASSERT_TRUE(tc_reopen_database());
  const char* names[] = {"HD_DATE.NDX", "HD_CUST.NDX", "HD_PROJ.NDX", "HD_TASK.NDX"};
  std::string before[4];
  for (int i = 0; i < 4; ++i) before[i] = file_bytes(names[i]);

  // Card 3, time only: Up from the note editor's first line goes to TIME.
  keys({kKeyUp, kKeyUp, 'C', kKeyUp});
  type("2:00");
  keys({kKeyEnter, kKeyF2});
  run({});
  EXPECT_EQ(record(3).minutes, 120);
  EXPECT_EQ(record(3).date, "20260103");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(file_bytes(names[i]), before[i]) << names[i];
  EXPECT_EQ(g_stack.slots[2].minutes, 120);  // the slot took the form's values

  // Card 3 again, the date: PgDn twice leaves the note editor for DATE.
  keys({kKeyUp, kKeyUp, 'C', kKeyPgDn, kKeyPgDn});
  type("01/20/26");
  keys({kKeyEnter, kKeyF2});
  run({});
  EXPECT_EQ(record(3).date, "20260120");
  std::vector<std::string> date_keys;
  for (auto& [key, recno] : index_pairs(kIndexDate))
    if (recno == 3) date_keys.push_back(key);
  EXPECT_EQ(date_keys, std::vector<std::string>{"00720260120"});
  for (int i = 1; i < 4; ++i) EXPECT_EQ(file_bytes(names[i]), before[i]) << names[i];
  // Re-found: now the last card of the stack.
  EXPECT_EQ(g_stack.slots[static_cast<std::size_t>(g_stack.lit)].recno, 3);
  EXPECT_EQ(g_stack.toprec + g_stack.lit, 5);
}

TEST_F(EntryFormTest, ShiftTabKeepsTheOldValueTabTheNewOne) {
  add_cards(7, 1, 60);
  ASSERT_TRUE(tc_reopen_database());
  keys({'C', kKeyUp});
  type("3:00");
  keys({kKeyShiftTab, kKeyF2});  // Shift-Tab leaves TIME unchanged, F2 in TASK
  run({});
  EXPECT_EQ(record(1).minutes, 60);
  keys({'C', kKeyUp});
  type("3:00");
  keys({kKeyTab, kKeyF2});
  run({});
  EXPECT_EQ(record(1).minutes, 180);
}

TEST_F(EntryFormTest, RefusesToSaveWithoutEveryValue) {
  // TIME is passed over with Up (which keeps nothing), then F2 in TASK.
  keys({'A', kKeyEnter, kKeyEnter, kKeyEnter, kKeyUp, kKeyF2, kKeyEsc});
  run({});
  EXPECT_EQ(tc_record_count(g_tcdb.tc_table), 0);
  bool shown = false;
  for (const TextPage& p : term.pages)
    shown = shown || page_row(p, 24).find("Can't save timecard until all fields have a value ") == 0;
  EXPECT_TRUE(shown);
  EXPECT_EQ(file_bytes("HOURDESK.NTS").size(), 512u);
}

TEST_F(EntryFormTest, ClientSubsetsNarrowTheProjectPopup) {
  // Globex allows projects 3 and 1, Acme only project 2.
  g_tables.subsets[1].projects = {"  3", "  1"};
  g_tables.subsets[0].projects = {"  2"};
  add_cards(7, 1);
  ASSERT_TRUE(tc_reopen_database());
  // Globex: the PROJ popup offers exactly Website and Migration, in list order.
  keys({'A', kKeyDown, kKeyEnter, kKeyEsc});
  run({});
  const TextPage& proj = term.pages[term.pages.size() - 2];
  EXPECT_EQ(page_row(proj, 10).substr(13, 12), "  1 Website ");
  EXPECT_EQ(page_row(proj, 11).substr(13, 14), "  3 Migration ");
  EXPECT_EQ(page_row(proj, 12).substr(13, 54), std::string(54, ' '));
  EXPECT_NE(page_row(proj, 8).find("Projects codes for Globex:"), std::string::npos);

  // Acme: one project, filled in at once on entering PROJ.
  term.pages.clear();
  reset_list_labels();
  keys({'A', kKeyEnter, kKeyEnter});  // CUST Acme, PROJ taken at once, TASK Design
  type("10");
  keys({kKeyF2, kKeyEsc});
  run({});
  ASSERT_EQ(tc_record_count(g_tcdb.tc_table), 2);
  EXPECT_EQ(record(2).client, 1);
  EXPECT_EQ(record(2).project, 2);
  EXPECT_EQ(record(2).task, 1);
}

TEST_F(EntryFormTest, ChoosingAnotherClientEmptiesProjectAndTask) {
  add_cards(7, 1);
  ASSERT_TRUE(tc_reopen_database());
  keys({'A', kKeyEnter, kKeyEnter, kKeyEnter});        // Acme, Website, Design
  keys({kKeyShiftTab, kKeyShiftTab, kKeyShiftTab});    // back to CUST
  keys({kKeyEnter});                                   // the same client again: PROJ and TASK stay
  keys({kKeyShiftTab, kKeyDown, kKeyEnter, kKeyEsc});  // Globex
  run({});
  EXPECT_EQ(g_form.fields[kFieldCust].code, 2);
  EXPECT_EQ(g_form.fields[kFieldProj].code, -1);
  EXPECT_EQ(g_form.fields[kFieldTask].code, -1);
  // Pages by key: 8 is PROJ after the same client was chosen again, 11 is
  // PROJ after Globex was chosen.
  ASSERT_EQ(term.pages.size(), 13u);
  EXPECT_EQ(page_row(term.pages[8], 6).substr(32, 18), "Website           ");
  EXPECT_EQ(page_row(term.pages[8], 6).substr(51, 18), "Design            ");
  EXPECT_EQ(page_row(term.pages[11], 6).substr(32, 18), std::string(18, ' '));
  EXPECT_EQ(page_row(term.pages[11], 6).substr(51, 18), std::string(18, ' '));
}

TEST_F(EntryFormTest, TypedCodeNumbersSelectTheItem) {
  keys({'A', '3', kKeyEnter, kKeyEnter});    // client 3 typed, then chosen
  keys({'7', kKeyEnter, kKeyEsc, kKeyEsc});  // project 7 is no code
  run({});
  EXPECT_EQ(g_form.fields[kFieldCust].code, 3);
  EXPECT_EQ(g_form.fields[kFieldProj].code, -1);
  bool refused = false;
  for (const TextPage& p : term.pages) refused = refused || page_row(p, 24).find("Not a valid code number ") == 0;
  EXPECT_TRUE(refused);
}

TEST_F(EntryFormTest, ExportFlagRule) {
  add_cards(7, 1);
  ASSERT_TRUE(tc_reopen_database());
  Timecard card = record(1);
  load_card_into_form(card);
  g_form.memo.clear();
  struct Case {
    int change, flag;
    char want;
  } cases[] = {{1, 1, '1'}, {1, 2, '0'}, {1, 0, '0'}, {0, 1, '0'}};
  for (const Case& c : cases) {
    card.export_flag = c.flag;
    std::string rec = build_record(c.change, &card);
    ASSERT_EQ(rec.size(), 35u);
    EXPECT_EQ(rec[24], c.want) << c.change << " " << c.flag;
    EXPECT_EQ(rec.substr(0, 24), "20260101007001001001" + std::string("0001"));
    EXPECT_EQ(rec.substr(25), std::string(10, '\0'));
  }
  // A change keeps the card's own employee, whoever is current.
  card.employee = 8;
  EXPECT_EQ(build_record(1, &card).substr(8, 3), "008");
  EXPECT_EQ(build_record(0, &card).substr(8, 3), "007");
}

// In number mode the loaded minutes are the cards' ordinals; Change and
// the timer still work with the minutes the records hold.
TEST_F(EntryFormTest, NumberModeChangesTheRecordsMinutes) {
  add_card(7, "20260101", 1, 1, 1, 45);
  add_card(7, "20260102", 1, 1, 1, 50);
  ASSERT_TRUE(tc_reopen_database());
  g_flags.number_mode = 1;
  keys({'C', kKeyUp, kKeyF2});  // Change of card 2: F2 in TIME, untouched
  run({});
  EXPECT_EQ(g_stack.slots[1].minutes, 2);  // shown: its ordinal
  EXPECT_EQ(record(2).minutes, 50);
  clock_fix(1798000000);
  run({'T'});
  EXPECT_EQ(g_timer.base_minutes, 50);
  clock_fix(1798000000 + 600);
  run({'T'});
  EXPECT_EQ(record(2).minutes, 60);
}

// F2 while the disk refuses writes: a card whose record cannot be written
// is not counted as saved and the form stays on it; one whose keys cannot
// be written is saved but the user is told.
// The form ends with a commit in place, not a close and reopen: the files
// are then exactly what closing the database writes, and the handles stay
// open with their caches.
TEST_F(EntryFormTest, TheFilesAfterTheFormAreWhatACloseWrites) {
  add_cards(7, 40);  // the date index has split: a few pages to keep right
  ASSERT_TRUE(tc_reopen_database());
  keys({'A', kKeyEnter, kKeyEnter, kKeyEnter});
  type("1:30");
  keys({kKeyEnter});
  type("a note");
  keys({kKeyF2, kKeyTab, kKeyTab, kKeyDown, kKeyEnter});
  type("45");
  keys({kKeyF2, kKeyEsc});
  run({});
  ASSERT_EQ(tc_record_count(g_tcdb.tc_table), 42);
  const NdxHandle* date_index = g_tcdb.index_slots[kIndexDate].handle;
  const char* names[] = {"HOURDESK.DAT", "HOURDESK.NTS", "HD_DATE.NDX", "HD_CUST.NDX", "HD_PROJ.NDX", "HD_TASK.NDX"};
  std::map<std::string, std::string> after_form;
  for (const char* n : names) after_form[n] = file_bytes(n);
  EXPECT_EQ(g_tcdb.index_slots[kIndexDate].handle, date_index);  // not reopened
  ASSERT_EQ(tc_close_database(), DbStatus::Ok);
  for (const char* n : names) EXPECT_EQ(file_bytes(n), after_form[n]) << n;
  ASSERT_TRUE(open_database());
}

// A write, or the read of an index page for a key, that fails at F2: the
// card is not saved, whichever step failed (a key the tree refuses must not
// leave a record its index lacks).
TEST_F(EntryFormTest, AFailedWriteAtF2IsShown) {
  struct Case {
    const char* fail;     // files whose writes (or first read) fail
    bool read;            // the next read of such a file fails, not the writes
    const char* message;  // on the message line after F2
    bool saved;           // the card is in the table afterwards
  } cases[] = {{".DAT", false, "ADD FAILED", false},
               {".NDX", false, "ADD FAILED", false},
               {"HD_TASK.NDX", true, "ADD FAILED", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fail);
    ASSERT_EQ(tc_close_database(), DbStatus::Ok);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
    reset_timecard_stack();
    FailingFiles files;
    g_engine.files = &files;
    // Without a page cache the key add reads the index's page itself.
    g_engine.ndx_cache_pages = c.read ? 0 : kNdxCachePagesDefault;
    ASSERT_TRUE(open_database());
    add_cards(7, 2);
    ASSERT_TRUE(tc_reopen_database());
    term.pages.clear();
    files.only = c.fail;
    files.fail_writes = !c.read;
    if (c.read) files.fail_read = files.reads + 1;
    keys({'A', kKeyEnter, kKeyEnter, kKeyEnter});
    type("30");
    // The key after F2 answers the message's key wait; the disk works
    // again from then on. Esc ends the form.
    keys({kKeyEnter, kKeyF2, kMarkerKey, kKeyEsc, kKeyEsc});
    term.on_marker = [&] {
      files.fail_writes = false;
      if (c.read) {
        EXPECT_GE(files.reads, files.fail_read);  // the key add read the index
      }
    };
    run({});
    bool shown = false, counted = false;
    for (const TextPage& p : term.pages) {
      shown = shown || page_row(p, 24).find(c.message) == 0;
      counted = counted || page_row(p, 2).find("CARD# 4 of 4") != std::string::npos;
    }
    EXPECT_TRUE(shown);
    EXPECT_EQ(counted, c.saved);  // the form went on to a next card
    EXPECT_EQ(tc_record_count(g_tcdb.tc_table), c.saved ? 3 : 2);
    if (!c.saved) {
      for (int i = 0; i < kTcIndexCount; ++i) EXPECT_EQ(index_pairs(i).size(), 2u) << i;
    }
    term.on_marker = nullptr;
    ASSERT_EQ(tc_close_database(), DbStatus::Ok);
    g_engine.files = nullptr;
    g_engine.ndx_cache_pages = kNdxCachePagesDefault;
    ASSERT_TRUE(open_database());
  }
}
// Typed times through the form, on a stack that starts empty: each case
// picks the first codes, types the time, Tab, then F2 in the note editor
// and Esc. Minute counts after a bare ':' are accepted; a bad time and an
// empty one save nothing (the empty one is refused at F2, not saved as
// 0:00). The first card is dated today without ever visiting DATE.
TEST_F(EntryFormTest, TypedTimesThroughTheForm) {
  struct Case {
    const char* typed;
    int minutes;          // -1: nothing saved
    const char* message;  // shown on the message line on the way
  };
  const Case cases[] = {
      {":90", 90, nullptr},
      {":1500", 1500, nullptr},
      {"1:150", -1, "Invalid time format entered."},
      {"", -1, "Can't save timecard until all fields have a value "},
      {"0", 0, nullptr},
      {"90m", 90, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("'") + c.typed + "'");
    const std::int32_t before = tc_record_count(g_tcdb.tc_table);
    const std::size_t notes_before = file_bytes("HOURDESK.NTS").size();
    term.pages.clear();
    keys({'A', kKeyEnter, kKeyEnter, kKeyEnter});
    type(c.typed);
    keys({kKeyTab, kKeyF2, kKeyEsc});
    run({});
    if (c.minutes < 0) {
      EXPECT_EQ(tc_record_count(g_tcdb.tc_table), before);
      EXPECT_EQ(file_bytes("HOURDESK.NTS").size(), notes_before);
    } else {
      ASSERT_EQ(tc_record_count(g_tcdb.tc_table), before + 1);
      Timecard t = record(before + 1);
      EXPECT_EQ(t.minutes, c.minutes);
      EXPECT_EQ(t.date, stored_date(today_short_date()));
      EXPECT_EQ(t.client, 1);
      EXPECT_EQ(t.employee, 7);
    }
    if (c.message) {
      bool shown = false;
      for (const TextPage& p : term.pages) shown = shown || page_row(p, 24).find(c.message) == 0;
      EXPECT_TRUE(shown) << c.message;
    }
  }
}

// F10 in every kind of field ends the form at once without saving, with
// every field filled in (an Esc after it ends the view; were F10 ignored,
// the script would run out).
TEST_F(EntryFormTest, F10LeavesTheFormFromEveryField) {
  struct Case {
    const char* field;
    std::vector<int> to_it;  // from the note editor, keys that reach the field
  };
  const Case cases[] = {
      {"note", {'x'}},
      {"date", {kKeyPgDn, kKeyPgDn}},
      {"client popup", {kKeyPgDn, kKeyPgDn, kKeyTab}},
      {"typed code", {kKeyPgDn, kKeyPgDn, kKeyTab, '2'}},
      {"time", {kKeyUp, '4', '5'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    keys({'A', kKeyEnter, kKeyEnter, kKeyEnter});
    type("30");
    keys({kKeyTab});
    for (int k : c.to_it) keys({k});
    keys({kKeyF10});
    run({});
    EXPECT_EQ(tc_record_count(g_tcdb.tc_table), 0);
    EXPECT_TRUE(term.keys.empty());
  }
  EXPECT_EQ(file_bytes("HOURDESK.NTS").size(), 512u);
}

}  // namespace
