// Timecard notes: joining and splitting the lines, notes written and read
// back through the entry form, blank notes, unreadable notes, the copy
// used by packing.
#include "timecards/notes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "timecards/view_window_testing.h"

namespace {

std::array<std::string, kNoteLines> lines_of(std::initializer_list<const char*> texts) {
  std::array<std::string, kNoteLines> out;
  std::size_t i = 0;
  for (const char* t : texts) out[i++] = t;
  for (auto& l : out) l.resize(kNoteWidth, ' ');
  return out;
}

TEST(NoteLines, JoinAndSplit) {
  struct Case {
    const char* name;
    std::array<std::string, kNoteLines> lines;
    std::string text;
  } cases[] = {
      {"lines 1 and 3", lines_of({"first", "", "third"}), "first\fthird"},
      {"trimmed", lines_of({"  two words  "}), "two words"},
      {"only blanks", lines_of({"   ", "      "}), ""},
      {"all eight", lines_of({"1", "2", "3", "4", "5", "6", "7", "8"}), "1\f2\f3\f4\f5\f6\f7\f8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_notes.lines = c.lines;
    EXPECT_EQ(join_note_lines(), c.text);
  }
  // Reading fills the lines in order: the empty lines are gone.
  split_note_text("first\fthird");
  EXPECT_EQ(g_notes.lines, lines_of({"first", "third"}));
  // Line ends inside a piece (the memo file's 66-character breaks) are
  // dropped; more than eight pieces or 54 characters are cut.
  split_note_text("ab\r\ncd\f" + std::string(60, 'x') + "\f3\f4\f5\f6\f7\f8\f9\f10");
  EXPECT_EQ(g_notes.lines[0].substr(0, 5), "abcd ");
  EXPECT_EQ(g_notes.lines[1], std::string(54, 'x'));
  EXPECT_EQ(g_notes.lines[7].substr(0, 2), "8 ");
  int i = 0;
  std::string text;
  int found = 0;
  while (next_note_line(i, text)) ++found;
  EXPECT_EQ(found, 8);
  set_note_line(2, "   imported   ");
  EXPECT_EQ(g_notes.lines[2], lines_of({"", "", "imported"})[2]);
}

class NotesTest : public ViewWindowFixture {
 protected:
  NotesTest() : ViewWindowFixture("notes") {}
  // Adds one card through the form with the note typed by note_keys.
  void add_with_note(const std::function<void()>& note_keys) {
    keys({'A', kKeyShiftTab});  // the stack is empty: DATE first
    type("12/19/26");
    keys({kKeyEnter, kKeyEnter, kKeyEnter, kKeyEnter});
    type("1:00");
    keys({kKeyEnter});
    note_keys();
    keys({kKeyF2, kKeyEsc});
    run({});
  }
};

TEST_F(NotesTest, LinesOneAndThreeComeBackAsOneAndTwo) {
  add_with_note([&] {
    type("first line");
    keys({kKeyDown, kKeyDown});
    type("third line");
  });
  ASSERT_EQ(tc_record_count(g_tcdb.tc_table), 1);
  std::string memo = record(1).memo;
  EXPECT_TRUE(memo_has_note(memo));
  EXPECT_EQ(cells(5, 1, 1), "N");
  // Reopened, the Change form starts in the note editor showing two lines.
  ASSERT_TRUE(tc_reopen_database());
  term.pages.clear();
  run({'C', kKeyEsc});
  ASSERT_GE(term.pages.size(), 2u);
  const TextPage& editor = term.pages[1];
  EXPECT_EQ(page_row(editor, 10).substr(14, 54), lines_of({"first line"})[0]);
  EXPECT_EQ(page_row(editor, 11).substr(14, 54), lines_of({"third line"})[0]);
  EXPECT_EQ(page_row(editor, 12).substr(14, 54), std::string(54, ' '));
  EXPECT_EQ(page_attr(editor, 10, 14), 0x4F);
  EXPECT_NE(page_row(editor, 8).find("Timecard Note:"), std::string::npos);
  // Esc in the change form's note editor saved nothing.
  EXPECT_EQ(record(1).memo, memo);
}

TEST_F(NotesTest, ANoteOfOnlyBlanksStoresNoNote) {
  add_with_note([&] { type("     "); });
  ASSERT_EQ(tc_record_count(g_tcdb.tc_table), 1);
  EXPECT_TRUE(record(1).memo.empty());
  EXPECT_EQ(cells(5, 1, 1), " ");
  EXPECT_EQ(file_bytes("HOURDESK.NTS").size(), 512u);
}

// A writer of many notes passes each card's lines: the note stored is the
// one set_note_line and write_note_ref store for the same lines.
TEST_F(NotesTest, LinesGivenStoreTheNoteTheEightLinesStore) {
  const std::string long_blanks = std::string(50, 'a') + "      " + std::string(10, 'b');
  const std::vector<std::vector<std::string>> cases = {
      {"one"},
      {"  lead and trail  ", "", "   ", "third"},
      {std::string(70, 'x'), long_blanks, std::string(40, ' ') + std::string(30, 'y')},
      {"1", "2", "3", "4", "5", "6", "7", "8", "nine is not kept"},
      {"", "    "},
  };
  for (const auto& lines : cases) {
    SCOPED_TRACE(lines.front());
    clear_note_lines();
    for (std::size_t i = 0; i < lines.size(); ++i) set_note_line(static_cast<int>(i), lines[i]);
    std::string expected_memo;
    ASSERT_EQ(write_note_ref(expected_memo), 1);
    const std::string expected = expected_memo.empty() ? "" : (read_note_ref(expected_memo), join_note_lines());
    std::vector<std::string_view> views(lines.begin(), lines.end());
    std::string memo = "unchanged";
    ASSERT_EQ(write_note_of(views, memo), 1);
    EXPECT_EQ(memo.empty(), expected_memo.empty());
    if (!memo.empty()) {
      EXPECT_NE(memo, expected_memo);  // a note of its own
      ASSERT_EQ(read_note_ref(memo), 1);
      EXPECT_EQ(join_note_lines(), expected);
    }
  }
}

TEST_F(NotesTest, ChangingANoteWritesItAnew) {
  add_with_note([&] { type("old"); });
  std::string old_memo = record(1).memo;
  std::size_t old_size = file_bytes("HOURDESK.NTS").size();
  run({'C', 'n', 'e', 'w', kKeyF2});
  std::string memo = record(1).memo;
  EXPECT_NE(memo, old_memo);
  EXPECT_GT(file_bytes("HOURDESK.NTS").size(), old_size);
  ASSERT_EQ(read_note_ref(memo), 1);
  EXPECT_EQ(join_note_lines(), "new");
  EXPECT_EQ(g_stack.slots[0].memo, memo);  // the row's marker follows the slot
}

TEST_F(NotesTest, AnUnreadableNoteKeepsItsReference) {
  // The card names a block past the end of the notes file.
  add_card(7, "20261219", 1, 1, 1, 60, "        40");
  ASSERT_TRUE(tc_reopen_database());
  term.pages.clear();
  run({'C', kKeyEnter, kKeyF2});  // the key after the message, then save untouched
  bool shown = false;
  for (const TextPage& p : term.pages) shown = shown || page_row(p, 24).find("CANNOT READ TIMECARD NOTE") == 0;
  EXPECT_TRUE(shown);
  EXPECT_EQ(record(1).memo, "        40");
  // Typing a new note replaces it.
  run({'C', kKeyEnter, 'n', 'e', 'w', kKeyF2});
  std::string memo = record(1).memo;
  EXPECT_NE(memo, "        40");
  ASSERT_TRUE(read_note_ref(memo));
  EXPECT_EQ(join_note_lines(), "new");
}

TEST_F(NotesTest, CopyNoteForThePack) {
  g_notes.lines = lines_of({"keep this", "", "and this"});
  std::string memo;
  ASSERT_EQ(write_note_ref(memo), 1);
  ASSERT_EQ(dbt_create(path("COPY.NTS")), DbStatus::Ok);
  DbtHandle* target = nullptr;
  ASSERT_EQ(dbt_open(path("COPY.NTS"), &target), DbStatus::Ok);
  g_stack.slots[0].memo = memo;
  EXPECT_EQ(copy_note(target), 1);
  EXPECT_EQ(g_stack.slots[0].memo, std::string(9, ' ') + "1");
  std::vector<char> text(kMemoTextMax + 1, '\0');
  ASSERT_EQ(dbt_read(target, g_stack.slots[0].memo.c_str(), text.data()), DbStatus::Ok);
  EXPECT_EQ(std::string(text.data()), "keep this\fand this");
  // No note: nothing copied. An unreadable note: the reference is emptied.
  g_stack.slots[0].memo.clear();
  EXPECT_EQ(copy_note(target), 0);
  g_stack.slots[0].memo = "       999";
  EXPECT_EQ(copy_note(target), 0);
  EXPECT_TRUE(g_stack.slots[0].memo.empty());
  ASSERT_EQ(dbt_close(target), DbStatus::Ok);
}

TEST_F(NotesTest, LoadNoteOfRecordForThePrinters) {
  g_notes.lines = lines_of({"printed"});
  std::string memo;
  ASSERT_EQ(write_note_ref(memo), 1);
  add_card(7, "20261219", 1, 1, 1, 60, memo);
  add_card(7, "20261219", 1, 1, 1, 60);
  clear_note_lines();
  EXPECT_EQ(load_note_of_record(1), 1);
  EXPECT_EQ(g_stack.slots[0].recno, 1);
  int line = 0;
  std::string text;
  ASSERT_EQ(next_note_line(line, text), 1);
  EXPECT_EQ(text, "printed");
  EXPECT_EQ(next_note_line(line, text), 0);
  EXPECT_EQ(load_note_of_record(2), 0);
  EXPECT_EQ(load_note_of_record(3), 0);
}

// One reading of a NOTES field for the view's N marker, reading the note
// and packing's copy: a bad reference shows no N and reads as no note.
TEST_F(NotesTest, EveryFormOfTheNotesFieldReadsOneWay) {
  for (int i = 1; i <= 12; ++i) {
    char field[kMemoFieldWidth];
    ASSERT_EQ(dbt_write(g_tcdb.tc_notes, ("note " + std::to_string(i)).c_str(), field), DbStatus::Ok);
  }
  struct Case {
    std::string field;
    bool marker;
    int read;          // read_note_ref: 1 read (or no note), 0 "CANNOT READ TIMECARD NOTE"
    const char* text;  // the note's first line; "" no note
  };
  const Case cases[] = {
      {std::string(10, ' '), false, 1, ""},
      {std::string(10, '\0'), false, 1, ""},
      {"0000000012", true, 1, "note 12"},
      {"        12", true, 1, "note 12"},
      {"  12a     ", false, 1, ""},
      {"abc       ", false, 1, ""},
      {"0000000000", false, 1, ""},
      // A block the file does not hold: a note that cannot be read, and whose
      // reference is kept until the user writes another.
      {"     99999", true, 0, ""},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::int32_t r = add_card(7, day(static_cast<int>(i) + 1), 1, 1, 1, 10);
    std::string text = tc_record_text(record(r));
    text.replace(25, 10, cases[i].field);
    ASSERT_EQ(dbf_update(g_tcdb.tc_table, r, text.data()), DbStatus::Ok);
  }
  ASSERT_EQ(tc_commit_save(), DbStatus::Ok);
  run({});
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(testing::Message() << "'" << c.field << "'");
    EXPECT_EQ(cells(5 + static_cast<int>(i), 1, 1), c.marker ? "N" : " ");
    Timecard card = record(static_cast<std::int32_t>(i) + 1);
    g_notes.lines[0] = "stale";
    EXPECT_EQ(read_note_ref(card.memo, false), c.read);
    EXPECT_EQ(g_notes.lines[0].substr(0, std::strlen(c.text) + 1), std::string(c.text) + " ");
    // Packing's copy keeps only a note that is there.
    g_stack.slots[0] = card;
    g_stack.slots[0].memo = c.field;
    const bool copied = c.marker && c.read == 1;
    EXPECT_EQ(copy_note(g_tcdb.tc_notes), copied ? 1 : 0);
    EXPECT_EQ(g_stack.slots[0].memo.empty(), !copied);
  }
}

}  // namespace

