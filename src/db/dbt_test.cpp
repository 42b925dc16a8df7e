/*
 * Checks the memo functions against the bytes they leave on the disk. Most tests write through a
 * handle and compare the raw file with bytes worked out by hand or by stored_form, a second model
 * of the stored layout; others build the file themselves and read it through dbt_read. Handles are
 * slots of g_engine.memos, given back by dbt_close or reset_engine. An unbuffered text can be seen
 * in the file right after its write, while a buffered one needs the close first.
 */
#include "db/dbt.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "db/db_testing.h"
#include "db/engine.h"
#include "db/failing_files_testing.h"
#include "platform/le_bytes.h"

namespace {

// The helpers check with EXPECT because a gtest ASSERT does not compile in a function that returns
// a value; a failed check marks the test and lets it run on.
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
  // Cuts a text out of a whole file image, up to and including its first pair of end marks. The
  // block must start inside the file. Without a pair, npos + 2 wraps round to 1 and just the first
  // byte comes back.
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
  // 512 header bytes + 3 characters + 2 end marks: the last block is not filled up to 512.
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

// The bytes a text is stored as, one character at a time: a line end (CR
// LF, either with its high bit set or not) as 0x8D 0x0A, a break after 66
// characters unless a line end follows, at most 5000 characters, then two
// end marks. Nothing for a text that starts with an end mark (or is empty).
std::string stored_form(const std::string& text) {
  const auto* in = reinterpret_cast<const unsigned char*>(text.c_str());
  if (in[0] == 0 || in[0] == 0x1A) return "";
  // The mask drops the high bit, so 0x8D counts as CR and 0x8A as LF. in[at + 1] is read after a
  // CR was found at in[at], so it is at the latest the closing NUL.
  const auto line_end = [&](std::size_t at) { return (in[at] & 0x7F) == 0x0D && (in[at + 1] & 0x7F) == 0x0A; };
  std::string out;
  int count = 0, line = 0;
  for (std::size_t i = 0;;) {
    const unsigned char c = in[i];
    // count leaves out the inserted breaks. A line end goes in whole when there is room for one
    // character: 4999 x and CR LF bring the count to 5001. A single 0x1A past the start is stored
    // like another character.
    if (c == 0 || (c == 0x1A && in[i + 1] == 0x1A) || count + 1 > kMemoTextMax) break;
    if (line_end(i)) {
      out += "\x8D\x0A";
      count += 2;
      i += 2;
      line = 0;
      continue;
    }
    out += static_cast<char>(c);
    ++count;
    ++i;
    if (++line == 66) {
      // A line end that follows is stored by the next turn, so a break here would make two. At the
      // end of the text the break is added: 66 characters are stored as 66 + 2 + 2 = 70 bytes.
      if (!(in[i] != 0 && line_end(i))) out += "\x8D\x0A";
      line = 0;
    }
  }
  return out + "\x1A\x1A";
}

// Texts of every kind of character, plain runs of any length around the
// break at 66, line ends of each form, lone CRs and end marks, texts past
// 5000 characters and across blocks: stored as one character at a time
// stores them, written straight to the file or held in a buffer.
TEST_F(DbtTest, TextsAreStoredAsCharacterByCharacter) {
  // 5000 x get 75 breaks, so 5000 + 150 + 2 = 5152 bytes in 11 blocks. A lone CR after 66 x is no
  // line end: the break comes before it and it opens the next line. The literal with end marks is
  // split because b and c would be read as further hex digits.
  std::vector<std::string> texts = {std::string(66, 'x') + "\r\nz",
                                    std::string(65, 'x') + "\r\nz",
                                    std::string(66, 'x') + "\rz",
                                    std::string(66, 'x') + "\x8D\x0Az",
                                    std::string(132, 'x'),
                                    std::string(kMemoTextMax, 'x'),
                                    std::string(kMemoTextMax - 1, 'x') + "\r\n",
                                    std::string(kMemoTextMax + 3, 'x'),
                                    std::string(511, 'x'),
                                    std::string(512, 'x') + "\r\n",
                                    std::string(513, 'x'),
                                    "a\x1A"
                                    "b\x1A\x1A"
                                    "c",
                                    "\r\n\r\n\n\r"};
  std::mt19937 rng(20);
  const std::string pieces[] = {"\r\n", "\x8D\x0A", "\x0D\x8A", "\r", "\n", "\x8D", "\x1A", "\x1A\x1A", "\xE9", "\xFF"};
  for (int t = 0; t < 300; ++t) {
    std::string text;
    const std::size_t length = t % 10 == 0 ? 5200 : rng() % 700;
    while (text.size() < length) {
      if (rng() % 3 == 0)
        text += pieces[rng() % std::size(pieces)];
      else
        text += std::string(rng() % 140 + 1, static_cast<char>('a' + rng() % 26));
    }
    texts.push_back(text);
  }
  for (std::size_t buffer : {std::size_t{0}, std::size_t{4096}}) {
    SCOPED_TRACE(buffer);
    DbtHandle* h = create_open(buffer ? "B.DBT" : "A.DBT");
    ASSERT_EQ(dbt_set_buffer_size(h, buffer), DbStatus::Ok);
    std::vector<std::pair<std::int32_t, std::string>> want;
    for (const std::string& text : texts) {
      // Taken before the write, as this is where the text will start. A text that stores nothing
      // leaves it alone, (0 + 511) / 512 being 0, while 513 x become 513 + 14 + 2 = 529 bytes and
      // take 2 blocks.
      const std::int32_t block = h->next_free;
      write(h, text);
      want.emplace_back(block, stored_form(text));
      EXPECT_EQ(h->next_free, block + static_cast<std::int32_t>((want.back().second.size() + 511) / 512));
    }
    ASSERT_EQ(dbt_close(h), DbStatus::Ok);
    const Bytes b = read_bytes(path(buffer ? "B.DBT" : "A.DBT"));
    for (std::size_t k = 0; k < want.size(); ++k) {
      const auto& [block, bytes] = want[k];
      const std::size_t at = static_cast<std::size_t>(block) * 512;
      ASSERT_LE(at + bytes.size(), b.size());
      EXPECT_EQ(std::string(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + bytes.size())), bytes)
          << "text " << k;
    }
  }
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
  // 498 + 14 = 512 bytes fill block 1 exactly; one character more makes 513 and takes block 2. The
  // z run stays under 66, so it adds no break that would shift the sum.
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
  // Blanks between digits are skipped: 1 and 1 make block 11, not block 1.
  EXPECT_EQ(read(h, std::string(" 1 1      ")), "note 11");
  EXPECT_EQ(read(h, std::string(10, ' ')), "");
  EXPECT_EQ(read(h, std::string(10, '\0')), "");
  read(h, "        1a", DbStatus::Fail);
  EXPECT_EQ(g_engine.db_error, 4301);
  read(h, "     99999", DbStatus::Fail);  // past the end of the file
  EXPECT_EQ(g_engine.db_error, 4302);
  // All digits, but above the 2147483647 an int32 block number can hold, so it counts as a block
  // outside the file (4302) and not as a bad character (4301).
  read(h, "9999999999", DbStatus::Fail);
  EXPECT_EQ(g_engine.db_error, 4302);
  ASSERT_EQ(dbt_close(h), DbStatus::Ok);
}

