/*
 * Checks the table engine from both ends: through its handle calls, and through the raw bytes they
 * leave on disk. Most tests create a timecard table in the fixture's directory, append numbered
 * records, then close, reopen or patch the file and compare. The layout they rely on is a 290-byte
 * header, 36-byte records (a flag byte and 35 of text) and a final 0x1A. Appends wait in a
 * 14-record buffer, so a test closes the handle or fills the buffer before it expects records in
 * the file. Failures are told apart by the code in g_engine.db_error.
 */
#include "db/dbf.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "db/db_testing.h"
#include "db/engine.h"
#include "platform/le_bytes.h"

namespace {

class DbfTest : public DbTest {
 protected:
  // A timecard record text (35 bytes) numbered n.
  static std::string card(int n) {
    // Each number is reduced to fit its printed width, so the text has the same length for every n
    // used here: 8 + 4 * 3 + 4 + 1 + 10 = 35. The last four-digit number keeps records distinct up
    // to n = 9999.
    char buf[64];
    std::snprintf(buf, sizeof buf, "2026%04d%03d%03d%03d%03d%04d0          ", n % 1231, n % 999, n % 200, n % 100,
                  n % 100, n % 10000);
    return std::string(buf, 35);
  }
  // Uses EXPECT because the ASSERT macros return void and cannot stand in a function with a
  // result. A failed open gives back nullptr, which some callers check. An existing table of that
  // name is replaced by an empty one.
  DbfHandle* create_open(const std::string& name) {
    EXPECT_EQ(dbf_create(path(name), 8, timecard_fields()), DbStatus::Ok);
    DbfHandle* h = nullptr;
    EXPECT_EQ(dbf_open(path(name), &h), DbStatus::Ok);
    return h;
  }
  // Takes the first 35 bytes whatever follows them. The flag starts at -1, so a read that failed
  // to set it cannot pass for 0 or 1.
  std::string read_text(DbfHandle* h, std::int32_t recno, int* deleted = nullptr) {
    char out[64];
    int del = -1;
    EXPECT_EQ(dbf_read(h, recno, out, &del), DbStatus::Ok) << recno;
    if (deleted) *deleted = del;
    return std::string(out, 35);
  }
};

TEST_F(DbfTest, NewTimecardTableHasTheDbaseHeaderByteForByte) {
  ASSERT_EQ(dbf_create(path("T.DBF"), 8, timecard_fields()), DbStatus::Ok);
  Bytes b = read_bytes(path("T.DBF"));
  // 32 bytes of header, 8 descriptors of 32, the two bytes 0x0D 0x00 and the end mark: 32 + 256 +
  // 2 + 1 = 291.
  ASSERT_EQ(b.size(), 291u);
  // 0x83 marks a table with a memo field, here NOTES. A table without one gets 0x03, as the next
  // test checks.
  EXPECT_EQ(b[0], 0x83);
  EXPECT_EQ(b[1], 126);  // 2026 - 1900
  EXPECT_EQ(b[2], 3);
  EXPECT_EQ(b[3], 5);
  EXPECT_EQ(get_u32(b.data() + 4), 0u);
  EXPECT_EQ(get_u16(b.data() + 8), 290);
  // One flag byte before the 35 bytes of fields.
  EXPECT_EQ(get_u16(b.data() + 10), 36);
  for (int i = 12; i < 32; ++i) EXPECT_EQ(b[i], 0) << i;
  const char* names[] = {"WORKDATE", "EMPNUM", "CUSTCODE", "PROJCODE", "TASKCODE", "WORKTIME", "IOFLAG", "NOTES"};
  const char types[] = "DNNNNNNM";
  const int widths[] = {8, 3, 3, 3, 3, 4, 1, 10};
  for (int f = 0; f < 8; ++f) {
    // Descriptor f starts at 32 + 32 * f, so EMPNUM (f = 1) is at 64. Within it the name takes 11
    // bytes padded with NULs, the type is at 11, the width at 16 and the decimals at 17.
    const std::size_t d = 32 + 32 * f;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[d])), names[f]);
    for (std::size_t i = d + std::strlen(names[f]); i < d + 11; ++i) EXPECT_EQ(b[i], 0);
    EXPECT_EQ(b[d + 11], types[f]);
    EXPECT_EQ(b[d + 16], widths[f]);
    EXPECT_EQ(b[d + 17], 0);
    for (std::size_t i : {d + 12, d + 13, d + 14, d + 15}) EXPECT_EQ(b[i], 0);
    for (std::size_t i = d + 18; i < d + 32; ++i) EXPECT_EQ(b[i], 0);
  }
  EXPECT_EQ(b[288], 0x0D);
  EXPECT_EQ(b[289], 0x00);
  EXPECT_EQ(b[290], 0x1A);
}