// A listing's lines of a note are what reading it into the lines and
// walking them gives, for every shape of stored text, and leave the lines
// in memory alone.
TEST_F(NotesTest, ListingLinesMatchTheNoteLines) {
  const std::string texts[] = {
      "one line",
      "first\f\fthird\f   \f  fifth  ",
      "1\f2\f3\f4\f5\f6\f7\f8\f9\f10",
      std::string(70, 'a') + " " + std::string(20, 'b') + "\fshort",  // stored with a line break at 66
      std::string(60, 'x') + "\f  " + std::string(53, 'y') + "z",
      "\f\flast of three",
  };
  NoteListing listing;
  for (const std::string& t : texts) {
    SCOPED_TRACE(t);
    char field[kMemoFieldWidth];
    ASSERT_EQ(dbt_write(g_tcdb.tc_notes, t.c_str(), field), DbStatus::Ok);
    const std::string memo(field, kMemoFieldWidth);
    ASSERT_EQ(read_note_ref(memo, false), 1);
    std::vector<std::string> expected;
    int i = 0;
    std::string line;
    while (next_note_line(i, line)) expected.push_back(line);
    g_notes.lines = lines_of({"kept"});
    ASSERT_TRUE(read_note_listing(memo, listing));
    EXPECT_EQ(std::vector<std::string>(listing.lines.begin(), listing.lines.begin() + listing.count), expected);
    EXPECT_EQ(g_notes.lines, lines_of({"kept"}));
    // The same from the text as read ahead.
    std::vector<char> text(kMemoTextMax + 1, '\0');
    ASSERT_EQ(dbt_read(g_tcdb.tc_notes, field, text.data()), DbStatus::Ok);
    NoteListing from_text;
    note_listing_of_text(text.data(), from_text);
    EXPECT_EQ(std::vector<std::string>(from_text.lines.begin(), from_text.lines.begin() + from_text.count), expected);
  }
  // No note: no lines. A block past the end: the message, no lines.
  ASSERT_TRUE(read_note_listing(std::string(10, ' '), listing));
  EXPECT_EQ(listing.count, 0);
  term.pages.clear();
  EXPECT_FALSE(read_note_listing("     99999", listing));
  EXPECT_EQ(listing.count, 0);
  EXPECT_EQ(cells(24, 0, 25), "CANNOT READ TIMECARD NOTE");
}

