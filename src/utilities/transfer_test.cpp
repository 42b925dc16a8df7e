// Export, import, archive and unarchive between two data folders: the
// transfer file byte for byte, every card, flag and note across, the
// warnings, the archive kept whole around an unarchived range, and
// transfer files of any bytes read without damage.
#include "utilities/transfer.h"
#include "utilities/disk_kind.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <random>

#include "db/failing_files_testing.h"
#include "platform/fifo_watchdog_testing.h"
#include "utilities/pack.h"
#include "utilities/transfer_file.h"
#include "utilities/utilities_fixture_testing.h"

namespace {

const std::vector<std::string> kEightLines = {"one",  "two", "three", "four",
                                              "five", "six", "seven", std::string(54, 'x')};

class TransferTest : public UtilitiesFixture {
 protected:
  TransferTest() : UtilitiesFixture("xfer") {}

  // Cards of persons 7 and 8 across the turn of the century, one erased,
  // notes of eight lines and of one, one card after the range.
  void fixture_cards() {
    ASSERT_GT(add_noted(8, "20260105", 75, {"for Bob"}), 0);
    ASSERT_GT(add_noted(7, "20000102", 30, {}, true), 0);
    ASSERT_GT(add_noted(7, "19991231", 90, kEightLines), 0);
    ASSERT_GT(add_noted(7, "20260301", 15), 0);
    ASSERT_EQ(tc_commit_save(), DbStatus::Ok);
  }

  TransferRequest request(int kind, const std::string& from, const std::string& to) {
    TransferRequest r;
    r.kind = kind;
    r.file = path("XFER.DAT");
    r.from = from;
    r.to = to;
    return r;
  }

  long run_export(int kind, const std::string& from, const std::string& to, std::initializer_list<int> answers) {
    TransferRequest r = request(kind, from, to);
    if (kind == kDiskArchive) r.file = path("HOURDESK.ARK");
    select_person_by_id(7);  // the person who runs it, as the disk frame restores it
    keys(answers);
    long n = export_or_archive(r);
    if (kind == kDiskArchive && r.archive_done) static_cast<void>(pack_database(false));
    if (!g_tcdb.tc_table) {
      EXPECT_TRUE(tc_open_database());
    }
    return n;
  }

  long run_import(int kind, const std::string& file, std::initializer_list<int> answers, const std::string& from = "",
                  const std::string& to = "") {
    TransferRequest r = request(kind, from, to);
    r.file = file;
    select_person_by_id(7);
    keys(answers);
    return read_transfer_file(r);
  }

  // Switches the database to a new, empty data folder.
  void use_folder(const std::string& name) {
    ASSERT_EQ(tc_close_database(), DbStatus::Ok);
    std::filesystem::create_directories(path(name));
    g_settings.data_dir = path(name) + "/";
    ASSERT_TRUE(open_database());
  }

