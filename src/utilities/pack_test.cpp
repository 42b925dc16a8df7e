// The pack: erased cards removed in order, notes compacted, indexes built
// anew; an empty table; a pack whose writes fail leaves the old database
// whole; a replacement cut short by a crash is finished at the next open.
#include "utilities/pack.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>

#include "db/timecards/tc_rebuild.h"
#include "utilities/utilities_fixture_testing.h"

namespace {

class PackTest : public UtilitiesFixture {
 protected:
  PackTest() : UtilitiesFixture("pack") {}

  // Ten cards, 3 and 7 erased; cards 2, 3 and 9 with notes, card 2's note
  // changed once (its first text is superseded in the notes file).
  void ten_cards() {
    for (int k = 1; k <= 10; ++k) {
      std::vector<std::string> note;
      if (k == 2 || k == 3 || k == 9) note = {"note of card " + std::to_string(k), "second line"};
      ASSERT_GT(add_noted(k % 2 ? 7 : 8, day(k), k, note, k == 3 || k == 7), 0);
    }
    Timecard two = record(2);
    clear_note_lines();
    set_note_line(0, "card 2 rewritten");
    ASSERT_TRUE(write_note_ref(two.memo));
    ASSERT_EQ(dbf_update(g_tcdb.tc_table, 2, tc_record_text(two).c_str()), DbStatus::Ok);
    ASSERT_EQ(tc_commit_save(), DbStatus::Ok);
  }