TEST_F(DbfTest, CreateFixesWidthsAcceptsLowerCaseAndOmitsMemoVersion) {
  // The specs form a linked list through next. L and D are given wrong widths (9 and 1) on
  // purpose: the table must store 1 and 8 whatever the caller asked for.
  const FieldSpec f[4] = {
      {"A", 'l', 9, 3, &f[1]}, {"B", 'd', 1, 0, &f[2]}, {"C", 'n', 5, 2, &f[3]}, {"D", 'c', 20, 4, nullptr}};
  ASSERT_EQ(dbf_create(path("F.DBF"), 4, f), DbStatus::Ok);
  Bytes b = read_bytes(path("F.DBF"));
  EXPECT_EQ(b[0], 0x03);
  // The flag byte, then the corrected widths, 35 in all. With the widths as given it would be 1 +
  // 9 + 1 + 5 + 20 = 36.
  EXPECT_EQ(get_u16(b.data() + 10), 1 + 1 + 8 + 5 + 20);
  EXPECT_EQ(b[32 + 11], 'L');
  EXPECT_EQ(b[32 + 16], 1);
  EXPECT_EQ(b[32 + 17], 0);  // decimals only for N
  EXPECT_EQ(b[64 + 16], 8);
  EXPECT_EQ(b[96 + 17], 2);
  EXPECT_EQ(b[128 + 17], 0);
}

TEST_F(DbfTest, CreateRefusesBadFieldLists) {
  // One-character fields keep the total width far below its limit, so the field count alone is
  // what gets refused.
  std::vector<FieldSpec> many(129, FieldSpec{"F", 'C', 1, 0, nullptr});
  for (std::size_t i = 0; i + 1 < many.size(); ++i) many[i].next = &many[i + 1];
  FieldSpec long_name[1] = {{"", 'C', 5, 0, nullptr}};
  std::memcpy(long_name[0].name, "ABCDEFGHIJK", 11);  // eleven characters, no room for the NUL
  const FieldSpec bad_type[1] = {{"A", 'X', 5, 0, nullptr}};
  const FieldSpec zero_width[1] = {{"A", 'C', 0, 0, nullptr}};
  const FieldSpec wide[1] = {{"A", 'C', 255, 0, nullptr}};
  // 17 * 240 = 4080 is just over the limit of 4000, while each single width of 240 is accepted.
  std::vector<FieldSpec> total(17, FieldSpec{"W", 'C', 240, 0, nullptr});
  for (std::size_t i = 0; i + 1 < total.size(); ++i) total[i].next = &total[i + 1];
  struct Case {
    const char* what;
    int count;
    const FieldSpec* fields;
    int code;
  } cases[] = {
      {"no fields", 0, many.data(), 101},
      {"129 fields", 129, many.data(), 102},
      {"long name", 1, long_name, 103},
      {"bad type", 1, bad_type, 104},
      {"zero width", 1, zero_width, 105},
      {"width 255", 1, wide, 105},
      {"total above 4000", 17, total.data(), 106},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so that a code left by the one before cannot satisfy the check.
    g_engine.db_error = 0;
    EXPECT_EQ(dbf_create(path("X.DBF"), c.count, c.fields), DbStatus::Fail) << c.what;
    EXPECT_EQ(g_engine.db_error, c.code) << c.what;
  }
  // The same list passes with a count of 128 although its 128th field still links to another: the
  // count ends the walk, not a null next.
  EXPECT_EQ(dbf_create(path("X.DBF"), 128, many.data()), DbStatus::Ok);
  EXPECT_EQ(dbf_create(path("nodir/X.DBF"), 1, many.data()), DbStatus::Fail);
  EXPECT_EQ(g_engine.db_error, 107);
}