  // Cards without their export flags: what travels.
  static std::vector<std::string> travelling(std::vector<std::string> cards) {
    for (std::string& c : cards) {
      // "date emp c p t minutes FLAG erased note": drop the flag.
      std::size_t at = 0;
      for (int i = 0; i < 6; ++i) at = c.find(' ', at) + 1;
      c.erase(at, c.find(' ', at) - at + 1);
    }
    return cards;
  }
};

// The export of the fixture's cards from 12/01/99 to 01/31/26, made at
// the time of day the last block header took.
std::string fixture_export() {
  std::string expect = "DISK: EXPORTED 3 TIMECARDS FROM 12/01/99 THRU 01/31/26 BY Ann Smith   \r\n";
  expect += "EXPORTED ON 12/20/26 AT " + g_today.clock_12h + "\r\n" + std::string(78, ' ') + "\r\n";
  expect += "ID 7=Ann Smith\r\nN8\r\n";
  for (const std::string& l : kEightLines) expect += l + "\r\n";
  expect += "9912310010010010090 \r\n";
  expect += "0001020010010010030*\r\n";
  expect += "ID 8=Bob Jones\r\nN1\r\nfor Bob\r\n2601050010020010075 \r\n";
  return expect;
}

TEST_F(TransferTest, ExportWritesTheBlockInEmployeeAndDateOrderAndMarksTheCards) {
  fixture_cards();
  EXPECT_EQ(run_export(kDiskExport, "12/01/99", "01/31/26", {'x'}), 3);
  EXPECT_EQ(file_bytes("XFER.DAT"), fixture_export());
  EXPECT_FALSE(exists("XFER.DAT.$$$"));
  EXPECT_FALSE(exists("IO.NDX"));
  // Flags set, the erased card still erased, the card after the range untouched.
  EXPECT_EQ(record(1).export_flag, 1);
  EXPECT_EQ(record(2).export_flag, 1);
  EXPECT_TRUE(record(2).erased);
  EXPECT_EQ(record(4).export_flag, 0);

  // Again: the warning names the three; N leaves the file as it was.
  write_file("XFER.DAT", "kept");
  EXPECT_EQ(run_export(kDiskExport, "12/01/99", "01/31/26", {'N'}), 0);
  EXPECT_TRUE(ever_shown("WARNING: 3 TIMECARDS WERE FOUND THAT HAVE ALREADY BEEN EXPORTED!"));
  EXPECT_EQ(file_bytes("XFER.DAT"), "kept");

  keys({kKeyEnter});
  EXPECT_EQ(run_export(kDiskExport, "01/01/90", "01/31/90", {}), 0);
  EXPECT_TRUE(ever_shown("NO TIMECARDS FOUND BETWEEN GIVEN DATES"));
}

// A card whose date is not eight digits (a damaged or foreign record)
// takes the place its key gives among the others, wherever it is in the
// table: its date trimmed and zero-filled to the left, as an index key.
TEST_F(TransferTest, ACardWithAnOddDateTakesThePlaceOfItsKey) {
  struct Card {
    int employee;
    const char* date;
    int minutes;
  };
  const Card usual[] = {{8, "20260105", 11}, {7, "20260301", 22}, {7, "19991231", 44}};
  const Card odd = {7, "2026010 ", 33};  // key 00702026010: before every card of 7
  for (int at = 0; at <= 3; ++at) {
    SCOPED_TRACE(testing::Message() << "odd card at " << at);
    use_folder("odd" + std::to_string(at));
    for (int i = 0, u = 0; i < 4; ++i) {
      const Card& c = i == at ? odd : usual[u++];
      ASSERT_GT(add_noted(c.employee, c.date, c.minutes), 0);
    }
    ASSERT_EQ(tc_commit_save(), DbStatus::Ok);
    ASSERT_EQ(run_export(kDiskExport, "", "", {'x'}), 4);
    const std::string bytes = file_bytes("XFER.DAT");
    std::vector<std::string> cards;
    for (std::size_t from = 0, end; (end = bytes.find("\r\n", from)) != std::string::npos; from = end + 2)
      if (end - from == 20 && bytes[from] != 'D' && bytes[from] != 'I') cards.push_back(bytes.substr(from, 20));
    EXPECT_EQ(cards, std::vector<std::string>({"26010 0010020010033 ", "9912310030010030044 ", "2603010020010020022 ",
                                               "2601050030020030011 "}));
  }
}

// However few notes the export may hold ahead of the cards, it writes the
// same file: the notes left out are read ahead again or one by one. The
// cards' key order is not their record order nor their notes' order, and
// one card names a note the notes file does not hold.
TEST_F(TransferTest, AnExportWritesTheSameNotesWhateverItReadsAhead) {
  for (int i = 0; i < 40; ++i) {
    std::vector<std::string> note;
    for (int line = 0; line <= i % 8; ++line)
      note.push_back("card " + std::to_string(i) + " line " + std::to_string(line));
    const std::string date = "2026" + std::string(i % 3 == 0 ? "03" : "01") + std::to_string(10 + (37 * i) % 19);
    ASSERT_GT(add_noted(7 + i % 2, date, 10 + i, i % 5 == 4 ? std::vector<std::string>{} : note), 0);
  }
  ASSERT_GT(add_card(8, "20260201", 1, 1, 1, 99, "     99999"), 0);
  ASSERT_EQ(tc_commit_save(), DbStatus::Ok);
  std::string first;
  for (const std::size_t budget : {kNotesAheadBudget, std::size_t{1}, std::size_t{100}, std::size_t{700}}) {
    SCOPED_TRACE(budget);
    g_utilities.notes_ahead_budget = budget;
    term.pages.clear();
    ASSERT_EQ(run_export(kDiskExport, "", "", {'Y', 'x'}), 41);
    EXPECT_TRUE(ever_shown("CANNOT READ TIMECARD NOTE"));
    // The file past its header, which says when it was written.
    std::string bytes = file_bytes("XFER.DAT");
    for (int line = 0; line < 3; ++line) bytes.erase(0, bytes.find("\r\n") + 2);
    if (first.empty()) {
      first = bytes;
      EXPECT_NE(first.find("N8\r\ncard 7 line 0\r\n"), std::string::npos);
    }
    EXPECT_EQ(bytes, first);
  }
}

// Whatever the target was, the export leaves it a file of the export's
// bytes alone, mode 0644: an old, longer file of another mode is cut to
// them, and a link the user named is followed to its file, as a shell
// redirection would, and stays a link.
TEST_F(TransferTest, AnExportReplacesTheWholeTargetWithItsBytesAndMode) {
  fixture_cards();
  struct Case {
    const char* what;
    bool old_file;
    bool link;
  };
  const Case cases[] = {
      {"a new file", false, false}, {"an old file", true, false}, {"a link to an old file", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(path("XFER.DAT"));
    std::filesystem::remove(path("MINE.DAT"));
    const std::string file = c.link ? "MINE.DAT" : "XFER.DAT";
    if (c.old_file) {
      write_file(file, std::string(5000, 'o'));
      std::filesystem::permissions(path(file),
                                   std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    if (c.link) std::filesystem::create_symlink("MINE.DAT", path("XFER.DAT"));
    // After the first case the cards are exported already: the warning is answered.
    EXPECT_EQ(run_export(kDiskExport, "12/01/99", "01/31/26", {'Y', 'x'}), 3);
    EXPECT_EQ(file_bytes(file), fixture_export());
    EXPECT_EQ(std::filesystem::status(path(file)).permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0644));
    EXPECT_EQ(std::filesystem::is_symlink(path("XFER.DAT")), c.link);
    EXPECT_EQ(record(1).export_flag, 1);
    term.keys.clear();
  }
}

// Export and archive take the people a report shows, from employee 1 on:
// a card of employee 000 stays where it is, unmarked.
TEST_F(TransferTest, ACardOfEmployeeZeroIsNeitherExportedNorArchived) {
  fixture_cards();
  const std::int32_t nobody = add_noted(0, "20260105", 20);
  ASSERT_GT(nobody, 0);
  ASSERT_EQ(tc_commit_save(), DbStatus::Ok);
  EXPECT_EQ(run_export(kDiskExport, "", "", {'x'}), 4);
  EXPECT_EQ(file_bytes("XFER.DAT").find("ID 0="), std::string::npos);
  EXPECT_EQ(record(nobody).export_flag, 0);
  EXPECT_EQ(run_export(kDiskArchive, "", "", {'x'}), 4);
  EXPECT_EQ(file_bytes("HOURDESK.ARK").find("ID 0="), std::string::npos);
  ASSERT_EQ(tc_record_count(g_tcdb.tc_table), 1);
  EXPECT_EQ(record(1).employee, 0);
  EXPECT_FALSE(record(1).erased);
}

TEST_F(TransferTest, ImportIntoAnotherFolderCarriesEveryCardFlagAndNoteAndWarnsTheSecondTime) {
  fixture_cards();
  const std::vector<std::string> source = all_cards(false);
  ASSERT_EQ(run_export(kDiskExport, "", "", {'x'}), 4);
  EXPECT_NE(file_bytes("XFER.DAT").find("FROM [1st card] THRU [last card]"), std::string::npos);

  use_folder("b");
  EXPECT_EQ(run_import(kDiskImport, path("XFER.DAT"), {'x'}), 4);
  // Same cards in IO order (employee, then date); flags start at 0.
  std::vector<std::string> want = {source[2], source[1], source[3], source[0]};
  std::vector<std::string> got = all_cards(false);
  EXPECT_EQ(travelling(got), travelling(want));
  for (std::int32_t r = 1; r <= 4; ++r) EXPECT_EQ(record(r).export_flag, 0);
  EXPECT_EQ(index_pairs(kIndexDate).size(), 4u);
  // The file carries the stamp now.
  const std::string stamped = file_bytes("XFER.DAT");
  EXPECT_NE(stamped.find("IMPORTED ON 12/20/26 AT 09:30:00  BY Ann Smith   "), std::string::npos);

  // A second import warns; N adds nothing.
  EXPECT_EQ(run_import(kDiskImport, path("XFER.DAT"), {'x', 'N'}), 0);
  EXPECT_TRUE(ever_shown("WARNING: THIS FILE HAS ALREADY BEEN IMPORTED AT LEAST ONCE!"));
  EXPECT_EQ(tc_record_count(g_tcdb.tc_table), 4);
  // Y adds them again, now into a database that has cards (keys one by one).
  EXPECT_EQ(run_import(kDiskImport, path("XFER.DAT"), {'x', 'Y'}), 4);
  EXPECT_EQ(index_pairs(kIndexTask).size(), 8u);
}

TEST_F(TransferTest, ArchiveThenUnarchiveASubRangeKeepsTheRestAndEveryHeader) {
  fixture_cards();
  ASSERT_EQ(run_export(kDiskExport, "12/01/99", "01/31/26", {'x'}), 3);
  // Never-exported card 4 too: the warning counts it.
  EXPECT_EQ(run_export(kDiskArchive, "", "", {'Y', 'x'}), 4);
  EXPECT_TRUE(ever_shown("WARNING: 1 TIMECARDS WERE FOUND THAT HAVE NOT YET BEEN EXPORTED!"));
  EXPECT_EQ(tc_record_count(g_tcdb.tc_table), 0);  // erased by the archive, removed by the pack
  const std::string archived = file_bytes("HOURDESK.ARK");
  ASSERT_EQ(archived.rfind("DISK: ARCHIVED 4 TIMECARDS FROM [1st card] THRU [last card] BY Ann Smith", 0), 0u);

  EXPECT_EQ(run_import(kDiskUnarchive, path("HOURDESK.ARK"), {'x'}, "01/01/26", "01/31/26"), 1);
  EXPECT_EQ(all_cards(), std::vector<std::string>{"1 20260105 8 1 2 1 75 0 - for Bob"});
  EXPECT_TRUE(on_page("3 RECORDS REMAINING"));
  std::string kept = archived;
  const std::string bob = "ID 8=Bob Jones\r\nN1\r\nfor Bob\r\n2601050010020010075 \r\n";
  kept.replace(kept.find(bob), bob.size(), "ID 8=Bob Jones\r\n");
  kept += "DISK: UNARCHIVED 1 TIMECARDS FROM 01/01/26 THRU 01/31/26 BY Ann Smith   \r\n";
  kept += "UNARCHIVED ON 12/20/26 AT " + g_today.clock_12h + "\r\n" + std::string(78, ' ') + "\r\n";
  EXPECT_EQ(file_bytes("HOURDESK.ARK"), kept);
  EXPECT_FALSE(exists("_TEMP_.ARK"));
}

TEST_F(TransferTest, HostileTransferFilesAreRefusedOrReadWithoutDamage) {
  const std::string id = "ID 7=Ann Smith\r\n";
  const std::string card = "2601050010010010030 \r\n";
  std::string nine = "N9\r\n";
  for (int i = 0; i < 9; ++i) nine += std::string(100, static_cast<char>('a' + i)) + "\r\n";
  struct Case {
    const char* name;
    std::string bytes;
    long added;
  } cases[] = {
      {"binary", std::string("\0\xff\x1a garbage\r\n\x80\x81", 15), 0},
      {"card before any ID", card + id, 0},
      {"long line, then a card", std::string(200000, 'A') + "\n" + id + card, 1},
      {"nine note lines of 100", id + nine + card, 1},
      {"note block at the end", id + card + "N3\r\nx\r\n", 1},
      {"note block before an ID", id + "N2\r\na\r\nb\r\n" + id + card, 1},
      {"bad date and short line", id + "9913320010010010030 \r\n26010500\r\n", 0},
      {"unknown person", "ID 55=Nobody\r\n" + card, 0},
      {"header cut short", "DISK: X", 0},
      {"LF only, no final newline", "ID 7=Ann Smith\n2601050010010010030*", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    use_folder(std::string("h") + std::to_string(&c - cases));
    write_file("IN.DAT", c.bytes);
    term.keys.clear();
    EXPECT_EQ(run_import(kDiskImport, path("IN.DAT"), {'x', 'Y', 'Y'}), c.added);
    EXPECT_EQ(tc_record_count(g_tcdb.tc_table), c.added);
    EXPECT_EQ(static_cast<long>(index_pairs(kIndexDate).size()), c.added);
    for (std::int32_t r = 1; r <= tc_record_count(g_tcdb.tc_table); ++r) {
      Timecard t = record(r);
      EXPECT_EQ(t.employee, 7);
      EXPECT_EQ(t.date, "20260105");
      std::string note = note_of(t);
      int lines = note.empty() ? 0 : 1 + static_cast<int>(std::count(note.begin(), note.end(), '|'));
      EXPECT_LE(lines, 8);
      EXPECT_LE(note.size(), 8u * 55u);
    }
  }
  EXPECT_EQ(note_of(record(1)), "");  // the last case

  // The count of skipped lines, in the singular for one.
  for (auto [bad, said] : {std::pair{1, "1 LINE WAS NOT A TIMECARD AND WAS SKIPPED"},
                           std::pair{2, "2 LINES WERE NOT TIMECARDS AND WERE SKIPPED"}}) {
    use_folder("skip" + std::to_string(bad));
    std::string bytes = id;
    for (int i = 0; i < bad; ++i) bytes += "9913320010010010030 \r\n";
    write_file("IN.DAT", bytes + card);
    term.keys.clear();
    EXPECT_EQ(run_import(kDiskImport, path("IN.DAT"), {'x', 'Y', 'Y'}), 1);
    EXPECT_TRUE(ever_shown(said)) << said;
  }
}

// The file named for an import or an unarchive is read only when it is a
// regular file: a FIFO, a folder or a link to a device gets the message
// of an input file that cannot be opened, adds nothing and never waits; a
// link to a regular file is read through.
TEST_F(TransferTest, ImportAndUnarchiveReadOnlyARegularFile) {
  write_file("REAL.DAT", "ID 7=Ann Smith\r\n2601050010010010030 \r\n");
  struct Case {
    const char* kind;  // fifo, folder, device (a link to /dev/zero) or link (to REAL.DAT)
    long added;        // by an import; an unarchive of a link fails at its rewrite, see below
  } cases[] = {{"fifo", 0}, {"folder", 0}, {"device", 0}, {"link", 1}};
  for (int kind : {kDiskImport, kDiskUnarchive}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.kind) + (kind == kDiskImport ? " imported" : " unarchived"));
      use_folder(std::string("r") + std::to_string(kind) + c.kind);
      const std::string name = path("NAMED.DAT");
      std::filesystem::remove_all(name);
      const std::string what = c.kind;
      if (what == "fifo") {
        ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
      } else if (what == "folder") {
        ASSERT_TRUE(std::filesystem::create_directory(name));
      } else {
        std::filesystem::create_symlink(what == "device" ? "/dev/zero" : path("REAL.DAT"), name);
      }
      term.pages.clear();
      term.keys.clear();
      long added = -1;
      {
        FifoWatchdog watchdog(name, std::chrono::seconds(20));
        added = run_import(kind, name, {'x', 'x', 'x'});
        EXPECT_FALSE(watchdog.hung());
      }
      if (what == "link" && kind == kDiskUnarchive) {
        // The archive is one of the program's files: its rewrite does not
        // go through a link, so nothing is added and nothing changes.
        EXPECT_EQ(added, 0);
        EXPECT_TRUE(ever_shown("UNABLE TO REWRITE ARCHIVE FILE"));
      } else {
        EXPECT_EQ(added, c.added);
        EXPECT_EQ(ever_shown("UNABLE TO OPEN INPUT FILE"), c.added == 0);
      }
      EXPECT_EQ(tc_record_count(g_tcdb.tc_table), added);
      std::filesystem::remove_all(name);
    }
  }
  EXPECT_EQ(file_bytes("REAL.DAT"), "ID 7=Ann Smith\r\n2601050010010010030 \r\n");
}

// An archive is appended only to a regular file: under a FIFO, a folder,
// a link to a device or a device typed as the name (/dev/null would take
// the block and lose it) the archive fails, no card is erased and nothing
// waits.
TEST_F(TransferTest, AnArchiveIsAppendedOnlyToARegularFile) {
  fixture_cards();
  const std::vector<std::string> before = all_cards();
  for (const std::string kind : {"fifo", "folder", "device", "/dev/null"}) {
    SCOPED_TRACE(kind);
    const bool device_named = kind[0] == '/';
    const std::string name = device_named ? kind : path("NAMED.ARK");
    if (kind == "fifo") {
      ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
    } else if (kind == "folder") {
      ASSERT_TRUE(std::filesystem::create_directory(name));
    } else if (kind == "device") {
      std::filesystem::create_symlink("/dev/zero", name);
    }
    TransferRequest r = request(kDiskArchive, "", "");
    r.file = name;
    select_person_by_id(7);
    term.pages.clear();
    keys({'Y', 'x', kKeyEnter, kKeyEnter, kKeyEnter, kKeyEnter});
    {
      FifoWatchdog watchdog(name, std::chrono::seconds(20));
      EXPECT_EQ(export_or_archive(r), 4);
      EXPECT_FALSE(watchdog.hung());
    }
    EXPECT_FALSE(r.archive_done);
    // Refused when the file is opened, or when the commit writes the block.
    EXPECT_TRUE(ever_shown("UNABLE TO CREATE OUTPUT FILE") || ever_shown("UNABLE TO WRITE ARCHIVE FILE"));
    EXPECT_EQ(all_cards(), before);
    term.keys.clear();
    if (!device_named) std::filesystem::remove_all(name);
  }
}

TEST(TransferFileTest, CardLinesNeedNineteenDigitsAndARealDate) {
  struct Case {
    const char* line;
    bool ok;
    const char* date;
    bool erased;
  } cases[] = {
      {"9912310010020030090 ", true, "19991231", false}, {"0002290010020030090*", true, "20000229", true},
      {"2601050010020030090", true, "20260105", false},  {"2601050010020030090x", true, "20260105", false},
      {"990229001002003009 ", false, "", false},         {"9902290010020030090 ", false, "", false},
      {"26a1050010020030090 ", false, "", false},        {"", false, "", false},
      {"8001010010020030090 ", true, "19800101", false}, {"7912310010020030090 ", true, "20791231", false},
  };
  for (const Case& c : cases) {
    TransferCard card;
    EXPECT_EQ(parse_card_line(c.line, card), c.ok) << c.line;
    if (!c.ok) continue;
    EXPECT_EQ(card.date, c.date);
    EXPECT_EQ(card.erased, c.erased);
    EXPECT_EQ(card.minutes, 90);
    EXPECT_EQ(card.task, 3);
  }
}

// A card line is read as the text before its line end, whatever the end:
// CR LF as an export writes it, LF alone, CRs doubled, a line end or CR
// inside the card's own twenty characters, a longer line. The usual line
// and the odd ones give the same items, and the line after each is read
// from where it starts.
TEST(TransferFileTest, CardLinesEndWhereTheirLineEnds) {
  struct Case {
    const char* line;
    const char* text;  // lines[0] of the card read
    bool erased;
  } cases[] = {
      {"2601050010020030090 \r\n", "2601050010020030090 ", false},
      {"2601050010020030090*\r\n", "2601050010020030090*", true},
      {"2601050010020030090\r\r\n", "2601050010020030090", false},
      {"2601050010020030090 \r\r\n", "2601050010020030090 ", false},
      {"2601050010020030090 \n", "2601050010020030090 ", false},
      {"2601050010020030090\n\r\n", "2601050010020030090", false},
      {"2601050010020030090*x\r\n", "2601050010020030090*x", true},
      {"2601050010020030090 \r\nN", "2601050010020030090 ", false},
      {"2601050010020030090 \r", "2601050010020030090 ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string bytes = std::string("ID 7=A\r\n") + c.line + "\r\n2601060010020030090 \r\n";
    TransferReader reader(bytes);
    TransferItem item;
    ASSERT_TRUE(reader.next(item));
    EXPECT_EQ(item.kind, TransferItem::kId);
    ASSERT_TRUE(reader.next(item));
    ASSERT_EQ(item.kind, TransferItem::kCard);
    EXPECT_EQ(item.lines[0], c.text);
    EXPECT_EQ(item.card.date, "20260105");
    EXPECT_EQ(item.card.erased, c.erased);
    EXPECT_EQ(item.card.minutes, 90);
    // A note count right after the card ("N", then the CR LF) opens a
    // block of no lines that the next card takes.
    ASSERT_TRUE(reader.next(item));
    ASSERT_EQ(item.kind, TransferItem::kCard);
    EXPECT_EQ(item.lines[0], "2601060010020030090 ");
    EXPECT_EQ(item.card.date, "20260106");
    EXPECT_FALSE(reader.next(item));
    EXPECT_EQ(reader.bad_lines(), 0);
  }
}

// A card line is the short date, the codes and minutes kept to their
// widths and the erased mark; lines are appended after what is there.
TEST(TransferFileTest, CardLinesOfUsualAndOddCards) {
  struct Case {
    const char* date;
    int client, project, task, minutes;
    bool erased;
    const char* line;
  } cases[] = {
      {"20261219", 1, 2, 3, 90, false, "2612190010020030090 \r\n"},
      {"19991231", 999, 0, 12, 9999, true, "9912319990000129999*\r\n"},
      {"20261219", 1234, 2, 3, 12345, false, "2612192340020032345 \r\n"},  // cut to their widths
      {"2026", 1, 2, 3, 90, false, "0000000010020030090 \r\n"},            // no date to shorten
      {"20261219", -5, 2, 3, 90, false, "261219-050020030090 \r\n"},       // a negative code as printf has it
  };
  std::string out = "before";
  std::string expected = "before";
  for (const Case& c : cases) {
    Timecard card;
    card.date = c.date;
    card.client = c.client;
    card.project = c.project;
    card.task = c.task;
    card.minutes = c.minutes;
    card.erased = c.erased;
    append_transfer_card_line(out, card);
    expected += c.line;
  }
  EXPECT_EQ(out, expected);
}

// The line an export makes from a record's text is the one the card read
// from that record gives, for usual records and damaged ones alike:
// blanks, NULs, signs and letters anywhere in the fields.
TEST(TransferFileTest, CardLineOfARecordIsTheLineOfItsCard) {
  std::mt19937 random(20);
  const char alphabet[] = "0123456789012345678901234567890123456789 \0-+A\xFF";
  for (int n = 0; n < 20000; ++n) {
    char text[kTcRecordText];
    // Mostly digits, so that records one field away from usual come often.
    const bool usual = n % 2 == 0;
    for (char& c : text)
      c = usual ? static_cast<char>('0' + random() % 10) : alphabet[random() % (sizeof alphabet - 1)];
    if (usual && n % 4 == 0) text[random() % kTcRecordText] = alphabet[random() % (sizeof alphabet - 1)];
    const bool erased = random() % 2 == 0;
    Timecard card;
    tc_parse_record(std::string_view(text, kTcRecordText), 1, erased, card);
    std::string expected;
    append_transfer_card_line(expected, card);
    char line[kTransferCardLine];
    transfer_card_line_of_record(text, erased, line);
    ASSERT_EQ(std::string(line, sizeof line), expected) << testing::PrintToString(std::string(text, sizeof text));
  }
}

}  // namespace

namespace {

// An export or archive whose file cannot be written changes no card: no
// export flag set, nothing erased, no pack after the archive.
TEST_F(TransferTest, UnwritableTargetChangesNoCard) {
  fixture_cards();
  const std::vector<std::string> before = all_cards();
  for (int kind : {kDiskExport, kDiskArchive}) {
    SCOPED_TRACE(kind);
    TransferRequest r = request(kind, "", "");
    r.file = path("no/such/folder/OUT.DAT");
    select_person_by_id(7);
    keys({'Y', 'x', kKeyEnter});
    EXPECT_EQ(export_or_archive(r), 4);
    EXPECT_FALSE(r.archive_done);
    EXPECT_TRUE(ever_shown("UNABLE TO CREATE OUTPUT FILE"));
    EXPECT_EQ(all_cards(), before);
    term.keys.clear();
  }
}

// A transfer block is never written over one of the program's own files
// (an export over the table would lose every card); an archive goes to the
// configured archive file only.
TEST_F(TransferTest, AnExportOrArchiveOverAProgramFileIsRefused) {
  fixture_cards();
  const std::vector<std::string> before = all_cards();
  const std::string table = file_bytes("HOURDESK.DAT"), notes = file_bytes("HOURDESK.NTS");
  struct Case {
    int kind;
    const char* target;
  } cases[] = {{kDiskExport, "HOURDESK.DAT"}, {kDiskExport, "HD_DATE.NDX"}, {kDiskArchive, "HOURDESK.NTS"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    term.pages.clear();
    TransferRequest r = request(c.kind, "", "");
    r.file = path(c.target);
    select_person_by_id(7);
    keys({'Y', 'x', kKeyEnter});
    static_cast<void>(export_or_archive(r));
    EXPECT_FALSE(r.archive_done);
    EXPECT_TRUE(ever_shown("CANNOT WRITE A TRANSFER FILE OVER A HOURDESK FILE"));
    term.keys.clear();
    ASSERT_EQ(tc_close_database(), DbStatus::Ok);
    EXPECT_EQ(file_bytes("HOURDESK.DAT"), table);
    EXPECT_EQ(file_bytes("HOURDESK.NTS"), notes);
    ASSERT_TRUE(tc_open_database());
    EXPECT_EQ(all_cards(), before);
  }
  // The configured archive takes the block.
  EXPECT_EQ(run_export(kDiskArchive, "", "", {'Y', 'x'}), 4);
  EXPECT_NE(file_bytes("HOURDESK.ARK").find("ARCHIVED"), std::string::npos);
}

}  // namespace

namespace {

// The import stamp grows with the importing person's name (49 bytes up to
// a name of 12, 63 with one of 26): it replaces the start of the third
// header line only when that line holds all of it, so the line end and the
// next line always stay.
// The late failures of export and archive, each said and no card
// changed: the flag rewrite of an export (the table refuses writes once
// the transfer file is complete) and the archive block's write, which is
// one commit with the erasing of its cards (it fails at that commit).
TEST_F(TransferTest, AFailedFlagRewriteOrArchiveWriteChangesNoCard) {
  fixture_cards();
  const std::vector<std::string> before = all_cards();
  write_file("HOURDESK.ARK", "DISK: ARCHIVED EARLIER\r\n");
  struct Case {
    int kind;
    const char* only;
    const char* message;
  } cases[] = {{kDiskExport, "HOURDESK.DAT", "IOFLAG UPDATE FAILED"},
               {kDiskArchive, "HOURDESK.ARK", "UNABLE TO WRITE ARCHIVE FILE"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    term.pages.clear();
    ASSERT_EQ(tc_close_database(), DbStatus::Ok);
    FailingFiles files;
    files.only = c.only;
    files.fail_writes = true;
    g_engine.files = &files;
    ASSERT_TRUE(tc_open_database());
    TransferRequest r = request(c.kind, "", "");
    if (c.kind == kDiskArchive) r.file = path("HOURDESK.ARK");
    select_person_by_id(7);
    keys({'Y', 'x', kKeyEnter, kKeyEnter});
    static_cast<void>(export_or_archive(r));
    EXPECT_FALSE(r.archive_done);
    ASSERT_EQ(tc_close_database(), DbStatus::Ok);
    g_engine.files = nullptr;
    EXPECT_TRUE(ever_shown(c.message));
    ASSERT_TRUE(tc_open_database());
    EXPECT_EQ(all_cards(), before);
    EXPECT_EQ(file_bytes("HOURDESK.ARK"), "DISK: ARCHIVED EARLIER\r\n");
    term.keys.clear();
  }
}

// A table read failing at any point of an export: the scan, the cards
// read back for the transfer file, the flag rewrite. Whenever the export
// says a record could not be read, no card changed and no transfer file
// was written.
TEST_F(TransferTest, AnExportWhoseTableReadFailsChangesNoCard) {
  fixture_cards();
  const std::vector<std::string> before = all_cards();
  ASSERT_EQ(tc_close_database(), DbStatus::Ok);
  const char* const db_files[] = {"HOURDESK.DAT", "HOURDESK.NTS", "HD_DATE.NDX",
                                  "HD_CUST.NDX",  "HD_PROJ.NDX",  "HD_TASK.NDX"};
  std::vector<std::string> start;
  for (const char* f : db_files) start.push_back(file_bytes(f));
  int said = 0;
  bool whole = false;
  for (int n = 1; n < 100 && !whole; ++n) {
    SCOPED_TRACE(testing::Message() << "read " << n << " after the open");
    for (std::size_t i = 0; i < start.size(); ++i) write_file(db_files[i], start[i]);
    std::filesystem::remove(path("XFER.DAT"));
    term.pages.clear();
    FailingFiles files;
    files.only = "HOURDESK.DAT";
    g_engine.files = &files;
    ASSERT_TRUE(tc_open_database());
    files.fail_read = files.reads + n;
    TransferRequest r = request(kDiskExport, "", "");
    select_person_by_id(7);
    keys({'x', kKeyEnter, kKeyEnter, kKeyEnter});
    static_cast<void>(export_or_archive(r));
    whole = files.reads < files.fail_read;  // the export ran with every read done
    ASSERT_EQ(tc_close_database(), DbStatus::Ok);
    g_engine.files = nullptr;
    term.keys.clear();
    ASSERT_TRUE(tc_open_database());
    if (ever_shown("IOFLAG GETREC FAILED")) {
      ++said;
      EXPECT_EQ(all_cards(), before);
      EXPECT_FALSE(exists("XFER.DAT"));
    }
    ASSERT_EQ(tc_close_database(), DbStatus::Ok);
  }
  EXPECT_TRUE(whole);
  // The scan, the read back for the file and the flag rewrite each said it.
  EXPECT_GE(said, 3);
  ASSERT_TRUE(tc_open_database());
}

// An unarchive whose archive cannot be rewritten says so and changes
// nothing: the archive keeps every card, the table gets none, no
// temporary is left.
TEST_F(TransferTest, AnUnarchiveThatCannotRewriteTheArchiveChangesNothing) {
  fixture_cards();
  ASSERT_EQ(run_export(kDiskArchive, "", "", {'Y', 'x'}), 4);
  const std::string archived = file_bytes("HOURDESK.ARK");
  ASSERT_EQ(tc_close_database(), DbStatus::Ok);
  FailingFiles files;
  files.only = "HOURDESK.ARK";
  files.fail_writes = true;
  g_engine.files = &files;
  ASSERT_TRUE(tc_open_database());
  term.pages.clear();
  static_cast<void>(run_import(kDiskUnarchive, path("HOURDESK.ARK"), {'x', 'x', 'x'}, "01/01/26", "01/31/26"));
  ASSERT_EQ(tc_close_database(), DbStatus::Ok);
  g_engine.files = nullptr;
  // The rewrite is one commit with the cards it adds, so its failure is
  // met (and said) at that commit.
  EXPECT_TRUE(ever_shown("UNABLE TO REWRITE ARCHIVE FILE"));
  EXPECT_EQ(file_bytes("HOURDESK.ARK"), archived);
  EXPECT_FALSE(exists("_TEMP_.ARK"));
  ASSERT_TRUE(tc_open_database());
  EXPECT_EQ(tc_count_timecards(), 0);
}

// A file of several blocks (two exports one after the other): the third
// header line of every block is looked at for an earlier import, the
// stamp goes on the first block's only, and every block's cards come in.
TEST_F(TransferTest, AnImportOfSeveralBlocksChecksEachAndStampsTheFirst) {
  auto block = [](const std::string& third, const std::string& card) {
    return "DISK: EXPORTED 1 TIMECARDS FROM [1st card] THRU [last card] BY Ann Smith   \r\n"
           "EXPORTED ON 12/20/26 AT  9:30a\r\n" +
           third + "\r\nID 7=Ann Smith\r\n" + card + "\r\n";
  };
  const std::string blank(78, ' ');
  std::string earlier = "IMPORTED ON 12/01/26 AT 08:00:00  BY Bob Jones   ";
  earlier.resize(78, ' ');
  const std::string stamp = "IMPORTED ON 12/20/26 AT 09:30:00  BY Ann Smith   ";
  struct Case {
    const char* what;
    std::string second_third;  // the second block's third line
    bool warned;
  } cases[] = {{"neither imported", blank, false}, {"the second imported before", earlier, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    use_folder(c.warned ? "again" : "fresh");
    const std::string second = block(c.second_third, "2601060010010010045 ");
    write_file("IN.DAT", block(blank, "2601050010010010030 ") + second);
    term.pages.clear();
    EXPECT_EQ(run_import(kDiskImport, path("IN.DAT"),
                         c.warned ? std::initializer_list<int>{'x', 'Y'} : std::initializer_list<int>{'x'}),
              2);
    EXPECT_EQ(ever_shown("WARNING: THIS FILE HAS ALREADY BEEN IMPORTED AT LEAST ONCE!"), c.warned);
    std::string first = block(blank, "2601050010010010030 ");
    first.replace(first.find(blank), stamp.size(), stamp);
    EXPECT_EQ(file_bytes("IN.DAT"), first + second);
    EXPECT_EQ(tc_record_count(g_tcdb.tc_table), 2);
    term.keys.clear();
  }
}

TEST_F(TransferTest, ImportStampIsWrittenOnlyOverAThirdLineThatHoldsIt) {
  const std::string shortname = "Ann Smith";
  const std::string longname = "Bartholomew Q Longname-Sr.";  // 26 characters: a stamp of 63
  struct Case {
    const std::string& name;
    std::size_t third_line;
    bool stamped;
  } cases[] = {
      {shortname, 49, true}, {shortname, 48, false}, {longname, 62, false},
      {longname, 63, true},  {longname, 78, true},   {longname, 49, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " over " + std::to_string(c.third_line));
    const std::string head =
        "DISK: EXPORTED 1 TIMECARDS FROM [1st card] THRU [last card] BY Ann Smith   \r\n"
        "EXPORTED ON 12/20/26 AT  9:30a\r\n";
    const std::string rest = "\r\nID 7=Ann Smith\r\n2601050010010010030 \r\n";
    const std::string before = head + std::string(c.third_line, ' ') + rest;
    write_file("IN.DAT", before);
    TransferRequest r = request(kDiskImport, "", "");
    r.file = path("IN.DAT");
    select_person_by_id(7);
    g_person.name = c.name;
    keys({'x'});
    EXPECT_EQ(read_transfer_file(r), 1);
    std::string want = before;
    if (c.stamped) {
      char name[32];
      std::snprintf(name, sizeof name, "%-12s", c.name.c_str());
      const std::string stamp = "IMPORTED ON 12/20/26 AT 09:30:00  BY " + std::string(name);
      want.replace(head.size(), stamp.size(), stamp);
    }
    EXPECT_EQ(file_bytes("IN.DAT"), want);
    term.keys.clear();
  }
}

}  // namespace