// Notes read ahead in block order come back by the cards' places, whatever
// order they were asked in; past the budget or unreadable, none is kept
// and the note is read as usual.
TEST_F(NotesTest, NotesReadAheadAreKeptByPlaceWithinTheBudget) {
  std::vector<std::int32_t> blocks;
  std::vector<std::string> texts;  // as a read of each gives it (a long one spans two blocks)
  for (int i = 0; i < 6; ++i) {
    char field[kMemoFieldWidth];
    const std::string text = "note " + std::to_string(i) + (i == 2 ? std::string(600, 'x') : std::string());
    ASSERT_EQ(dbt_write(g_tcdb.tc_notes, text.c_str(), field), DbStatus::Ok);
    std::int32_t block = 0;
    ASSERT_EQ(dbt_reference(std::string_view(field, kMemoFieldWidth), &block), MemoRef::Block);
    blocks.push_back(block);
    std::vector<char> read(kMemoTextMax + 1, '\0');
    ASSERT_EQ(dbt_read(g_tcdb.tc_notes, field, read.data()), DbStatus::Ok);
    texts.emplace_back(read.data());
  }
  // Places 10..15 name the notes backwards; place 20 a block past the end.
  std::vector<NoteTexts::Wanted> wanted;
  for (int i = 0; i < 6; ++i)
    wanted.push_back({static_cast<std::uint32_t>(15 - i), blocks[static_cast<std::size_t>(i)]});
  wanted.push_back({20, 99999});
  NoteTexts ahead;
  ahead.read(g_tcdb.tc_notes, wanted, 1 << 20);
  for (int i = 0; i < 6; ++i) {
    const char* text = ahead.text_of(static_cast<std::uint32_t>(15 - i));
    ASSERT_NE(text, nullptr) << i;
    EXPECT_EQ(text, texts[static_cast<std::size_t>(i)]);
  }
  EXPECT_EQ(ahead.text_of(20), nullptr);
  EXPECT_EQ(ahead.text_of(9), nullptr);
  // A small budget keeps the first notes in block order only.
  ahead.read(g_tcdb.tc_notes, wanted, 10);
  EXPECT_NE(ahead.text_of(15), nullptr);
  EXPECT_NE(ahead.text_of(14), nullptr);
  EXPECT_EQ(ahead.text_of(13), nullptr);
}