TEST_F(DbfTest, OpenRefusesFilesThatAreNotTables) {
  ASSERT_EQ(dbf_create(path("T.DBF"), 8, timecard_fields()), DbStatus::Ok);
  const Bytes good = read_bytes(path("T.DBF"));
  struct Case {
    const char* what;
    // Lambdas without captures convert to this plain function pointer. Each one damages a fresh
    // copy of the good file, so the faults do not add up.
    void (*damage)(Bytes&);
    DbStatus st;
    int code;
  } cases[] = {
      {"version 0x8B", [](Bytes& b) { b[0] = 0x8B; }, DbStatus::NotTable, 204},
      {"version 0x30", [](Bytes& b) { b[0] = 0x30; }, DbStatus::NotTable, 204},
      {"65 bytes", [](Bytes& b) { b.resize(65); }, DbStatus::Fail, 203},
      {"record length 37", [](Bytes& b) { b[10] = 37; }, DbStatus::NotTable, 205},
      {"header length inside the descriptors",
       [](Bytes& b) {
         // 200 falls between the first descriptor at 32 and the end of the last at 288.
         b[8] = 200;
         b[9] = 0;
       },
       DbStatus::NotTable, 206},
      {"header length past the file",
       [](Bytes& b) {
         // 0x7FFF is 32767, far beyond the 291 bytes the file has.
         b[8] = 0xFF;
         b[9] = 0x7F;
       },
       DbStatus::NotTable, 206},
  };
  for (const Case& c : cases) {
    Bytes b = good;
    c.damage(b);
    write_bytes(path("D.DBF"), b);
    DbfHandle* h = nullptr;
    EXPECT_EQ(dbf_open(path("D.DBF"), &h), c.st) << c.what;
    EXPECT_EQ(g_engine.db_error, c.code) << c.what;
  }
  DbfHandle* h = nullptr;
  EXPECT_EQ(dbf_open(path("NONE.DBF"), &h), DbStatus::Fail);
  EXPECT_EQ(g_engine.db_error, 202);
  // An open that fails after taking a slot must give it back, or repeated failures would use up
  // the table slots.
  for (const DbfHandle& slot : g_engine.tables) EXPECT_EQ(slot.state, kDbfFree);
}

TEST_F(DbfTest, AppendedRecordsAreBufferedUntilCloseThenCounted) {
  DbfHandle* h = create_open("T.DBF");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->buffer_size, 512);
  // 14 records of 36 bytes take 504 of the 512; a fifteenth would not fit.
  EXPECT_EQ(h->records_per_buffer, 14);
  for (int n = 1; n <= 3; ++n) ASSERT_EQ(dbf_append(h, n, card(n).c_str()), DbStatus::Ok);
  std::int32_t count = 0;
  // The count includes records that are still in the buffer, and the reads below find them there
  // too.
  ASSERT_EQ(dbf_record_count(h, &count), DbStatus::Ok);
  EXPECT_EQ(count, 3);
  for (int n = 1; n <= 3; ++n) {
    int deleted = -1;
    EXPECT_EQ(read_text(h, n, &deleted), card(n));
    EXPECT_EQ(deleted, 0);
  }
  Bytes before = read_bytes(path("T.DBF"));
  EXPECT_EQ(before.size(), 291u);  // nothing written before the buffer fills
  EXPECT_EQ(get_u32(before.data() + 4), 0u);
  ASSERT_EQ(dbf_close(h), DbStatus::Ok);
  Bytes b = read_bytes(path("T.DBF"));
  // 290 + 108 + 1 = 399 bytes: the old end mark at 290 is overwritten by the first record and a
  // new one follows the last.
  ASSERT_EQ(b.size(), 290u + 3 * 36 + 1);
  EXPECT_EQ(get_u32(b.data() + 4), 3u);
  EXPECT_EQ(b.back(), 0x1A);
  EXPECT_EQ(b[290], ' ');
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[291]), 35), card(1));
}

