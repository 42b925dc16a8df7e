#include "db/dbt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/db_testing.h"
#include "db/engine.h"
#include "db/failing_files_testing.h"
#include "platform/le_bytes.h"

namespace {

class DbtTest : public DbTest {
 protected:
  DbtHandle* create_open(const std::string& name = "N.DBT") {
    EXPECT_EQ(dbt_create(path(name)), DbStatus::Ok);
    DbtHandle* h = nullptr;
    EXPECT_EQ(dbt_open(path(name), &h), DbStatus::Ok);
    return h;
  }
  std::string write(DbtHandle* h, const std::string& text) {
    char field[kMemoFieldWidth];
    EXPECT_EQ(dbt_write(h, text.c_str(), field), DbStatus::Ok);
    return std::string(field, kMemoFieldWidth);
  }
  std::string read(DbtHandle* h, const std::string& field, DbStatus want = DbStatus::Ok) {
    static char text[kMemoTextMax];
    EXPECT_EQ(dbt_read(h, field.c_str(), text), want) << "[" << field << "]";
    return text;
  }
  static std::string stored(const Bytes& b, std::size_t block) {
    std::string s(b.begin() + static_cast<long>(block * 512), b.end());
    return s.substr(0, s.find("\x1A\x1A") + 2);
  }
};

TEST_F(DbtTest, NewFileIsOneHeaderBlock) {
  ASSERT_EQ(dbt_create(path("N.DBT")), DbStatus::Ok);
  Bytes b = read_bytes(path("N.DBT"));
  ASSERT_EQ(b.size(), 512u);
  EXPECT_EQ(get_u32(b.data() + 0), 1u);
  for (std::size_t i = 4; i < 512; ++i) ASSERT_EQ(b[i], 0);
}

TEST_F(DbtTest, TextAbcTakesBlockOne) {
  DbtHandle* h = create_open();
  EXPECT_EQ(write(h, "abc"), "         1");
  EXPECT_EQ(h->next_free, 2);
  ASSERT_EQ(dbt_close(h), DbStatus::Ok);
  Bytes b = read_bytes(path("N.DBT"));
  ASSERT_EQ(b.size(), 517u);
  EXPECT_EQ(stored(b, 1), "abc\x1A\x1A");
  EXPECT_EQ(get_u32(b.data() + 0), 2u);
}

TEST_F(DbtTest, LongLinesAreBrokenAt66AndComeBackWithCrLf) {
  DbtHandle* h = create_open();
  const std::string line(66, 'x'), rest = "abcd";
  const std::string field = write(h, line + rest);
  Bytes b = read_bytes(path("N.DBT"));
  EXPECT_EQ(stored(b, 1), line + "\x8D\x0A" + rest + "\x1A\x1A");
  EXPECT_EQ(read(h, field), line + "\r\n" + rest);
  // A line end right after 66 characters adds no break of its own.
  const std::string field2 = write(h, line + "\r\n" + rest);
  EXPECT_EQ(stored(read_bytes(path("N.DBT")), 2), line + "\x8D\x0A" + rest + "\x1A\x1A");
  EXPECT_EQ(read(h, field2), line + "\r\n" + rest);
  ASSERT_EQ(dbt_close(h), DbStatus::Ok);
}

TEST_F(DbtTest, BlocksTakenFollowTheStoredLength) {
  // Eight lines of 60 characters store 8 * 62 bytes; with n more characters
  // and the two end marks the stored text is 498 + n bytes.
  std::string lines;
  for (int i = 0; i < 8; ++i) lines += std::string(60, static_cast<char>('a' + i)) + "\r\n";
  struct Case {
    int extra;
    int blocks;
  } cases[] = {{14, 1}, {15, 2}};
  for (const Case& c : cases) {
    DbtHandle* h = create_open();
    write(h, lines + std::string(static_cast<std::size_t>(c.extra), 'z'));
    EXPECT_EQ(h->next_free, 1 + c.blocks) << c.extra;
    EXPECT_EQ(stored(read_bytes(path("N.DBT")), 1).size(), 498u + c.extra);
    const std::string second = write(h, "next");
    EXPECT_EQ(std::stoi(second), 1 + c.blocks);
    EXPECT_EQ(read(h, second), "next");
    ASSERT_EQ(dbt_close(h), DbStatus::Ok);
  }
}

TEST_F(DbtTest, MemoFieldsNameBlocksOrNoNote) {
  DbtHandle* h = create_open();
  for (int i = 1; i <= 12; ++i) write(h, "note " + std::to_string(i));
  EXPECT_EQ(read(h, std::string("   12     ")), "note 12");
  EXPECT_EQ(read(h, std::string(" 1 1      ")), "note 11");
  EXPECT_EQ(read(h, std::string(10, ' ')), "");
  EXPECT_EQ(read(h, std::string(10, '\0')), "");
  read(h, "        1a", DbStatus::Fail);
  EXPECT_EQ(g_engine.db_error, 4301);
  read(h, "     99999", DbStatus::Fail);  // past the end of the file
  EXPECT_EQ(g_engine.db_error, 4302);
  read(h, "9999999999", DbStatus::Fail);
  EXPECT_EQ(g_engine.db_error, 4302);
  ASSERT_EQ(dbt_close(h), DbStatus::Ok);
}

TEST_F(DbtTest, EmptyTextWritesNothing) {
  DbtHandle* h = create_open();
  EXPECT_EQ(write(h, ""), std::string(10, ' '));
  EXPECT_EQ(write(h,
                  "\x1A"
                  "abc"),
            std::string(10, ' '));
  EXPECT_EQ(h->next_free, 1);
  ASSERT_EQ(dbt_close(h), DbStatus::Ok);
  EXPECT_EQ(read_bytes(path("N.DBT")).size(), 512u);
}

TEST_F(DbtTest, ReadingStopsAt5000Characters) {
  ASSERT_EQ(dbt_create(path("N.DBT")), DbStatus::Ok);
  Bytes b = read_bytes(path("N.DBT"));
  b.resize(512, 0);
  for (int n : {4999, 5000}) {
    Bytes file = b;
    file.insert(file.end(), static_cast<std::size_t>(n), 'q');
    file.push_back(0x1A);
    file.push_back(0x1A);
    write_bytes(path("L.DBT"), file);
    DbtHandle* h = nullptr;
    ASSERT_EQ(dbt_open(path("L.DBT"), &h), DbStatus::Ok);
    if (n == 4999) {
      EXPECT_EQ(read(h, "         1"), std::string(4999, 'q'));
    } else {
      EXPECT_EQ(read(h, "         1", DbStatus::Fail), "");
      EXPECT_EQ(g_engine.db_error, 4305);
    }
    ASSERT_EQ(dbt_close(h), DbStatus::Ok);
  }
}

TEST_F(DbtTest, NextFreeBlockReachesTheHeaderOnlyAtClose) {
  DbtHandle* h = create_open();
  write(h, "one");
  write(h, std::string(600, 'w'));
  EXPECT_EQ(get_u32(read_bytes(path("N.DBT")).data() + 0), 1u);
  ASSERT_EQ(dbt_close(h), DbStatus::Ok);
  EXPECT_EQ(get_u32(read_bytes(path("N.DBT")).data() + 0), 4u);  // 600 characters and 9 breaks take blocks 2-3
}

// A header not updated before a crash must not let new texts overwrite
// the texts already in the file.
TEST_F(DbtTest, OpeningStartsAfterEveryBlockTheFileHolds) {
  DbtHandle* h = create_open();
  const std::string a = write(h, "first");
  std::string lines;
  for (int i = 0; i < 10; ++i) lines += std::string(60, 'b') + "\r\n";
  const std::string b = write(h, lines);
  reset_engine();  // the program ends without closing
  ASSERT_EQ(get_u32(read_bytes(path("N.DBT")).data() + 0), 1u);
  ASSERT_EQ(dbt_open(path("N.DBT"), &h), DbStatus::Ok);
  EXPECT_EQ(h->next_free, 4);
  const std::string c = write(h, "third");
  EXPECT_EQ(c, "         4");
  EXPECT_EQ(read(h, a), "first");
  EXPECT_EQ(read(h, b), lines);
  ASSERT_EQ(dbt_close(h), DbStatus::Ok);
  EXPECT_EQ(get_u32(read_bytes(path("N.DBT")).data() + 0), 5u);
}

TEST_F(DbtTest, ReadKeepsHighBytesAndTurnsStoredLineEndsIntoCrLf) {
  ASSERT_EQ(dbt_create(path("N.DBT")), DbStatus::Ok);
  Bytes file = read_bytes(path("N.DBT"));
  // Block 1: accented letters and a lone 0x8D; the 0x8D 0x0A pair of the
  // second text straddles the end of block 2.
  const std::string one =
      "caf\x82 \x8D"
      "x\x8D\x0Ay\x1A\x1A";
  file.insert(file.end(), one.begin(), one.end());
  file.resize(1024, 0);
  file.insert(file.end(), 511, 'p');
  file.push_back(0x8D);
  const std::string two = "\x0Aq\x1A\x1A";
  file.insert(file.end(), two.begin(), two.end());
  write_bytes(path("N.DBT"), file);
  DbtHandle* h = nullptr;
  ASSERT_EQ(dbt_open(path("N.DBT"), &h), DbStatus::Ok);
  EXPECT_EQ(read(h, "         1"), "caf\x82 \x8Dx\r\ny");
  EXPECT_EQ(read(h, "         2"), std::string(511, 'p') + "\r\nq");
  ASSERT_EQ(dbt_close(h), DbStatus::Ok);
}

// A buffered handle writes the file an unbuffered one writes (texts of
// every length, one after a reserved stretch) and reads back what an
// unbuffered one reads, in file order, jumping about, past the end, and
// right after its own unwritten appends. A write it held that fails is
// said at the close.
TEST_F(DbtTest, BufferedHandleWritesAndReadsTheSameBytes) {
  std::vector<std::string> texts = {"abc",
                                    std::string(512, 'a'),
                                    std::string(510, 'b'),
                                    "",
                                    "line\r\nnext\r\n",
                                    std::string(1300, 'c'),
                                    std::string(kMemoTextMax + 40, 'd'),
                                    "\x8D\x0A\xFF\x8D"};
  for (int i = 0; i < 40; ++i) texts.push_back(std::string(static_cast<std::size_t>(i * 37 % 900), 'e') + "f");
  auto write_all = [&](const std::string& name, std::size_t buffer) {
    DbtHandle* h = create_open(name);
    EXPECT_EQ(dbt_set_buffer_size(h, buffer), DbStatus::Ok);
    std::vector<std::string> fields;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      // No new text below block 300 and its text's length.
      if (i == 20) {
        EXPECT_EQ(dbt_reserve(h, 300), DbStatus::Ok);
      }
      fields.push_back(write(h, texts[i]));
    }
    EXPECT_EQ(dbt_close(h), DbStatus::Ok);
    return fields;
  };
  const std::vector<std::string> fields = write_all("A.DBT", 0);
  EXPECT_EQ(write_all("B.DBT", 4096), fields);
  EXPECT_EQ(read_bytes(path("B.DBT")), read_bytes(path("A.DBT")));