  const std::vector<std::string> kDbFiles = {"HOURDESK.DAT", "HOURDESK.NTS", "HD_DATE.NDX",
                                             "HD_CUST.NDX",  "HD_PROJ.NDX",  "HD_TASK.NDX"};
  std::vector<std::string> db_bytes() const {
    std::vector<std::string> out;
    for (const std::string& f : kDbFiles) out.push_back(file_bytes(f));
    return out;
  }
};

TEST_F(PackTest, ErasedCardsGoNotesCompactIndexesMatchTheNewTable) {
  ten_cards();
  std::vector<std::string> before = all_cards(false);
  keys({'x'});
  // The menus hide the cursor; the key wait shows it after its prompt.
  hide_cursor();
  std::vector<int> cursor_at_keys;
  term.on_key = [&](int) { cursor_at_keys.push_back(g_screen.cursor_shown); };
  EXPECT_EQ(pack_database(true).cards, 8);
  term.on_key = nullptr;
  EXPECT_EQ(cursor_at_keys, std::vector<int>{1});
  EXPECT_EQ(g_tcdb.tc_table, nullptr);
  EXPECT_TRUE(on_page("Ending   record count: 8 (2 notes)"));
  EXPECT_TRUE(on_page("2 'ERASED' RECORD(S) WERE PHYSICALLY REMOVED"));
  EXPECT_TRUE(on_page("Starting record count: 10"));

  ASSERT_TRUE(tc_open_database());
  std::vector<std::string> expect;
  for (std::size_t i = 0; i < before.size(); ++i)
    if (i != 2 && i != 6) expect.push_back(before[i]);
  EXPECT_EQ(all_cards(false), expect);
  for (std::int32_t r = 1; r <= 8; ++r) EXPECT_EQ(record(r).recno, r);

  // The notes follow one another from block 1: card 2's live text first.
  EXPECT_EQ(record(2).memo, "         1");
  EXPECT_EQ(note_of(record(2)), "card 2 rewritten");
  EXPECT_EQ(record(7).memo, "         2");                                 // old card 9
  EXPECT_LT(std::filesystem::file_size(path("HOURDESK.NTS")), 3u * 512u);  // nothing more

  // Each index holds exactly the keys of the new table, in order.
  for (int i = 0; i < kTcIndexCount; ++i) {
    std::vector<std::pair<std::string, std::int32_t>> want;
    for (std::int32_t r = 1; r <= 8; ++r) {
      Timecard c = record(r);
      want.emplace_back(
          tc_build_key(tc_key_tail(c, i), g_tcdb.index_slots[static_cast<std::size_t>(i)].key_length, c.employee), r);
    }
    std::sort(want.begin(), want.end());
    EXPECT_EQ(index_pairs(i), want) << "index " << i;
  }
  for (const char* temp : {"PACKTEMP.DAT", "TMPNOTE.NTS", "HD_DATE.PCK", "PACKDONE.$$$"}) EXPECT_FALSE(exists(temp));
}

TEST_F(PackTest, EmptyTablePacksToEmptyFilesAndEscChangesNothing) {
  keys({'x'});
  EXPECT_EQ(pack_database(true).cards, 0);
  EXPECT_TRUE(on_page("Ending   record count: 0 (0 notes)"));
  EXPECT_FALSE(on_page("ERASED"));
  ASSERT_TRUE(tc_open_database());
  for (int i = 0; i < kTcIndexCount; ++i) EXPECT_TRUE(index_pairs(i).empty());
  EXPECT_EQ(tc_record_count(g_tcdb.tc_table), 0);

  ten_cards();
  std::vector<std::string> before = db_bytes();
  keys({kKeyEsc});
  EXPECT_EQ(pack_database(true).cards, 0);
  EXPECT_EQ(db_bytes(), before);
  EXPECT_FALSE(exists("PACKTEMP.DAT"));

  // With the database closed there is nothing to pack from: nothing changes.
  ASSERT_EQ(tc_close_database(), DbStatus::Ok);
  before = db_bytes();
  keys({'x'});
  EXPECT_EQ(pack_database(true).cards, 0);
  EXPECT_EQ(db_bytes(), before);
}

// A file layer that fails the writes of the pack's new files once a given
// number of them went through.
struct FailingFiles : FileLayer {
  int writes_left = 0;
  std::set<int> watched;
  int open_rw(const char* path) override { return watch(path, posix_files().open_rw(path)); }
  int create(const char* path) override { return watch(path, posix_files().create(path)); }
  int watch(const char* path, int fd) {
    std::string p = path;
    if (fd >= 0 && (p.find("PACKTEMP") != std::string::npos || p.find("TMPNOTE") != std::string::npos ||
                    p.find(".PCK") != std::string::npos))
      watched.insert(fd);
    else
      watched.erase(fd);
    return fd;
  }
  long read_at(int fd, std::int64_t o, void* b, std::size_t n) override { return posix_files().read_at(fd, o, b, n); }
  long write_at(int fd, std::int64_t o, const void* b, std::size_t n) override {
    if (watched.count(fd) && writes_left-- <= 0) return -1;
    return posix_files().write_at(fd, o, b, n);
  }
  std::int64_t size(int fd) override { return posix_files().size(fd); }
  int close(int fd) override {
    watched.erase(fd);
    return posix_files().close(fd);
  }
};

TEST_F(PackTest, FailedWritesAtAnyPointLeaveTheOldDatabaseWhole) {
  ten_cards();
  const std::vector<std::string> before = db_bytes();
  const std::vector<std::string> cards = all_cards();
  ASSERT_EQ(tc_close_database(), DbStatus::Ok);
  for (int allowed : {0, 1, 3, 6, 9}) {
    SCOPED_TRACE(allowed);
    ASSERT_TRUE(tc_open_database());
    FailingFiles files;
    files.writes_left = allowed;
    g_engine.files = &files;
    keys({'x'});
    EXPECT_EQ(pack_database(true).cards, 0);
    g_engine.files = nullptr;
    EXPECT_EQ(g_tcdb.tc_table, nullptr);
    EXPECT_EQ(db_bytes(), before);
    for (const TcReplacement& r : kTcReplacements) EXPECT_FALSE(exists(r.temp_name)) << r.temp_name;
    ASSERT_TRUE(tc_open_database());
    EXPECT_EQ(all_cards(), cards);
    ASSERT_EQ(tc_close_database(), DbStatus::Ok);
  }
}

// A file layer that refuses every write to one file (by its name) or every
// rename; everything else reaches the disk.
struct LateStepFails : FileLayer {
  std::string name;      // writes to a file of this name fail ("" none)
  bool renames = false;  // every rename fails
  std::set<int> failing;
  int watch(const char* path, int fd) {
    if (fd >= 0 && !name.empty() && std::string(path).ends_with(name)) failing.insert(fd);
    return fd;
  }
  int open_rw(const char* path) override { return watch(path, posix_files().open_rw(path)); }
  int create(const char* path) override { return watch(path, posix_files().create(path)); }
  long read_at(int fd, std::int64_t o, void* b, std::size_t n) override { return posix_files().read_at(fd, o, b, n); }
  long write_at(int fd, std::int64_t o, const void* b, std::size_t n) override {
    return failing.count(fd) ? -1 : posix_files().write_at(fd, o, b, n);
  }
  std::int64_t size(int fd) override { return posix_files().size(fd); }
  int close(int fd) override {
    failing.erase(fd);
    return posix_files().close(fd);
  }
  int rename(const char* from, const char* to) override { return renames ? -1 : FileLayer::rename(from, to); }
};

// The two late failures of a pack, each with its message: the new indexes
// cannot be written, the new files cannot be renamed over the old ones.
// Either way the old database stays as it was and no temporary is left.
TEST_F(PackTest, LateFailuresSayWhichStepFailedAndKeepTheOldDatabase) {
  ten_cards();
  const std::vector<std::string> before = db_bytes();
  const std::vector<std::string> cards = all_cards();
  ASSERT_EQ(tc_close_database(), DbStatus::Ok);
  LateStepFails index_writes;
  index_writes.name = kTcReplacements[3].temp_name;
  LateStepFails renames;
  renames.renames = true;
  struct Case {
    FileLayer* layer;
    const char* message;
  } cases[] = {{&index_writes, "INDEX KEY ADD FAILED"}, {&renames, "UNABLE TO REPLACE THE DATABASE FILES"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ASSERT_TRUE(tc_open_database());
    term.pages.clear();
    g_engine.files = c.layer;
    keys({'x'});
    const PackResult result = pack_database(true);
    g_engine.files = nullptr;
    EXPECT_NE(result.status, DbStatus::Ok);
    EXPECT_EQ(result.cards, 0);
    EXPECT_TRUE(ever_shown(c.message));
    EXPECT_EQ(db_bytes(), before);
    for (const TcReplacement& r : kTcReplacements) EXPECT_FALSE(exists(r.temp_name)) << r.temp_name;
    ASSERT_TRUE(tc_open_database());
    EXPECT_EQ(all_cards(), cards);
    ASSERT_EQ(tc_close_database(), DbStatus::Ok);
  }
}

// DATA in another folder than the current one: the work files and the new
// files are made in DATA, nothing lands in the current folder.
TEST_F(PackTest, DataInAnotherFolderThanTheCurrentOne) {
  ten_cards();
  std::filesystem::create_directories(path("elsewhere"));
  const auto old_dir = std::filesystem::current_path();
  std::filesystem::current_path(path("elsewhere"));
  keys({'x'});
  const PackResult result = pack_database(true);
  std::filesystem::current_path(old_dir);
  EXPECT_EQ(result.cards, 8);
  EXPECT_TRUE(std::filesystem::is_empty(path("elsewhere")));
  for (const TcReplacement& r : kTcReplacements) EXPECT_FALSE(exists(r.temp_name)) << r.temp_name;
  ASSERT_TRUE(tc_open_database());
  EXPECT_EQ(tc_record_count(g_tcdb.tc_table), 8);
}

TEST_F(PackTest, OpenFinishesAReplacementCutShortByACrash) {
  // The new database: what a pack of the ten cards gives.
  ten_cards();
  keys({'x'});
  ASSERT_EQ(pack_database(true).cards, 8);
  const std::vector<std::string> packed = db_bytes();
  // The crash came after the table and notes were renamed: the indexes
  // still wait under their temporary names beside stale old ones.
  for (std::size_t i = 2; i < kDbFiles.size(); ++i) {
    write_file(kTcReplacements[i].temp_name, packed[i]);
    write_file(kTcReplacements[i].final_name, "stale");
  }
  write_file(kTcReplaceMarker, "REPLACE\r\n");
  ASSERT_TRUE(tc_open_database());
  ASSERT_EQ(tc_close_database(), DbStatus::Ok);
  EXPECT_EQ(db_bytes(), packed);
  EXPECT_FALSE(exists(kTcReplaceMarker));

  // Without the marker, stray new-looking files are never renamed.
  write_file("HD_DATE.PCK", "stray");
  ASSERT_TRUE(tc_open_database());
  EXPECT_EQ(file_bytes("HD_DATE.NDX"), packed[2]);
}

// The start-up rebuild of a missing index works on the open table (every
// card's keys, erased ones included); the program's start-up then runs the
// quiet pack on the whole database.
TEST_F(PackTest, StartUpRebuildsMissingIndexesThenPacks) {
  ten_cards();
  ASSERT_EQ(tc_close_database(), DbStatus::Ok);
  std::filesystem::remove(path("HD_CUST.NDX"));
  ASSERT_TRUE(tc_open_database());
  EXPECT_EQ(tc_record_count(g_tcdb.tc_table), 10);
  EXPECT_EQ(index_pairs(kIndexClient).size(), 10u);
  EXPECT_FALSE(on_page("Pack operation may take a while, please be patient..."));
  ASSERT_EQ(tc_close_database(), DbStatus::Ok);
  std::filesystem::remove(path("HD_CUST.NDX"));
  ASSERT_TRUE(open_database_at_start_up());
  EXPECT_EQ(tc_record_count(g_tcdb.tc_table), 8);
  EXPECT_EQ(index_pairs(kIndexClient).size(), 8u);
  EXPECT_TRUE(on_page("Pack operation may take a while, please be patient..."));
}

TEST_F(PackTest, RebuildIndexesMatchesKeyByKeyUpkeep) {
  for (int k = 1; k <= 300; ++k) add_noted(1 + k % 5, day(k % 40 + 1), k);
  // Then dates a damaged or odd record may hold: blanks around digits, and
  // bytes that are not digits (the date index's keys then go as text).
  for (const std::vector<const char*>& more :
       {std::vector<const char*>{"  202601", "2026031 ", ""}, std::vector<const char*>{"2026 1x "}}) {
    for (const char* odd : more) ASSERT_GT(add_noted(2, odd, 7), 0);
    std::vector<std::vector<std::pair<std::string, std::int32_t>>> grown;
    for (int i = 0; i < kTcIndexCount; ++i) grown.push_back(index_pairs(i));
    ASSERT_EQ(tc_rebuild_indexes(0xF), DbStatus::Ok);
    for (int i = 0; i < kTcIndexCount; ++i) EXPECT_EQ(index_pairs(i), grown[static_cast<std::size_t>(i)]);
  }
  // The rebuilt indexes keep taking keys.
  ASSERT_GT(add_noted(3, day(5), 9), 0);
  ASSERT_EQ(tc_close_database(), DbStatus::Ok);
  ASSERT_TRUE(tc_open_database());
  EXPECT_EQ(index_pairs(kIndexDate).size(), 305u);
}

// Pack and rebuild copy records and take their keys straight from the
// record text, and export sets its flag there: the text and keys are those
// of the card read from it and written again, whatever bytes the fields hold.
using namespace std::literals;

TEST(PackRecordTest, RecordsAndKeysAreThoseOfTheCardReadFromThem) {
  std::mt19937 rng(35);
  const std::string junk("0123456789 -+\0a*\xFF", 17);
  // date, employee, client, project, task, minutes, flag, memo field
  std::vector<std::string> texts = {
      "20260305"s + "007001002003" + "0120" + "1" + "         7",
      "2026030\0"s + "-12+5 9  9a\0"s + "-999" + "+" + std::string(kMemoFieldWidth, '\0'),
      "        "s + "999999999999" + "9999" + "2" + "  12 34   ",
      std::string(kTcRecordText, '\0'),
      std::string(kTcRecordText, ' '),
  };
  for (int i = 0; i < 3000; ++i) {
    std::string text(kTcRecordText, ' ');
    for (char& c : text) c = junk[rng() % junk.size()];
    // Mostly the digits a program writes, with some of the junk.
    if (i % 3 == 0) std::memcpy(text.data(), "20260101007001002003012010", 26);
    // Or one byte away from them, wherever that byte is.
    if (i % 6 == 0) text[rng() % 26] = junk[rng() % junk.size()];
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    SCOPED_TRACE(::testing::PrintToString(text));
    ASSERT_EQ(text.size(), static_cast<std::size_t>(kTcRecordText));
    Timecard card;
    tc_parse_record(text, 9, false, card);
    char out[kTcRecordText];
    EXPECT_EQ(tc_normal_record(text.data(), out), !card.memo.empty());
    EXPECT_EQ(std::string(out, kTcRecordText), tc_record_text(card));
    const TcKeyCard want = tc_key_card(card, 9), got = tc_key_card_of_record(text.data(), 9);
    EXPECT_EQ(std::string(got.date, 8), std::string(want.date, 8));
    EXPECT_EQ(std::vector<int>({got.recno, got.employee, got.client, got.project, got.task}),
              std::vector<int>({want.recno, want.employee, want.client, want.project, want.task}));
    EXPECT_EQ(tc_record_exported(text.data()), card.export_flag == 1);
    // An export marks the record as the card written back with its flag set.
    card.export_flag = 1;
    tc_exported_record(text.data(), out);
    EXPECT_EQ(std::string(out, kTcRecordText), tc_record_text(card));
  }
}

}  // namespace