TEST_F(DbfTest, RecordNumbersOutOfRangeAreRefused) {
  DbfHandle* h = create_open("T.DBF");
  // With two records, append accepts 1 to 3: 3 adds at the end, 1 and 2 insert. 4 would leave a
  // gap and 0 is no record, so both are refused below.
  for (int n = 1; n <= 2; ++n) ASSERT_EQ(dbf_append(h, n, card(n).c_str()), DbStatus::Ok);
  char out[40];
  int deleted;
  const std::string text = card(4);
  struct Case {
    const char* what;
    std::function<DbStatus()> run;
    int code;
  } cases[] = {
      {"read 0", [&] { return dbf_read(h, 0, out, &deleted); }, 401},
      {"read 3", [&] { return dbf_read(h, 3, out, &deleted); }, 401},
      {"append 4", [&] { return dbf_append(h, 4, text.c_str()); }, 501},
      {"append 0", [&] { return dbf_append(h, 0, text.c_str()); }, 501},
      {"update 3", [&] { return dbf_update(h, 3, text.c_str()); }, 701},
      {"erase 0", [&] { return dbf_erase(h, 0); }, 701},
      {"recall 3", [&] { return dbf_recall(h, 3); }, 701},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.run(), DbStatus::RecordRange) << c.what;
    EXPECT_EQ(g_engine.db_error, c.code) << c.what;
  }
  EXPECT_EQ(dbf_close(h), DbStatus::Ok);
  // A closed handle, or a pointer that is not a slot, is refused.
  EXPECT_EQ(dbf_read(h, 1, out, &deleted), DbStatus::Fail);
  EXPECT_EQ(g_engine.db_error, 390);
  // The state says open, but the object is not one of the engine's slots. The address has to be
  // checked as well as the state.
  DbfHandle stray;
  stray.state = kDbfOpen;
  EXPECT_EQ(dbf_close(&stray), DbStatus::Fail);
  EXPECT_EQ(g_engine.db_error, 390);
}

TEST_F(DbfTest, EraseRecallAndUpdateSetTheFlagOnly) {
  DbfHandle* h = create_open("T.DBF");
  // The fourteenth append writes a full buffer, so records 15 to 20 are the ones left waiting.
  // Erasing 5 and 17 covers a record from each group.
  for (int n = 1; n <= 20; ++n) ASSERT_EQ(dbf_append(h, n, card(n).c_str()), DbStatus::Ok);
  int deleted = -1;
  ASSERT_EQ(dbf_erase(h, 5), DbStatus::Ok);
  EXPECT_EQ(read_text(h, 5, &deleted), card(5));
  EXPECT_EQ(deleted, 1);
  ASSERT_EQ(dbf_recall(h, 5), DbStatus::Ok);
  read_text(h, 5, &deleted);
  EXPECT_EQ(deleted, 0);
  ASSERT_EQ(dbf_erase(h, 17), DbStatus::Ok);  // in the pending run of new records
  ASSERT_EQ(dbf_close(h), DbStatus::Ok);
  ASSERT_EQ(dbf_open(path("T.DBF"), &h), DbStatus::Ok);
  read_text(h, 17, &deleted);
  EXPECT_EQ(deleted, 1);
  ASSERT_EQ(dbf_update(h, 17, card(99).c_str()), DbStatus::Ok);  // an update also recalls
  EXPECT_EQ(read_text(h, 17, &deleted), card(99));
  EXPECT_EQ(deleted, 0);
  ASSERT_EQ(dbf_close(h), DbStatus::Ok);
  Bytes b = read_bytes(path("T.DBF"));
  // Record n starts at 290 + (n - 1) * 36, so record 17 has its flag at 866 and its text at 867.
  EXPECT_EQ(b[290 + 16 * 36], ' ');
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[290 + 16 * 36 + 1]), 35), card(99));
  // Any byte but a blank reads as erased.
  b[290 + 2 * 36] = 'X';
  write_bytes(path("T.DBF"), b);
  ASSERT_EQ(dbf_open(path("T.DBF"), &h), DbStatus::Ok);
  // Byte 362, patched above, is the flag of record 3.
  read_text(h, 3, &deleted);
  EXPECT_EQ(deleted, 1);
  ASSERT_EQ(dbf_close(h), DbStatus::Ok);
}