  std::vector<std::string> probes = fields;
  for (std::size_t i = 0; i < fields.size(); i += 3) probes.push_back(fields[fields.size() - 1 - i]);
  probes.insert(probes.end(), {"         1", "       299", "      9999", "         2"});
  DbtHandle* plain = nullptr;
  DbtHandle* buffered = nullptr;
  ASSERT_EQ(dbt_open(path("A.DBT"), &plain), DbStatus::Ok);
  ASSERT_EQ(dbt_open(path("B.DBT"), &buffered), DbStatus::Ok);
  ASSERT_EQ(dbt_set_buffer_size(buffered, 8192), DbStatus::Ok);
  for (const std::string& field : probes) {
    SCOPED_TRACE(field);
    static char want[kMemoTextMax + 1], got[kMemoTextMax + 1];
    const DbStatus st = dbt_read(plain, field.c_str(), want);
    const int code = g_engine.db_error;
    EXPECT_EQ(dbt_read(buffered, field.c_str(), got), st);
    EXPECT_EQ(std::string(got), std::string(want));
    if (st != DbStatus::Ok) {
      EXPECT_EQ(g_engine.db_error, code);
    }
  }
  const std::string field = write(buffered, "appended, not yet written");
  EXPECT_EQ(read(buffered, field), "appended, not yet written");
  ASSERT_EQ(dbt_close(plain), DbStatus::Ok);
  ASSERT_EQ(dbt_close(buffered), DbStatus::Ok);