TEST_F(DbtTest, EmptyTextWritesNothing) {
  DbtHandle* h = create_open();
  EXPECT_EQ(write(h, ""), std::string(10, ' '));
  // The literal is split because a, b and c would be read as part of the hex escape. An end mark
  // in first place makes the text empty, whatever follows it.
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
  // Built by hand because dbt_write would put breaks into the run. With 4999 characters the NUL
  // takes the last of the 5000 bytes of room; with 5000 the limit is reached before an end mark.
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
  // The second text stores 10 * 62 + 2 = 622 bytes from byte 1024 on, so the file ends at 1646,
  // inside block 3. The length therefore gives 4, although the header says 1.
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
  // Block 1 is filled up so that the second text starts at byte 1024. Its 511 p end at 1534, 0x8D
  // is byte 1535, the last of block 2, and 0x0A opens block 3.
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
  // Writes the same texts with the given buffer size and returns their memo fields; equal fields
  // mean that both files gave a text the same block number.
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
  // Every third field from the last one back makes the reads go against the read-ahead. Of the
  // fixed fields below, 299 lies in the stretch the reserve left free and 9999 past the end.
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
    // Kept before the second read, which sets the same db_error. A successful read does not clear
    // it, so the codes are compared after failures alone.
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
  // Set after the create, whose header block has to reach the disk. The text fits in the 4096
  // bytes, so dbt_write still returns Ok and the failure shows at the close.
  failing.fail_writes = true;
  write(h, "held in the buffer");
  EXPECT_EQ(dbt_close(h), DbStatus::WriteFailed);
  EXPECT_EQ(g_engine.db_error, 4407);
  // failing is a local object, so the engine must not keep a pointer to it past the end of the
  // test.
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
  // all[0] still points into g_engine.memos, but its slot is free after the close, so the check on
  // the handle refuses it with 4290.
  EXPECT_EQ(dbt_write(all[0], "x", field), DbStatus::Fail);
  EXPECT_EQ(g_engine.db_error, 4290);
  EXPECT_EQ(dbt_create(path("nodir/N.DBT")), DbStatus::Fail);
  EXPECT_EQ(g_engine.db_error, 4001);
}

}  // namespace