TEST_F(DbfTest, EleventhOpenFindsNoSlot) {
  ASSERT_EQ(dbf_create(path("T.DBF"), 8, timecard_fields()), DbStatus::Ok);
  DbfHandle* h[11] = {};
  // Opening the same file again takes a slot of its own, so one table is enough to fill all ten.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(dbf_open(path("T.DBF"), &h[i]), DbStatus::Ok);
  EXPECT_EQ(dbf_open(path("T.DBF"), &h[10]), DbStatus::Fail);
  EXPECT_EQ(g_engine.db_error, 201);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(dbf_close(h[i]), DbStatus::Ok);
}

TEST_F(DbfTest, ClosingATableThatWasOnlyReadLeavesItsHeader) {
  DbfHandle* h = create_open("T.DBF");
  for (int n = 1; n <= 30; ++n) ASSERT_EQ(dbf_append(h, n, card(n).c_str()), DbStatus::Ok);
  ASSERT_EQ(dbf_close(h), DbStatus::Ok);
  const Bytes written = read_bytes(path("T.DBF"));
  // The clock moves away from the date in the file, so any stamp made on closing would show as a
  // changed byte.
  clock_fix_local(2027, 7, 9);
  ASSERT_EQ(dbf_open(path("T.DBF"), &h), DbStatus::Ok);
  // The handle's date comes from the header, not from the clock.
  EXPECT_EQ(h->year, 126);
  EXPECT_EQ(h->month, 3);
  EXPECT_EQ(h->day, 5);
  for (int n = 1; n <= 30; ++n) EXPECT_EQ(read_text(h, n), card(n));
  ASSERT_EQ(dbf_close(h), DbStatus::Ok);
  EXPECT_EQ(read_bytes(path("T.DBF")), written);
  // A change stamps the new date.
  ASSERT_EQ(dbf_open(path("T.DBF"), &h), DbStatus::Ok);
  ASSERT_EQ(dbf_erase(h, 2), DbStatus::Ok);
  ASSERT_EQ(dbf_close(h), DbStatus::Ok);
  Bytes b = read_bytes(path("T.DBF"));
  EXPECT_EQ(b[1], 127);
  EXPECT_EQ(b[2], 7);
  EXPECT_EQ(b[3], 9);
}