  FailingFiles failing;
  failing.only = "C.DBT";
  g_engine.files = &failing;
  DbtHandle* h = create_open("C.DBT");
  ASSERT_EQ(dbt_set_buffer_size(h, 4096), DbStatus::Ok);
  failing.fail_writes = true;
  write(h, "held in the buffer");
  EXPECT_EQ(dbt_close(h), DbStatus::WriteFailed);
  EXPECT_EQ(g_engine.db_error, 4407);
  g_engine.files = nullptr;
}

TEST_F(DbtTest, OpenAndHandleFailures) {
  DbtHandle* h = nullptr;
  EXPECT_EQ(dbt_open(path("NONE.DBT"), &h), DbStatus::Fail);
  EXPECT_EQ(g_engine.db_error, 4102);
  write_bytes(path("S.DBT"), Bytes{1, 0, 0});
  EXPECT_EQ(dbt_open(path("S.DBT"), &h), DbStatus::Fail);
  EXPECT_EQ(g_engine.db_error, 4103);
  ASSERT_EQ(dbt_create(path("N.DBT")), DbStatus::Ok);
  DbtHandle* all[10];
  for (DbtHandle*& each : all) ASSERT_EQ(dbt_open(path("N.DBT"), &each), DbStatus::Ok);
  EXPECT_EQ(dbt_open(path("N.DBT"), &h), DbStatus::Fail);
  EXPECT_EQ(g_engine.db_error, 4101);
  for (DbtHandle* each : all) ASSERT_EQ(dbt_close(each), DbStatus::Ok);
  char field[10];
  EXPECT_EQ(dbt_write(all[0], "x", field), DbStatus::Fail);
  EXPECT_EQ(g_engine.db_error, 4290);
  EXPECT_EQ(dbt_create(path("nodir/N.DBT")), DbStatus::Fail);
  EXPECT_EQ(g_engine.db_error, 4001);
}

}  // namespace