// Each buffer written stamps the date of that moment, also when the clock
// passes midnight in the middle of a run of appends.
TEST_F(DbfTest, EachWrittenBufferStampsTheDateOfItsMoment) {
  // Set before the table is created, so the first date stamped is already the last day of the
  // year.
  clock_fix_local(2026, 12, 31, 23, 59, 59);
  DbfHandle* h = create_open("T.DBF");
  // The third moment repeats the second, which covers a buffer written on an unchanged date. The
  // last one moves month and day together.
  const struct {
    int year, month, day, hour, minute, second;
  } moments[] = {{2026, 12, 31, 23, 59, 59}, {2027, 1, 1, 0, 0, 0}, {2027, 1, 1, 0, 0, 0}, {2027, 3, 9, 12, 0, 0}};
  int n = 0;
  for (const auto& m : moments) {
    clock_fix_local(m.year, m.month, m.day, m.hour, m.minute, m.second);
    // 14 appends fill the buffer exactly, so the last one writes it. n runs on across the moments
    // and the header must count 14, 28, 42 and 56.
    for (int i = 0; i < 14; ++i, ++n) ASSERT_EQ(dbf_append(h, n + 1, card(n + 1).c_str()), DbStatus::Ok);
    const Bytes b = read_bytes(path("T.DBF"));
    EXPECT_EQ(b[1], m.year - 1900);
    EXPECT_EQ(b[2], m.month);
    EXPECT_EQ(b[3], m.day);
    EXPECT_EQ(get_u32(b.data() + 4), static_cast<std::uint32_t>(n));
  }
  ASSERT_EQ(dbf_close(h), DbStatus::Ok);
}

// The header's count follows every buffer that reaches the file, so records
// written before a crash are not lost outside the count.
TEST_F(DbfTest, HeaderCountFollowsEachWrittenBuffer) {
  DbfHandle* h = create_open("T.DBF");
  for (int n = 1; n <= 14; ++n) ASSERT_EQ(dbf_append(h, n, card(n).c_str()), DbStatus::Ok);
  Bytes b = read_bytes(path("T.DBF"));
  EXPECT_EQ(b.size(), 290u + 14 * 36 + 1);
  EXPECT_EQ(get_u32(b.data() + 4), 14u);
  // The fifteenth record starts a new buffer, so the count on disk stays at 14.
  ASSERT_EQ(dbf_append(h, 15, card(15).c_str()), DbStatus::Ok);
  EXPECT_EQ(get_u32(read_bytes(path("T.DBF")).data() + 4), 14u);
  reset_engine();  // the program ends without closing
  clock_fix_local(2026, 3, 5);
  ASSERT_EQ(dbf_open(path("T.DBF"), &h), DbStatus::Ok);
  std::int32_t count = 0;
  ASSERT_EQ(dbf_record_count(h, &count), DbStatus::Ok);
  // Record 15 was only in memory and is gone. The file and its header agree on the 14 that were
  // written.
  EXPECT_EQ(count, 14);
  EXPECT_EQ(read_text(h, 14), card(14));
  ASSERT_EQ(dbf_close(h), DbStatus::Ok);
}

TEST_F(DbfTest, AppendBeforeARecordInsertsAndMovesTheTail) {
  // 300 records: the tail is moved in more than one 8192-byte piece.
  DbfHandle* h = create_open("T.DBF");
  // Holds the expected order; record n is model[n - 1].
  std::vector<std::string> model;
  for (int n = 1; n <= 300; ++n) {
    ASSERT_EQ(dbf_append(h, n, card(n).c_str()), DbStatus::Ok);
    model.push_back(card(n));
  }
  ASSERT_EQ(dbf_close(h), DbStatus::Ok);
  ASSERT_EQ(dbf_open(path("T.DBF"), &h), DbStatus::Ok);
  for (int i = 0; i < 3; ++i) {
    // The numbers 5, 6 and 7 continue one another, so the three records gather in one inserting
    // run. Once written, they push 296 records back: 296 * 36 = 10656 bytes.
    ASSERT_EQ(dbf_append(h, 5 + i, card(1000 + i).c_str()), DbStatus::Ok);
    model.insert(model.begin() + 4 + i, card(1000 + i));
  }
  EXPECT_EQ(h->state, kDbfInserting);
  std::int32_t count = 0;
  ASSERT_EQ(dbf_record_count(h, &count), DbStatus::Ok);
  // The 300 records in the file and the three waiting to be inserted.
  EXPECT_EQ(count, 303);
  EXPECT_EQ(read_text(h, 6), card(1001));                         // still in the buffer
  ASSERT_EQ(dbf_append(h, 1, card(2000).c_str()), DbStatus::Ok);  // another run: the first is written
  model.insert(model.begin(), card(2000));
  ASSERT_EQ(dbf_close(h), DbStatus::Ok);
  Bytes b = read_bytes(path("T.DBF"));
  // Three inserts and one more before record 1 make 304. The size shows that the moved tail left
  // no extra bytes behind.
  ASSERT_EQ(b.size(), 290u + 304 * 36 + 1);
  EXPECT_EQ(get_u32(b.data() + 4), 304u);
  EXPECT_EQ(b.back(), 0x1A);
  ASSERT_EQ(dbf_open(path("T.DBF"), &h), DbStatus::Ok);
  for (int n = 1; n <= 304; ++n) ASSERT_EQ(read_text(h, n), model[n - 1]) << n;
  ASSERT_EQ(dbf_close(h), DbStatus::Ok);
}

// Random appends, inserts, updates, erases and reads against a vector, with
// reopening in between.
TEST_F(DbfTest, RandomOperationsMatchAModel) {
  DbfHandle* h = create_open("T.DBF");
  // Text and erased flag (0 or 1) of each record, in table order.
  std::vector<std::pair<std::string, int>> model;
  // A fixed seed, so that a failing run can be repeated with the same C library.
  std::srand(7);
  for (int round = 0; round < 6; ++round) {
    for (int op = 0; op < 400; ++op) {
      const int n = static_cast<int>(model.size());
      // Out of ten: four appends, one each of insert, update, erase and recall, and two reads.
      const int r = std::rand() % 10;
      // A valid record number from 1 to n. An empty table always takes the append branch, so the
      // fallback of 1 is not used there.
      const int at = n ? 1 + std::rand() % n : 1;
      const std::string text = card(std::rand());
      if (r < 4 || n == 0) {
        ASSERT_EQ(dbf_append(h, n + 1, text.c_str()), DbStatus::Ok);
        model.push_back({text, 0});
      } else if (r == 4) {
        ASSERT_EQ(dbf_append(h, at, text.c_str()), DbStatus::Ok);
        // Record `at` becomes the new one and the old one moves to at + 1, as dbf_append does for
        // a number within the table.
        model.insert(model.begin() + at - 1, {text, 0});
      } else if (r == 5) {
        ASSERT_EQ(dbf_update(h, at, text.c_str()), DbStatus::Ok);
        // Flag 0, because an update also recalls an erased record.
        model[at - 1] = {text, 0};
      } else if (r == 6) {
        ASSERT_EQ(dbf_erase(h, at), DbStatus::Ok);
        model[at - 1].second = 1;
      } else if (r == 7) {
        ASSERT_EQ(dbf_recall(h, at), DbStatus::Ok);
        model[at - 1].second = 0;
      } else {
        int deleted = -1;
        // Reads come between unwritten changes, so they must see records that are still in the
        // buffer.
        ASSERT_EQ(read_text(h, at, &deleted), model[at - 1].first) << round << " " << op;
        ASSERT_EQ(deleted, model[at - 1].second);
      }
    }
    ASSERT_EQ(dbf_close(h), DbStatus::Ok);
    ASSERT_EQ(dbf_open(path("T.DBF"), &h), DbStatus::Ok);
    std::int32_t count = 0;
    ASSERT_EQ(dbf_record_count(h, &count), DbStatus::Ok);
    ASSERT_EQ(count, static_cast<std::int32_t>(model.size()));
    // After the reopen everything comes from the file, which shows whether the changes really
    // reached it.
    for (int n = 1; n <= count; ++n) {
      int deleted = -1;
      ASSERT_EQ(read_text(h, n, &deleted), model[n - 1].first);
      ASSERT_EQ(deleted, model[n - 1].second);
    }
  }
  ASSERT_EQ(dbf_close(h), DbStatus::Ok);
  // Erased records keep their place, so the size follows from every record ever added.
  EXPECT_EQ(read_bytes(path("T.DBF")).size(), 290u + model.size() * 36 + 1);
}

TEST_F(DbfTest, ACountBeyondTheFileIsLoweredToItsRecords) {
  DbfHandle* h = create_open("T.DBF");
  for (int n = 1; n <= 20; ++n) ASSERT_EQ(dbf_append(h, n, card(n).c_str()), DbStatus::Ok);
  ASSERT_EQ(dbf_close(h), DbStatus::Ok);
  Bytes b = read_bytes(path("T.DBF"));
  // Leaves 742 bytes while the header still says 20 records: (742 - 290) / 36 gives 12 whole ones
  // and 20 bytes of the next.
  b.resize(290 + 12 * 36 + 20);  // cut inside record 13
  write_bytes(path("T.DBF"), b);
  ASSERT_EQ(dbf_open(path("T.DBF"), &h), DbStatus::Ok);
  std::int32_t count = 0;
  ASSERT_EQ(dbf_record_count(h, &count), DbStatus::Ok);
  EXPECT_EQ(count, 12);
  EXPECT_EQ(read_text(h, 12), card(12));
  // 13 is the next number after the lowered count, so the new record takes the place of the cut
  // one.
  ASSERT_EQ(dbf_append(h, 13, card(77).c_str()), DbStatus::Ok);
  ASSERT_EQ(dbf_close(h), DbStatus::Ok);
  b = read_bytes(path("T.DBF"));
  EXPECT_EQ(get_u32(b.data() + 4), 13u);
  EXPECT_EQ(b[290 + 13 * 36], 0x1A);
}

// The header's count is unsigned and bounded by the records the file
// holds: a count with its top bit set must not read as 0 (the next add
// would overwrite record 1 and cut the count for every reader).
TEST_F(DbfTest, AHeaderCountIsBoundedByTheRecordsInTheFile) {
  // The first two are negative as signed numbers, 31 is one too many, 30 is exact and 29 is one
  // too few.
  for (std::uint32_t stored : {0xFFFFFFFFu, 0x80000000u, 31u, 30u, 29u}) {
    SCOPED_TRACE(stored);
    DbfHandle* h = create_open("T.DBF");
    for (int n = 1; n <= 30; ++n) ASSERT_EQ(dbf_append(h, n, card(n).c_str()), DbStatus::Ok);
    ASSERT_EQ(dbf_close(h), DbStatus::Ok);
    Bytes b = read_bytes(path("T.DBF"));
    // The count is stored low byte first, in bytes 4 to 7.
    for (int i = 0; i < 4; ++i) b[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(stored >> (8 * i));
    write_bytes(path("T.DBF"), b);
    ASSERT_EQ(dbf_open(path("T.DBF"), &h), DbStatus::Ok);
    std::int32_t count = 0;
    ASSERT_EQ(dbf_record_count(h, &count), DbStatus::Ok);
    // A count below what the file holds is believed: for 29 the table has 29 records, and the
    // append below replaces the thirtieth.
    const std::int32_t expected = stored >= 30 ? 30 : static_cast<std::int32_t>(stored);
    EXPECT_EQ(count, expected);
    ASSERT_EQ(dbf_append(h, expected + 1, card(99).c_str()), DbStatus::Ok);
    ASSERT_EQ(dbf_close(h), DbStatus::Ok);
    b = read_bytes(path("T.DBF"));
    EXPECT_EQ(get_u32(b.data() + 4), static_cast<std::uint32_t>(expected + 1));
    ASSERT_EQ(dbf_open(path("T.DBF"), &h), DbStatus::Ok);
    // Record 1 would hold card(99) if the count had been taken as 0.
    EXPECT_EQ(read_text(h, 1), card(1));
    EXPECT_EQ(read_text(h, expected + 1), card(99));
    ASSERT_EQ(dbf_close(h), DbStatus::Ok);
  }
}

}  // namespace
