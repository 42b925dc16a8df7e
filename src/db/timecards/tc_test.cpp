/*
 * Exercises the timecard database on real files in a temporary folder: creation, start-up checks,
 * index rebuilds, note numbering, commits, record text, and the ordinal and stack helpers. The
 * fixture resets the global engine, database, flags and settings, then swaps the user-facing hooks
 * for recorders, so a test queues answers beforehand and reads console text, errors and exit codes
 * afterwards. A typical test creates a database, adds cards, closes it, changes bytes on disk,
 * opens it again and compares files, keys and records. Closing before the files are edited or
 * compared matters, because records and keys may still be pending while the database is open.
 */
#include "db/timecards/tc.h"
#include "db/timecards/tc_crash_run_testing.h"
#include "db/timecards/tc_testing.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dates/dates.h"
#include "db/db_testing.h"
#include "db/failing_files_testing.h"
#include "platform/clock.h"
#include "platform/flags.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/temp_dir_testing.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::uint8_t> file_bytes(const std::string& path) {
  // A file that cannot be opened gives an empty vector, just like a file of no bytes, so a test
  // that must tell the two apart checks existence or size as well.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  // The old contents are dropped first, so the file ends up exactly as long as the vector. Tests
  // use this to cut files short and, with an empty vector, to make files of no bytes.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  // The top byte is cast to unsigned before its shift: as a promoted int, a value of 128 or more
  // would not fit after moving up 24 bits. There is no range check, so the caller makes sure that
  // four bytes exist from at onwards.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t le16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

// True when no table, index or notes slot of the engine is in use. Tests ask this after a close
// and after a start-up that ended early, where a handle left open would otherwise go unnoticed.
bool engine_idle() {
  for (const DbfHandle& h : g_engine.tables)
    if (h.state != kDbfFree) return false;
  for (const NdxHandle& h : g_engine.indexes)
    if (h.in_use) return false;
  for (const DbtHandle& h : g_engine.memos)
    if (h.in_use) return false;
  return true;
}

// Base of the database tests. Each test gets its own folder and a fixed date, and everything the
// program would show or ask passes through the recorders below. Derived fixtures call this SetUp
// first and then add their cards.
class TcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_engine();
    reset_tc_database();
    reset_flags();
    reset_settings();
    reset_paths();
    // The fixed date shows up in files: the table header of a new database must hold 126, 12 and
    // 20 for it.
    clock_fix_local(2026, 12, 20);
    dir_ = make_temp_dir("tcdb-test-");
    ASSERT_FALSE(dir_.empty());
    // The setting carries a trailing slash while dir_ does not, so path() adds its own. Tests that
    // point data_dir elsewhere leave dir_ alone, and path() goes on naming the test's folder.
    g_settings.data_dir = dir_ + "/";
    // The hooks capture this fixture, so they may only be called while it lives. TearDown
    // therefore closes the database while the recorders still exist.
    TcHooks& h = g_tcdb.hooks;
    h.print = [this](std::string_view t) { console_ += t; };
    h.ask_yes_no = [this] {
      // A question nobody queued an answer for fails the test and is answered N. That is how a
      // plain tc_open_database call in a test also proves that start-up asked nothing.
      if (answers_.empty()) {
        ADD_FAILURE() << "unexpected question after: " << console_;
        return int{'N'};
      }
      int a = answers_.front();
      answers_.pop_front();
      return a;
    };
    h.show_error = [this](std::string_view t) { errors_.emplace_back(t); };
    h.wait_key = [this] {
      ++key_waits_;
      return int{13};
    };
    h.clear_screen = [this] { ++clears_; };
    h.bell = [this] { ++bells_; };
    // Unlike a real exit this returns to the caller, so the code after it still runs. Tests
    // therefore check both the recorded status and that tc_open_database itself gives false.
    h.fatal_exit = [this](int code) { fatal_codes_.push_back(code); };
  }
  void TearDown() override {
    // The close comes before the engine reset and before the folder goes, while its handles and
    // files are still there. Its status is dropped because some tests end with the database
    // already closed.
    static_cast<void>(tc_close_database());
    reset_engine();
    clock_release();
    fs::remove_all(dir_);
  }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // Closes the database and empties the folder and what the hooks saw.
  void fresh_folder() {
    // Closing first keeps handles from outliving the files they stand on. Answers still queued are
    // not cleared here, so a caller sets answers_ after this call.
    static_cast<void>(tc_close_database());
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    console_.clear();
    errors_.clear();
    fatal_codes_.clear();
    key_waits_ = clears_ = bells_ = 0;
  }

  std::set<std::string> dir_names() const {
    std::set<std::string> names;
    // Only the last part of each name is kept, and the set sorts them, so comparisons do not
    // depend on the order in which the system lists a folder. Names keep their letter case, and
    // subfolders would be listed too.
    for (const auto& e : fs::directory_iterator(dir_)) names.insert(e.path().filename().string());
    return names;
  }

  // Answers Y to the create question and opens the new database.
  void create_database() {
    // Assigning replaces whatever was queued. The question text and the screen clear are wiped
    // afterwards, so a test sees only what follows creation. A failed assertion here leaves this
    // helper only; the calling test runs on.
    answers_ = {'Y'};
    ASSERT_TRUE(tc_open_database());
    console_.clear();
    clears_ = 0;
  }

  // Every (key, record number) of an index in order.
  std::vector<std::pair<std::string, std::int32_t>> walk(int index) {
    std::vector<std::pair<std::string, std::int32_t>> out;
    NdxHandle* ndx = g_tcdb.index_slots[static_cast<std::size_t>(index)].handle;
    // Moves the index's own position, so a caller that relies on its place in the index must seek
    // again. The loop ends at the first status other than Ok, which may be the end or a damaged
    // page: on a damaged index the result is simply shorter.
    EXPECT_EQ(ndx_rewind(ndx), DbStatus::Ok);
    char key[128];
    std::int32_t recno = 0;
    while (ndx_next(ndx, key, &recno) == DbStatus::Ok) out.emplace_back(std::string(key, ndx->key_length), recno);
    return out;
  }

  std::string dir_;
  std::string console_;
  std::deque<int> answers_;
  std::vector<std::string> errors_;
  std::vector<int> fatal_codes_;
  int key_waits_ = 0, clears_ = 0, bells_ = 0;
};

// --- creating and opening ----------------------------------------------------

TEST_F(TcTest, FreshDatabaseMatchesTheLayoutByteForByte) {
  // Both Y and 27 create the database here. At the missing-index question 27 counts as a refusal
  // instead, so the two prompts treat the same key differently.
  for (int answer : {int{'Y'}, 27}) {
    SCOPED_TRACE(answer);
    fresh_folder();
    answers_ = {answer};
    ASSERT_TRUE(tc_open_database());
    EXPECT_EQ(clears_, 1);
    EXPECT_EQ(console_, "HOURDESK WARNING - NO TIMECARD DATABASE FOUND.  OK TO CREATE ONE? (Y/N) ");
    EXPECT_NE(g_tcdb.tc_table, nullptr);
    EXPECT_NE(g_tcdb.tc_notes, nullptr);
    for (const IndexSlot& slot : g_tcdb.index_slots) EXPECT_NE(slot.handle, nullptr);
    ASSERT_EQ(tc_close_database(), DbStatus::Ok);
    EXPECT_TRUE(engine_idle());

    EXPECT_EQ(dir_names(), (std::set<std::string>{"HOURDESK.DAT", "HOURDESK.NTS", "HD_DATE.NDX", "HD_CUST.NDX",
                                                  "HD_PROJ.NDX", "HD_TASK.NDX"}));
    std::vector<std::uint8_t> dat = file_bytes(path("HOURDESK.DAT"));
    // The header takes 290 bytes: 32 fixed, eight field descriptors of 32 each (288 so far), then
    // 0x0D and 0x00. The end mark 0x1A is byte 291, and with no records it follows the header at
    // once.
    ASSERT_EQ(dat.size(), 291u);
    EXPECT_EQ(dat[0], 0x83);
    EXPECT_EQ(dat[1], 126);  // 2026 - 1900
    EXPECT_EQ(dat[2], 12);
    EXPECT_EQ(dat[3], 20);
    EXPECT_EQ(le32(dat, 4), 0u);
    EXPECT_EQ(le16(dat, 8), 290);
    // The field widths add up to 35 (8 + 3 + 3 + 3 + 3 + 4 + 1 + 10), and one byte in front marks
    // an erased record, which makes 36. Other tests compute table sizes from these two numbers,
    // 290 and 36.
    EXPECT_EQ(le16(dat, 10), 36);
    for (std::size_t i = 12; i < 32; ++i) EXPECT_EQ(dat[i], 0) << i;
    struct Field {
      const char* name;
      char type;
      int width;
    };
    const Field fields[] = {{"WORKDATE", 'D', 8}, {"EMPNUM", 'N', 3},   {"CUSTCODE", 'N', 3}, {"PROJCODE", 'N', 3},
                            {"TASKCODE", 'N', 3}, {"WORKTIME", 'N', 4}, {"IOFLAG", 'N', 1},   {"NOTES", 'M', 10}};
    for (std::size_t f = 0; f < 8; ++f) {
      // Descriptor f starts at 32 + 32 * f, so the last one (f = 7) covers bytes 256 to 287 and
      // the 0x0D follows at 288.
      std::size_t at = 32 + 32 * f;
      char name[12] = {};
      std::memcpy(name, &dat[at], 11);
      EXPECT_STREQ(name, fields[f].name);
      // The name has 11 bytes and is filled with NULs, not blanks. The 12-byte buffer above leaves
      // room for a terminator even if all 11 were used.
      for (std::size_t i = std::strlen(fields[f].name); i < 11; ++i) EXPECT_EQ(dat[at + i], 0);
      EXPECT_EQ(dat[at + 11], fields[f].type);
      for (std::size_t i = 12; i < 16; ++i) EXPECT_EQ(dat[at + i], 0);
      EXPECT_EQ(dat[at + 16], fields[f].width);
      EXPECT_EQ(dat[at + 17], 0);
      for (std::size_t i = 18; i < 32; ++i) EXPECT_EQ(dat[at + i], 0);
    }
    EXPECT_EQ(dat[288], 0x0D);
    EXPECT_EQ(dat[289], 0x00);
    EXPECT_EQ(dat[290], 0x1A);

    std::vector<std::uint8_t> nts = file_bytes(path("HOURDESK.NTS"));
    ASSERT_EQ(nts.size(), 512u);
    // The first four bytes give the next free block. Block 0 is this header, so the first note
    // goes to block 1.
    EXPECT_EQ(le32(nts, 0), 1u);
    for (std::size_t i = 4; i < 512; ++i) EXPECT_EQ(nts[i], 0) << i;

    struct Index {
      const char* file;
      int key_length;
      const char* expr;
    };
    const Index indexes[] = {{"HD_DATE.NDX", 11, "EMP+WORKDATE"},
                             {"HD_CUST.NDX", 6, "EMP+CUSTCODE"},
                             {"HD_PROJ.NDX", 6, "EMP+PROJCODE"},
                             {"HD_TASK.NDX", 6, "EMP+TASKCODE"}};
    for (const Index& ix : indexes) {
      SCOPED_TRACE(ix.file);
      std::vector<std::uint8_t> ndx = file_bytes(path(ix.file));
      // Two pages of 512 bytes: the header and one empty root page. That is why the root number
      // below is 1 and the page count 2.
      ASSERT_EQ(ndx.size(), 1024u);
      EXPECT_EQ(le32(ndx, 0), 1u);
      EXPECT_EQ(le32(ndx, 4), 2u);
      EXPECT_EQ(le32(ndx, 8), 0u);
      EXPECT_EQ(le16(ndx, 12), ix.key_length);
      // Each entry is the key plus two 4-byte numbers, the child page and the record number. For
      // the date index this gives 504 / 19 = 26 keys a page, for the other three 504 / 14 = 36.
      // Tests that need a tree of a certain height depend on these limits.
      EXPECT_EQ(le16(ndx, 14), 504 / (ix.key_length + 8));
      EXPECT_EQ(le16(ndx, 16), 0);
      EXPECT_EQ(le16(ndx, 18), ix.key_length + 8);
      EXPECT_EQ(le32(ndx, 20), 0u);
      std::string expr(reinterpret_cast<const char*>(&ndx[24]));
      EXPECT_EQ(expr, ix.expr);
      // From the end of the expression on, the rest of the header page and the whole root page
      // must be zero, so no stray memory reaches the disk.
      for (std::size_t i = 24 + expr.size(); i < 1024; ++i) EXPECT_EQ(ndx[i], 0) << i;
    }
  }
}

// A refusal must come before any file is made: the folder stays empty and no handle stays open,
// besides the exit status of 1.
TEST_F(TcTest, AnsweringNoEndsWithStatusOneAndCreatesNothing) {
  answers_ = {'N'};
  EXPECT_FALSE(tc_open_database());
  EXPECT_EQ(fatal_codes_, std::vector<int>{1});
  EXPECT_TRUE(dir_names().empty());
  EXPECT_TRUE(engine_idle());
}

TEST_F(TcTest, CreatingReplacesIndexesUnderAnyCaseAndKeepsAnExistingNotesFile) {
  // The notes file is made through the note functions alone, with no table beside it. That is the
  // state in which start-up still offers to create a database although notes exist.
  ASSERT_EQ(dbt_create(path("HOURDESK.NTS")), DbStatus::Ok);
  DbtHandle* notes = nullptr;
  ASSERT_EQ(dbt_open(path("HOURDESK.NTS"), &notes), DbStatus::Ok);
  char field[kMemoFieldWidth];
  ASSERT_EQ(dbt_write(notes, "kept", field), DbStatus::Ok);
  ASSERT_EQ(dbt_close(notes), DbStatus::Ok);
  std::vector<std::uint8_t> before = file_bytes(path("HOURDESK.NTS"));
  // On a file system that tells letter case apart, these would remain as second copies next to
  // HD_DATE.NDX and HD_CUST.NDX. The listing below shows that creation removed them, whatever
  // their case.
  write_bytes(path("hd_date.ndx"), {1, 2, 3});
  write_bytes(path("Hd_Cust.Ndx"), {1, 2, 3});

  create_database();
  ASSERT_EQ(tc_close_database(), DbStatus::Ok);
  EXPECT_EQ(file_bytes(path("HOURDESK.NTS")), before);
  EXPECT_EQ(dir_names(), (std::set<std::string>{"HOURDESK.DAT", "HOURDESK.NTS", "HD_DATE.NDX", "HD_CUST.NDX",
                                                "HD_PROJ.NDX", "HD_TASK.NDX"}));
  EXPECT_EQ(file_bytes(path("HD_CUST.NDX")).size(), 1024u);
}

TEST_F(TcTest, TableThatCannotBeCreatedEndsTheProgram) {
  // The folder does not exist, so the question is still asked, as no table is found, and it is the
  // creation after Y that fails. The message names the folder without its trailing slash.
  g_settings.data_dir = dir_ + "/no-such-folder/";
  answers_ = {'Y'};
  EXPECT_FALSE(tc_open_database());
  EXPECT_EQ(console_,
            "HOURDESK WARNING - NO TIMECARD DATABASE FOUND.  OK TO CREATE ONE? (Y/N) "
            "\nUNABLE TO CREATE TIMECARD DATABASE IN " +
                dir_ +
                "/no-such-folder"
                "\nQUITTING HOURDESK PROGRAM NOW");
  EXPECT_EQ(bells_, 1);
  EXPECT_EQ(fatal_codes_, std::vector<int>{1});
}

TEST_F(TcTest, ExistingFilesOpenUnderAnyLetterCase) {
  create_database();
  add_card(7, "20261220", 1, 2, 3, 60);
  ASSERT_EQ(tc_close_database(), DbStatus::Ok);
  for (const auto& name : dir_names()) {
    std::string lower = name;
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char may hold.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    fs::rename(path(name), path(lower));
  }
  ASSERT_TRUE(tc_open_database());
  EXPECT_EQ(tc_record_count(g_tcdb.tc_table), 1);
  // Still six names: the open found the lower-case files and made no upper-case ones beside them.
  EXPECT_EQ(dir_names().size(), 6u);
  EXPECT_EQ(dir_names().count("hourdesk.dat"), 1u);
}

// Damaged files: the message of each and the end with status 1, with
// nothing left open.
TEST_F(TcTest, DamagedFilesEndStartUpWithTheirMessage) {
  struct Case {
    const char* file;
    std::size_t offset;  // byte to overwrite; in a notes file, the length it is cut to
    std::uint8_t value;
    const char* console;  // console text after the open
    const char* error;    // show_error text, "" none
  };
  const Case cases[] = {
      {"HOURDESK.DAT", 0, 0x8B, "\nERROR OPENING TIMECARD DATABASE", ""},
      {"HOURDESK.NTS", 2, 0, "\nERROR OPENING NOTES FILE", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    fresh_folder();
    create_database();
    ASSERT_EQ(tc_close_database(), DbStatus::Ok);
    std::vector<std::uint8_t> bytes = file_bytes(path(c.file));
    // The notes file is cut to 2 bytes, too short for even the 4-byte block number it starts with.
    // The table keeps its length and only has its first byte changed, from 0x83 to 0x8B.
    if (std::string(c.file) == "HOURDESK.NTS")
      bytes.resize(c.offset);
    else
      bytes[c.offset] = c.value;
    write_bytes(path(c.file), bytes);
    console_.clear();
    EXPECT_FALSE(tc_open_database());
    EXPECT_EQ(console_, c.console);
    if (*c.error) {
      EXPECT_EQ(errors_, std::vector<std::string>{c.error + dir_ + "/" + c.file});
    } else {
      EXPECT_TRUE(errors_.empty());
    }
    EXPECT_EQ(fatal_codes_, std::vector<int>{1});
    EXPECT_TRUE(engine_idle());
    // A notes file that is there but will not open is left alone.
    EXPECT_EQ(file_bytes(path(c.file)), bytes);
  }
}

// --- the missing index ---------------------------------------------------------

class TcMissingIndexTest : public TcTest {
 protected:
  void SetUp() override {
    TcTest::SetUp();
    create_database();
    add_card(7, "20261220", 12, 5, 3, 60);
    add_card(7, "19991231", 2, 5, 4, 30);
    add_card(8, "20261201", 1, 1, 1, 15);
    // Record 2 is erased but stays in the table. The rebuild must give it a key in each index all
    // the same, which the expected lists below check.
    ASSERT_EQ(dbf_erase(g_tcdb.tc_table, 2), DbStatus::Ok);
    ASSERT_EQ(tc_close_database(), DbStatus::Ok);
    fs::remove(path("HD_PROJ.NDX"));
    console_.clear();
  }
  const char* question_ =
      "\nMISSING INDEX FILES.  MUST PACK/REINDEX DATABASE FIRST!\nREBUILD THE INDEX FILES NOW? (Y/N) ";
};

TEST_F(TcMissingIndexTest, NoEndsBeforeAnythingIsOpened) {
  for (int answer : {int{'N'}, 27}) {
    answers_ = {answer};
    // The recorders are cleared by hand in each round because the folder must stay as it is:
    // fresh_folder would also remove the prepared files.
    fatal_codes_.clear();
    console_.clear();
    EXPECT_FALSE(tc_open_database());
    EXPECT_EQ(console_, question_);
    EXPECT_EQ(fatal_codes_, std::vector<int>{1});
    EXPECT_TRUE(engine_idle());
    EXPECT_FALSE(fs::exists(path("HD_PROJ.NDX")));
  }
}

TEST_F(TcMissingIndexTest, YesRebuildsEveryIndexFromTheTable) {
  answers_ = {'Y'};
  ASSERT_TRUE(tc_open_database());
  // rfind with position 0 tests whether the text begins with the question; the rebuild may print
  // more after it.
  EXPECT_EQ(console_.rfind(question_, 0), 0u);
  using Keys = std::vector<std::pair<std::string, std::int32_t>>;
  EXPECT_EQ(walk(kIndexDate), (Keys{{"00719991231", 2}, {"00720261220", 1}, {"00820261201", 3}}));
  EXPECT_EQ(walk(kIndexClient), (Keys{{"007002", 2}, {"007012", 1}, {"008001", 3}}));
  // Records 1 and 2 share the key 007005. Equal keys come out in the order of their record
  // numbers, so a rebuild that lost that order would fail here.
  EXPECT_EQ(walk(kIndexProject), (Keys{{"007005", 1}, {"007005", 2}, {"008001", 3}}));
  EXPECT_EQ(walk(kIndexTask), (Keys{{"007003", 1}, {"007004", 2}, {"008001", 3}}));
  ASSERT_EQ(tc_close_database(), DbStatus::Ok);
  EXPECT_EQ(dir_names().size(), 6u);  // no work files left behind
  console_.clear();
  ASSERT_TRUE(tc_open_database());  // and the next start asks nothing
  EXPECT_EQ(console_, "");
}

// Y rebuilds on the open table; a rebuild that fails leaves the index
// missing and no work file behind, so that the next start asks again.
TEST_F(TcMissingIndexTest, AFailedRebuildLeavesTheIndexMissingForTheNextStart) {
  FailingFiles files;
  // Only files with this text in their names fail, so the table can still be read while the
  // rebuild's temporaries cannot be written.
  files.only = ".$$$";
  files.fail_writes = true;
  g_engine.files = &files;
  answers_ = {'Y'};
  EXPECT_FALSE(tc_open_database());
  EXPECT_GT(files.writes, 0);  // the rebuild's own files refused it
  EXPECT_EQ(fatal_codes_, std::vector<int>{1});
  EXPECT_TRUE(engine_idle());
  EXPECT_FALSE(fs::exists(path("HD_PROJ.NDX")));
  EXPECT_EQ(dir_names().size(), 5u);  // the table, the notes and three indexes
  // The engine holds a plain pointer to the local object, so it is taken back before the next
  // open, which must work on real files again.
  g_engine.files = nullptr;
  answers_ = {'Y'};
  fatal_codes_.clear();
  console_.clear();
  ASSERT_TRUE(tc_open_database());
  EXPECT_EQ(console_.rfind(question_, 0), 0u);
  EXPECT_TRUE(fs::exists(path("HD_PROJ.NDX")));
}

// --- the start-up check ----------------------------------------------------------

// Every damaged copy makes start-up ask; Y rebuilds all four indexes from
// the table, N ends with status 1 and leaves every byte as it was.
TEST_F(TcTest, IndexesThatDisagreeWithTheTableAskToRebuild) {
  const std::string question = "THE INDEX FILES DO NOT AGREE WITH THE TIMECARD TABLE. REBUILD THEM NOW? (Y/N) ";
  auto index_host = [&](const char* name) { return path(name); };
  // Changes one file of a closed database of 30 cards.
  using Damage = std::function<void()>;
  auto edit_index = [&](const char* name, auto change) {
    // The copies matter: the returned function is stored in the case table and runs long after
    // name and change, parameters of this call, are gone. An assertion that fails inside leaves
    // only this function, not the test.
    return [=, this] {
      NdxHandle* h = nullptr;
      ASSERT_EQ(ndx_open(index_host(name), &h), DbStatus::Ok);
      change(h);
      ASSERT_EQ(ndx_close(h), DbStatus::Ok);
    };
  };
  auto poke_root = [&](const char* name, auto value_of_root) {
    return [=, this] {
      std::vector<std::uint8_t> b = file_bytes(path(name));
      // Bytes 0 to 3 of the file name the root page. In that page 4 bytes of key count come first,
      // then the first entry, which opens with its child page number. With the root at page 3 the
      // overwritten bytes start at 3 * 512 + 4 = 1540. Thirty date keys do not fit in one page of
      // 26, so the root does have children.
      const std::uint32_t root = le32(b, 0);
      const std::uint32_t v = value_of_root(root);
      for (int i = 0; i < 4; ++i)
        b[root * 512 + 4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
      write_bytes(path(name), b);
    };
  };
  struct Case {
    const char* what;
    Damage damage;
  };
  const std::vector<Case> cases = {
      {"29 keys over 30 records", edit_index("HD_DATE.NDX",
                                             [](NdxHandle* h) {
                                               // A newly opened index stands before its first key,
                                               // so the first ndx_next gives the lowest one.
                                               // Deleting needs both key and record number, since
                                               // several records may share a key.
                                               char key[16];
                                               std::int32_t recno = 0;
                                               ASSERT_EQ(ndx_next(h, key, &recno), DbStatus::Ok);
                                               ASSERT_EQ(ndx_delete_key(h, key, recno), DbStatus::Ok);
                                             })},
      {"31 keys over 30 records",
       edit_index("HD_CUST.NDX", [](NdxHandle* h) { ASSERT_EQ(ndx_add_key(h, "007099", 31), DbStatus::Ok); })},
      {"an index of another folder",
       [this] {
         // Builds a second database with 12 cards and takes its task index, which is sound in
         // itself but holds 12 keys over 30 records. The data folder setting is put back before
         // the copy, so that the start-up under test looks at the first folder again.
         const std::string other = dir_ + "/other";
         fs::create_directory(other);
         const std::string here = g_settings.data_dir;
         g_settings.data_dir = other + "/";
         answers_ = {'Y'};
         ASSERT_TRUE(tc_open_database());
         for (int i = 0; i < 12; ++i) add_card(9, "20261201", 1, 1, 1, 10);
         ASSERT_EQ(tc_close_database(), DbStatus::Ok);
         g_settings.data_dir = here;
         fs::copy_file(other + "/HD_TASK.NDX", path("HD_TASK.NDX"), fs::copy_options::overwrite_existing);
         fs::remove_all(other);
       }},
      {"another key length",
       [this] {
         fs::remove(path("HD_PROJ.NDX"));
         ASSERT_EQ(ndx_create(path("HD_PROJ.NDX"), "EMP+PROJCODE", 11, 'C'), DbStatus::Ok);
       }},
      {"another key expression",
       [this] {
         fs::remove(path("HD_PROJ.NDX"));
         ASSERT_EQ(ndx_create(path("HD_PROJ.NDX"), "EMP+TASKCODE", 6, 'C'), DbStatus::Ok);
       }},
      {"a page past the end", poke_root("HD_DATE.NDX", [](std::uint32_t) { return 999u; })},
      {"a cycle of pages", poke_root("HD_DATE.NDX", [](std::uint32_t root) { return root; })},
      {"a page count past the end",
       [this] {
         // Byte 4 is the lowest byte of the header's page count, so the index now claims 200
         // pages, far more than the file holds.
         std::vector<std::uint8_t> b = file_bytes(path("HD_CUST.NDX"));
         b[4] = 200;
         write_bytes(path("HD_CUST.NDX"), b);
       }},
      // An index that will not open at all holds nothing the table lacks.
      {"a key type of 2",
       [this] {
         std::vector<std::uint8_t> b = file_bytes(path("HD_CUST.NDX"));
         b[16] = 2;
         write_bytes(path("HD_CUST.NDX"), b);
       }},
      {"an index filled with text",
       [this] {
         std::string text;
         while (text.size() < 2048) text += "This is not an index at all.\r\n";
         write_bytes(path("HD_DATE.NDX"), std::vector<std::uint8_t>(text.begin(), text.end()));
       }},
      {"a table cut short",
       [this] {
         std::vector<std::uint8_t> b = file_bytes(path("HOURDESK.DAT"));
         // Leaves 25 whole records and one more byte, 290 + 900 + 1 = 1191 of the former 1371
         // bytes, while the header still says 30. Here it is the table that changed and the
         // indexes that hold too many keys.
         b.resize(290 + 25 * 36 + 1);
         write_bytes(path("HOURDESK.DAT"), b);
       }},
  };
  // With a cache of one page no index fits it: the count then reads the
  // leaves' counts in one pass and must find the same damage.
  for (const Case& c : cases) {
    for (auto [answer, cache] : {std::pair{int{'N'}, kNdxCachePagesDefault}, std::pair{int{'Y'}, kNdxCachePagesDefault},
                                 std::pair{int{'N'}, 1}, std::pair{int{'Y'}, 1}}) {
      SCOPED_TRACE(testing::Message() << c.what << " " << static_cast<char>(answer) << " cache " << cache);
      // The round before may have left a cache of one page. The default is restored while the
      // database is built, and the size under test is set just before the open.
      g_engine.ndx_cache_pages = kNdxCachePagesDefault;
      fresh_folder();
      create_database();
      for (int i = 0; i < 30; ++i)
        add_card(i % 4 == 0 ? 8 : 7, "202612" + std::to_string(10 + i % 19), i % 6 + 1, i % 5 + 1, i % 7 + 1, i);
      ASSERT_EQ(tc_close_database(), DbStatus::Ok);
      c.damage();
      // Taken after the damage, so answering N has to leave the damaged bytes exactly as they are,
      // not bring back the sound ones.
      std::map<std::string, std::vector<std::uint8_t>> before;
      for (const std::string& name : dir_names()) before[name] = file_bytes(path(name));
      console_.clear();
      fatal_codes_.clear();
      answers_ = {answer};
      g_engine.ndx_cache_pages = cache;
      const bool opened = tc_open_database();
      EXPECT_EQ(console_.substr(0, question.size()), question);
      if (answer == 'N') {
        EXPECT_FALSE(opened);
        EXPECT_EQ(fatal_codes_, std::vector<int>{1});
        EXPECT_TRUE(engine_idle());
        for (const auto& [name, bytes] : before) EXPECT_EQ(file_bytes(path(name)), bytes) << name;
        EXPECT_EQ(dir_names().size(), before.size());
        continue;
      }
      ASSERT_TRUE(opened);
      // The count is read from the opened table and not assumed to be 30, because one of the cases
      // shortens the table.
      const std::int32_t records = tc_record_count(g_tcdb.tc_table);
      for (int i = 0; i < kTcIndexCount; ++i) {
        const IndexSlot& slot = g_tcdb.index_slots[static_cast<std::size_t>(i)];
        auto keys = walk(i);
        ASSERT_EQ(static_cast<std::int32_t>(keys.size()), records) << i;
        for (const auto& [key, recno] : keys) {
          Timecard card;
          ASSERT_TRUE(tc_read_into_slot(recno, card));
          // Rebuilding each key from the card its record number leads to catches a key paired with
          // the wrong record, which a comparison of counts would miss.
          EXPECT_EQ(key, tc_build_key(tc_key_tail(card, i), slot.key_length, card.employee));
        }
        // The cases with another key length or expression replace the index file itself, so the
        // rebuilt file must carry the slot's own definition again.
        EXPECT_EQ(slot.handle->key_length, slot.key_length);
        EXPECT_EQ(slot.handle->expression, slot.expression);
      }
      ASSERT_EQ(tc_close_database(), DbStatus::Ok);
      console_.clear();
      ASSERT_TRUE(tc_open_database());  // and the next start asks nothing
      EXPECT_EQ(console_, "");
      EXPECT_EQ(dir_names().size(), 6u);
    }
  }
}

// Damage the program meets while it works (the file changed under an open
// index that keeps no page cache, so every walk reads it): one message on
// the message line however many walks and frames meet it, and the next start
// asks the rebuild question. The damage is a child pointer in the middle of
// a three-level tree: past the end, back to the root, to the page itself.
TEST_F(TcTest, IndexDamageMetWhileWorkingIsShownOnceAndAskedAboutAtTheNextStart) {
  const std::string question = "THE INDEX FILES DO NOT AGREE WITH THE TIMECARD TABLE. REBUILD THEM NOW? (Y/N) ";
  struct Case {
    const char* what;
    std::uint32_t (*target)(std::uint32_t root, std::uint32_t interior);
  };
  const Case cases[] = {
      {"a page past the end", [](std::uint32_t, std::uint32_t) { return 9999u; }},
      {"a cycle to the root", [](std::uint32_t root, std::uint32_t) { return root; }},
      {"a cycle deep in the tree", [](std::uint32_t, std::uint32_t interior) { return interior; }},
  };
  // In completely full leaves 600 date keys would need only 24 pages of 26, which one root can
  // hold. The third level thus comes from the partly filled pages that splits leave behind, and
  // the assertion on the interior page below confirms it.
  constexpr int kCards = 600;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_folder();
    g_engine.ndx_cache_pages = 0;
    create_database();
    for (int i = 0; i < kCards; ++i) {
      char date[16];
      // Gives 600 different dates in rising order: 300 a year from 1990, 25 a month. For i = 30 it
      // is 19900206, and for i = 599, the last one, 19911225.
      std::snprintf(date, sizeof date, "%04d%02d%02d", 1990 + i / 300, 1 + i % 300 / 25, 1 + i % 25);
      add_card(7, date, 1, 1, 1, i);
    }
    // Commit and reopen put the whole tree on disk before its bytes are examined and changed. The
    // empty console afterwards shows that start-up found nothing wrong with the index until then.
    ASSERT_EQ(tc_commit_save(), DbStatus::Ok);
    ASSERT_TRUE(tc_reopen_database());
    ASSERT_EQ(console_, "");

    // Root and the first interior page below it; entry 2 of that page is
    // made to point elsewhere.
    std::vector<std::uint8_t> b = file_bytes(path("HD_DATE.NDX"));
    const std::size_t entry = le16(b, 18);
    const std::uint32_t root = le32(b, 0);
    const std::uint32_t interior = le32(b, root * 512 + 4);
    ASSERT_NE(interior, 0u);
    // The first child number of a leaf entry is 0, so a number other than 0 here proves that this
    // page still has pages below it.
    ASSERT_NE(le32(b, interior * 512 + 4), 0u) << "the tree has three levels";
    // Skips the 4-byte key count and one 19-byte entry, which lands on the child number of the
    // second entry. In page 5, for example, that is byte 2560 + 4 + 19 = 2583.
    const std::size_t at = interior * 512 + 4 + entry;
    const std::uint32_t v = c.target(root, interior);
    {
      // Opened for reading and writing, the file keeps its contents and only four bytes change.
      // The braces close the stream, so the bytes are written out before the first walk reads
      // them.
      std::fstream f(path("HD_DATE.NDX"), std::ios::binary | std::ios::in | std::ios::out);
      f.seekp(static_cast<std::streamoff>(at));
      const char bytes[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                             static_cast<char>(v >> 24)};
      f.write(bytes, 4);
    }

    // Walks, frames and counts as the screens make them, each meeting it.
    NdxHandle* date_index = g_tcdb.index_slots[kIndexDate].handle;
    for (int pass = 0; pass < 3; ++pass) {
      // The walk must end early rather than circle for ever or deliver every key; how many keys it
      // still finds depends on the case.
      EXPECT_LT(walk(kIndexDate).size(), static_cast<std::size_t>(kCards));
      for (std::int32_t first = 1; first <= kCards; first += 100)
        static_cast<void>(tc_load_stack(g_tcdb.tc_table, date_index, first, 100, 7));
      static_cast<void>(tc_index_ordinal(date_index, kCards));
    }
    EXPECT_EQ(errors_, std::vector<std::string>{"DAMAGED INDEX HD_DATE.NDX: REBUILD OFFERED AT NEXT START"});
    EXPECT_EQ(g_engine.db_error, 2706);

    // The next start.
    ASSERT_EQ(tc_close_database(), DbStatus::Ok);
    console_.clear();
    answers_ = {'Y'};
    ASSERT_TRUE(tc_open_database());
    EXPECT_EQ(console_.substr(0, question.size()), question);
    // All 600 keys are back although the tree could not be walked, because the rebuild takes them
    // from the table and not from the old index.
    EXPECT_EQ(walk(kIndexDate).size(), static_cast<std::size_t>(kCards));
    EXPECT_EQ(errors_.size(), 1u);
  }
}

// A file of no bytes (a crash while an older version made it) counts as
// missing: an empty table is made anew, an empty index rebuilt.
TEST_F(TcTest, EmptyFilesCountAsMissing) {
  write_bytes(path("HOURDESK.DAT"), {});
  answers_ = {'Y'};
  ASSERT_TRUE(tc_open_database());
  EXPECT_EQ(console_, "HOURDESK WARNING - NO TIMECARD DATABASE FOUND.  OK TO CREATE ONE? (Y/N) ");
  add_card(7, "20261220", 1, 2, 3, 60);
  ASSERT_EQ(tc_close_database(), DbStatus::Ok);
  // One card adds one record of 36 bytes to the 291 bytes of an empty table.
  EXPECT_EQ(file_bytes(path("HOURDESK.DAT")).size(), 291u + 36u);
  write_bytes(path("HD_CUST.NDX"), {});
  console_.clear();
  answers_ = {'Y'};
  ASSERT_TRUE(tc_open_database());
  EXPECT_EQ(console_.rfind("\nMISSING INDEX FILES.", 0), 0u);
  EXPECT_EQ(walk(kIndexClient).size(), 1u);
}

// --- the notes file -----------------------------------------------------------------

TEST_F(TcTest, NotesFileMadeAnewStartsAboveTheHighestReference) {
  create_database();
  // These cards name blocks 37 and 5 without any note being written, which sets the highest
  // reference directly. The third card names none.
  add_card(7, "20261220", 1, 1, 1, 60, "        37");
  add_card(7, "20261221", 1, 1, 1, 60, "         5");
  add_card(7, "20261222", 1, 1, 1, 60);
  ASSERT_EQ(tc_close_database(), DbStatus::Ok);
  fs::remove(path("HOURDESK.NTS"));

  ASSERT_TRUE(tc_open_database());
  EXPECT_EQ(console_, "");
  std::vector<std::uint8_t> nts = file_bytes(path("HOURDESK.NTS"));
  // Block 37 is the highest one named. The new file holds blocks 0 to 36 in full and two bytes of
  // block 37, 37 * 512 + 2 = 18946 bytes, so even the highest reference reads as an empty note.
  ASSERT_EQ(nts.size(), 37u * 512 + 2);
  // Read while the database is open and before any note is written: the next free block must
  // already be on disk at this point.
  EXPECT_EQ(le32(nts, 0), 38u);  // already in the header
  // The cards keep their references, which now name empty notes.
  for (std::int32_t r : {1, 2}) {
    Timecard card;
    ASSERT_TRUE(tc_read_into_slot(r, card));
    EXPECT_FALSE(card.memo.empty());
    char text[kMemoTextMax];
    ASSERT_EQ(dbt_read(g_tcdb.tc_notes, card.memo.c_str(), text), DbStatus::Ok);
    EXPECT_STREQ(text, "");
  }
  char field[kMemoFieldWidth];
  ASSERT_EQ(dbt_write(g_tcdb.tc_notes, "new note", field), DbStatus::Ok);
  EXPECT_EQ(std::string(field, kMemoFieldWidth), "        38");
  // The reservation holds over a restart without a note written.
  ASSERT_TRUE(tc_reopen_database());
  ASSERT_EQ(dbt_write(g_tcdb.tc_notes, "next", field), DbStatus::Ok);
  EXPECT_EQ(std::string(field, kMemoFieldWidth), "        39");
}

// A notes file older than the table (restored from a copy, or cut short)
// holds fewer blocks than the cards name: new notes go above the highest
// block any card names and above that note's text, never inside it.
TEST_F(TcTest, NewNotesStartAboveEveryNoteTheCardsName) {
  create_database();
  for (int i = 0; i < 20; ++i) add_card(7, "20261201", 1, 1, 1, i, "", "early note " + std::to_string(i));
  ASSERT_EQ(tc_close_database(), DbStatus::Ok);
  // Taken after a close, so this copy holds the first 20 notes complete. The ten notes added below
  // exist only in the table's references once it is put back.
  const std::vector<std::uint8_t> older = file_bytes(path("HOURDESK.NTS"));
  ASSERT_TRUE(tc_open_database());
  for (int i = 20; i < 30; ++i)
    add_card(7, "20261202", 1, 1, 1, i, "", std::string(700, 'a' + static_cast<char>(i - 20)));
  Timecard last;
  ASSERT_TRUE(tc_read_into_slot(30, last));
  // The memo field is a block number in text, filled with blanks on the left, which atoi skips.
  const int last_block = std::atoi(last.memo.c_str());
  ASSERT_EQ(tc_close_database(), DbStatus::Ok);
  const std::vector<std::uint8_t> newer = file_bytes(path("HOURDESK.NTS"));

  struct Case {
    const char* what;
    std::vector<std::uint8_t> notes;
    // A lower bound only. When the last note's text is lost its length cannot be known, so room
    // for the longest note, 11 blocks, is left; when the file is whole, its real two blocks are
    // enough.
    int first_free;  // lowest block a new note may take
  };
  // Ends 100 bytes into the first block of the last note: the note begins inside the file, but its
  // end is gone.
  std::vector<std::uint8_t> cut(newer.begin(), newer.begin() + static_cast<long>(last_block) * 512 + 100);
  const Case cases[] = {
      {"an older copy", older, last_block + 11},  // the last note is not there: the longest a note can be
      {"cut inside the last note", cut, last_block + 11},
      {"whole", newer, last_block + 2},  // 700 characters and their breaks take two blocks
  };
  // With a tail of 4 records start-up reads only the last cards when the
  // notes file looks whole, and all of them when one of those names a block
  // past its end.
  for (const Case& c : cases)
    for (std::int32_t tail : {4096, 4}) {
      SCOPED_TRACE(testing::Message() << c.what << " tail " << tail);
      write_bytes(path("HOURDESK.NTS"), c.notes);
      g_tcdb.note_tail = tail;
      ASSERT_TRUE(tc_open_database());
      const std::int32_t recno = add_card(7, "20261203", 1, 1, 1, 5, "", "a new note");
      Timecard card;
      ASSERT_TRUE(tc_read_into_slot(recno, card));
      EXPECT_GE(std::atoi(card.memo.c_str()), c.first_free);
      char text[kMemoTextMax];
      ASSERT_EQ(dbt_read(g_tcdb.tc_notes, card.memo.c_str(), text), DbStatus::Ok);
      EXPECT_STREQ(text, "a new note");
      ASSERT_EQ(tc_close_database(), DbStatus::Ok);
      // The cards of the notes the file lost still read as they did, not as the new note.
      ASSERT_TRUE(tc_open_database());
      for (std::int32_t r = 21; r <= 30; ++r) {
        Timecard old;
        ASSERT_TRUE(tc_read_into_slot(r, old));
        // A lost note may fail to read or give other text, and both are accepted. What must not
        // happen is that an old card shows the text of the new one.
        if (dbt_read(g_tcdb.tc_notes, old.memo.c_str(), text) == DbStatus::Ok) {
          EXPECT_STRNE(text, "a new note") << r;
        }
      }
      ASSERT_EQ(tc_close_database(), DbStatus::Ok);
      // Take the new card away again for the next case.
      std::vector<std::uint8_t> dat = file_bytes(path("HOURDESK.DAT"));
      // Takes record 31 off by hand: the count in the header goes back to 30, the file to 290 + 30
      // * 36 + 1 = 1371 bytes, and the end mark is put behind the last record. All six rounds
      // share one table, so each must start from the same 30 cards.
      dat[4] = 30;
      dat.resize(290 + 30 * 36 + 1);
      dat.back() = 0x1A;
      write_bytes(path("HOURDESK.DAT"), dat);
      answers_ = {'Y'};  // the indexes now hold a key too many
      ASSERT_TRUE(tc_open_database());
      ASSERT_EQ(tc_close_database(), DbStatus::Ok);
    }
}

// --- commit points ------------------------------------------------------------------

TEST_F(TcTest, ReopenShowsACloseFailureOnceAndOpensAgain) {
  create_database();
  FailingFiles files;
  g_engine.files = &files;
  add_card(7, "20261220", 1, 2, 3, 60, "", "a note");
  // Set only after the card was added, so what fails is the writing of pending data during the
  // close. The reopen still gives true: the failure is reported, and the program can go on
  // working.
  files.fail_writes = true;
  EXPECT_TRUE(tc_reopen_database());
  EXPECT_EQ(errors_, std::vector<std::string>{"ERROR CLOSING TIMECARD FILES"});
  EXPECT_EQ(key_waits_, 1);
  files.fail_writes = false;
  errors_.clear();
  EXPECT_TRUE(tc_reopen_database());
  EXPECT_TRUE(errors_.empty());
  g_engine.files = nullptr;
}

TEST_F(TcTest, ReopenCommitsCardsNotesAndKeys) {
  create_database();
  for (int i = 0; i < 30; ++i)
    add_card(7, "202612" + std::to_string(10 + i % 20), i % 5 + 1, 2, 3, i, "",
             i % 3 ? "" : "note " + std::to_string(i));
  ASSERT_TRUE(tc_reopen_database());
  // Reads the header from disk while the database is open again, which shows that the reopen wrote
  // the count and did not just keep it in memory.
  EXPECT_EQ(le32(file_bytes(path("HOURDESK.DAT")), 4), 30u);
  for (int i = 0; i < kTcIndexCount; ++i)
    EXPECT_EQ(tc_index_key_count(g_tcdb.index_slots[static_cast<std::size_t>(i)].handle), 30);
  Timecard card;
  // Record 28 is the card with i = 27, a multiple of 3, and so one of those that got a note.
  ASSERT_TRUE(tc_read_into_slot(28, card));
  char text[kMemoTextMax];
  ASSERT_EQ(dbt_read(g_tcdb.tc_notes, card.memo.c_str(), text), DbStatus::Ok);
  EXPECT_STREQ(text, "note 27");
}

// A card saved and committed survives the process being killed right after:
// the record, its note and its four keys are on disk.
TEST_F(TcTest, CommittedCardsSurviveSigkill) {
  create_database();
  // Closed before the child starts, so that parent and child share no open handles or pending
  // data.
  ASSERT_EQ(tc_close_database(), DbStatus::Ok);
  ASSERT_TRUE(killed_in_child([&] {
    // The child works with default hooks instead of the fixture's recorders, whose contents would
    // be lost with the process anyway. The numbers it returns tell which step ended it when the
    // kill was not reached.
    g_tcdb.hooks = TcHooks{};
    if (!tc_open_database()) return 2;
    for (int i = 1; i <= 20; ++i) {
      add_card(7, "202612" + std::to_string(10 + i % 9), i % 4 + 1, 2, i % 3 + 1, i, "", "note " + std::to_string(i));
      if (tc_commit_save() != DbStatus::Ok) return 3;
    }
    // SIGKILL cannot be caught, so no destructor or exit handler gets a chance to write anything.
    // Whatever tc_commit_save had not yet handed to the system is gone.
    kill(getpid(), SIGKILL);
    return 4;
  }));
  reset_engine();
  ASSERT_TRUE(tc_open_database());
  ASSERT_EQ(tc_record_count(g_tcdb.tc_table), 20);
  for (int i = 0; i < kTcIndexCount; ++i)
    EXPECT_EQ(tc_index_key_count(g_tcdb.index_slots[static_cast<std::size_t>(i)].handle), 20) << i;
  for (int i = 0; i < kTcIndexCount; ++i)
    for (const auto& [key, recno] : walk(i)) {
      Timecard card;
      ASSERT_TRUE(tc_read_into_slot(recno, card));
      EXPECT_EQ(key, tc_build_key(tc_key_tail(card, i), g_tcdb.index_slots[static_cast<std::size_t>(i)].key_length,
                                  card.employee));
    }
  for (std::int32_t r : {1, 13, 20}) {
    Timecard card;
    ASSERT_TRUE(tc_read_into_slot(r, card));
    char text[kMemoTextMax];
    ASSERT_EQ(dbt_read(g_tcdb.tc_notes, card.memo.c_str(), text), DbStatus::Ok);
    // Cards are numbered from 1 here, so card i is record i and its note carries the record
    // number.
    EXPECT_EQ(std::string(text), "note " + std::to_string(r));
  }
  // New notes go after the saved ones.
  Timecard last;
  ASSERT_TRUE(tc_read_into_slot(20, last));
  char field[kMemoFieldWidth];
  ASSERT_EQ(dbt_write(g_tcdb.tc_notes, "after", field), DbStatus::Ok);
  // The next free block was committed with the cards too. Had it stayed behind, this note would
  // overwrite one of the saved ones.
  EXPECT_GT(std::atoi(std::string(field, kMemoFieldWidth).c_str()), std::atoi(last.memo.c_str()));
}

// --- keys and records -----------------------------------------------------------------

TEST(TcKeys, BuildKey) {
  struct Case {
    const char* tail;
    int key_length;
    int employee;
    const char* key;
  };
  const Case cases[] = {
      {"20261220", 11, 7, "00720261220"},  // the real century
      {"19991231", 11, 7, "00719991231"},
      {"12", 6, 7, "007012"},
      {" 12 ", 6, 7, "007012"},   // blanks trimmed
      {"1234", 6, 7, "0071234"},  // a longer tail is not cut
      {"", 6, 999, "999000"},
      {"5", 6, 0, "000005"},
  };
  // A key is the employee number in three digits followed by the trimmed tail, filled with zeros
  // on the left up to the key length. For the tail 12 and length 6, three places remain, which
  // gives 007 and 012. A longer tail makes the key longer than its length.
  for (const Case& c : cases) EXPECT_EQ(tc_build_key(c.tail, c.key_length, c.employee), c.key) << c.tail;
  EXPECT_EQ(tc_build_key(stored_date("12/20/26"), 11, 7), "00720261220");
}

// The date's length stops at the first NUL whatever bytes lie around it
// (0x01 above a NUL and bytes with the high bit set included).
TEST(TcRecords, DateLengthStopsAtTheFirstNul) {
  using namespace std::literals;
  // The literals are split after an escape because a digit right behind it would be read as part
  // of the escape. The s suffix keeps the embedded NULs, where a plain literal would end at the
  // first one.
  const std::pair<std::string, std::size_t> cases[] = {
      {"20261220"s, 8},
      {"\0"
       "2026122"s,
       0},
      {"2026\0"
       "\x01"
       "20"s,
       4},
      {"2026122\0"s, 7},
      {"\x80\xFF\x7F\x01\x01\x01\x01\x01"s, 8},
      {"\x01\0\0\x01\0\x01\x01\x01"s, 1},
      {"        "s, 8},
  };
  for (const auto& [text, length] : cases) {
    // More record text follows the eight date bytes, so a scan that ran past the date would give a
    // length above 8 and be noticed.
    const std::string record = text + "0070010020030090";  // a NUL past the date is not its
    EXPECT_EQ(tc_date_length(record.c_str()), length) << testing::PrintToString(text);
  }
}

TEST(TcRecords, ParseAndCompose) {
  const std::string nuls(10, '\0');
  struct Case {
    std::string text;
    const char* date;
    int employee, client, project, task, minutes, flag;
    const char* memo;
    // False where reading loses the original spelling: blanks in numbers come back as zeros, a
    // memo field of blanks comes back as NULs, and a short record is filled up to its full width.
    bool canonical;  // tc_record_text gives the same bytes back
  };
  const Case cases[] = {
      {"202612200070120030040123"
       "1" +
           nuls,
       "20261220", 7, 12, 3, 4, 123, 1, "", true},
      {"202612200070120030040123"
       "0        12",
       "20261220", 7, 12, 3, 4, 123, 0, "        12", true},
      {"202612200070120030040123"
       "0          ",
       "20261220", 7, 12, 3, 4, 123, 0, "", false},
      {"19991231  7 12  3  4 1230", "19991231", 7, 12, 3, 4, 123, 0, "", false},  // blank-padded numbers
      {"2026122000701", "20261220", 7, 1, 0, 0, 0, 0, "", false},                 // cut short
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Timecard card;
    // The card is reused in the program, so parsing must replace the old memo even when the record
    // names none.
    card.memo = "stale";
    tc_parse_record(c.text, 42, true, card);
    EXPECT_EQ(card.recno, 42);
    EXPECT_TRUE(card.erased);
    EXPECT_EQ(card.date, c.date);
    EXPECT_EQ(card.employee, c.employee);
    EXPECT_EQ(card.client, c.client);
    EXPECT_EQ(card.project, c.project);
    EXPECT_EQ(card.task, c.task);
    EXPECT_EQ(card.minutes, c.minutes);
    EXPECT_EQ(card.export_flag, c.flag);
    EXPECT_EQ(card.memo, c.memo);
    if (c.canonical) {
      EXPECT_EQ(tc_record_text(card), c.text);
    }
    EXPECT_EQ(tc_record_text(card).size(), 35u);
  }
  // Numbers outside their field are limited and not cut: employee 1000 becomes 999, client -5
  // becomes 000 and 12345 minutes become 9999. Dropping digits would instead turn them into other
  // numbers that look valid.
  Timecard wide;
  wide.date = "20261220";
  wide.employee = 1000;
  wide.client = -5;
  wide.task = 7;
  wide.minutes = 12345;
  EXPECT_EQ(tc_record_text(wide),
            "20261220999000000007"
            "9999"
            "0" +
                nuls);
}

// --- the stack helpers ------------------------------------------------------------------

// Six cards of employees 7 and 8 added out of order. Date index order:
// ordinal 1 r6 (007 19991231), 2 r3, 3 r4, 4 r1, 5 r2 (008), 6 r5 (008).
class TcStackTest : public TcTest {
 protected:
  void SetUp() override {
    TcTest::SetUp();
    create_database();
    add_card(7, "20261203", 1, 1, 1, 10);
    add_card(8, "20261201", 1, 1, 1, 20);
    add_card(7, "20261201", 3, 1, 1, 30, "", "a note");
    add_card(7, "20261202", 2, 1, 1, 40);
    add_card(8, "20261205", 1, 1, 1, 50);
    add_card(7, "19991231", 1, 1, 1, 60);
    ASSERT_EQ(dbf_erase(g_tcdb.tc_table, 4), DbStatus::Ok);
    // Valid only while the database stays open: a close or rebuild gives the slot another handle,
    // and this copy would not follow.
    date_ = g_tcdb.index_slots[kIndexDate].handle;
  }
  // Reads the slots the last tc_load_stack filled. n should be the count it returned, since later
  // slots may still hold cards of an earlier load.
  std::vector<std::int32_t> slot_recnos(int n) const {
    std::vector<std::int32_t> out;
    for (int i = 0; i < n; ++i) out.push_back(g_stack.slots[static_cast<std::size_t>(i)].recno);
    return out;
  }
  NdxHandle* date_ = nullptr;
};

TEST_F(TcStackTest, LoadStackTakesOnePersonFromAnOrdinal) {
  struct Case {
    std::int32_t first;
    int max;
    int employee;
    std::vector<std::int32_t> recnos;
  };
  const Case cases[] = {
      {1, 100, 7, {6, 3, 4, 1}},                                          // stops at the first key of 008
      {3, 100, 7, {4, 1}},       {1, 2, 7, {6, 3}}, {5, 100, 8, {2, 5}},  // ends with the index
      {1, 100, 8, {}},                                                    // the first key is another person's
      {7, 100, 8, {}},                                                    // past the end
      {0, 100, 7, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << "/" << c.max << "/" << c.employee);
    // Ordinals start at 1. A load ends at max cards, at the first key of another employee or at
    // the end of the index, and a start outside the index gives 0 cards and not an error.
    int n = tc_load_stack(g_tcdb.tc_table, date_, c.first, c.max, c.employee);
    EXPECT_EQ(slot_recnos(n), c.recnos);
  }
  // Loads again because the last case left nothing loaded. Slot 1 then holds record 3, the card
  // with the note, and slot 2 holds the erased record 4: erased cards are loaded and marked, not
  // skipped.
  ASSERT_EQ(tc_load_stack(g_tcdb.tc_table, date_, 1, 100, 7), 4);
  const Timecard& noted = g_stack.slots[1];
  EXPECT_EQ(noted.date, "20261201");
  EXPECT_EQ(noted.client, 3);
  EXPECT_EQ(noted.minutes, 30);
  EXPECT_FALSE(noted.memo.empty());
  EXPECT_TRUE(g_stack.slots[2].erased);
  EXPECT_FALSE(g_stack.slots[3].erased);
  EXPECT_TRUE(console_.empty());
}

TEST_F(TcStackTest, NumberModeShowsOrdinalsAndLeavesTheRecords) {
  g_flags.number_mode = 1;
  ASSERT_EQ(tc_load_stack(g_tcdb.tc_table, date_, 2, 100, 7), 3);
  // The stored minutes of records 3, 4 and 1, which stand at ordinals 2 to 4. The slots show those
  // ordinals in place of the minutes, so code that needs the real value has to go through
  // tc_record_minutes.
  const int stored[] = {30, 40, 10};
  for (int i = 0; i < 3; ++i) {
    const Timecard& slot = g_stack.slots[static_cast<std::size_t>(i)];
    EXPECT_EQ(slot.minutes, 2 + i);
    EXPECT_EQ(tc_record_minutes(slot), stored[i]);
  }
}

TEST_F(TcStackTest, DiagnosticModeListsTheCardsAndWaitsOnAFullFrame) {
  g_flags.diagnostic_mode = 1;
  ASSERT_EQ(tc_load_stack(g_tcdb.tc_table, date_, 5, 100, 8), 2);
  EXPECT_EQ(clears_, 1);
  EXPECT_EQ(key_waits_, 0);
  // Each line shows the index ordinal, the record number and the record's text up to the memo
  // field: date, four codes, minutes and flag, 25 characters in all.
  EXPECT_EQ(console_,
            "\nNDX#   5, DBF#   2  '2026120100800100100100200'"
            "\nNDX#   6, DBF#   5  '2026120500800100100100500'");
  // The same two cards, but with a limit of 2 the frame is full and a key is awaited. With the
  // limit of 100 above the list ended before the frame was full, and there was no wait.
  ASSERT_EQ(tc_load_stack(g_tcdb.tc_table, date_, 5, 2, 8), 2);
  EXPECT_EQ(key_waits_, 1);
}

TEST_F(TcStackTest, OrdinalHelpersAgree) {
  struct Case {
    std::int32_t recno;
    std::int32_t ordinal;
  };
  for (const Case& c : {Case{6, 1}, Case{3, 2}, Case{4, 3}, Case{1, 4}, Case{2, 5}, Case{5, 6}}) {
    SCOPED_TRACE(c.recno);
    EXPECT_EQ(tc_index_ordinal(date_, c.recno), c.ordinal);
    std::string text;
    bool erased = false;
    std::int32_t recno = 0;
    ASSERT_TRUE(tc_fetch_nth(g_tcdb.tc_table, date_, c.ordinal, text, erased, recno));
    EXPECT_EQ(recno, c.recno);
    EXPECT_EQ(erased, c.recno == 4);
    EXPECT_EQ(text.size(), 35u);
    // Skipping to ordinal n places the index just before pair n, so the following read delivers
    // that pair and not the one after it.
    ASSERT_TRUE(tc_index_skip(date_, c.ordinal));
    std::string key;
    ASSERT_TRUE(tc_next_into_slot0(date_, key));
    EXPECT_EQ(g_stack.slots[0].recno, c.recno);
    EXPECT_EQ(key, tc_build_key(g_stack.slots[0].date, 11, g_stack.slots[0].employee));
  }
  // A record the index does not hold gives 0, which cannot be mistaken for a place because
  // ordinals start at 1.
  EXPECT_EQ(tc_index_ordinal(date_, 99), 0);
  std::string text;
  bool erased = false;
  std::int32_t recno = 0;
  EXPECT_FALSE(tc_fetch_nth(g_tcdb.tc_table, date_, 7, text, erased, recno));
  EXPECT_FALSE(tc_index_skip(date_, 0));
  EXPECT_FALSE(tc_index_skip(date_, 8));
}

// Ordinals by key must match the walk from the first key, also where one
// key's pairs fill several leaves, and where a record no longer gives the
// key the index holds for it.
TEST_F(TcTest, OrdinalOfEveryCardMatchesTheWalk) {
  create_database();
  for (int n = 0; n < 600; ++n)
    add_card(3 + n % 2, n % 5 == 0 ? "20261201" : "2026120" + std::to_string(1 + n % 3), 1 + n % 2, n % 50, 9, 10);
  // Record 10 now says another date than its key in the date index.
  std::string text = "20991231" + tc_record_text(Timecard{}).substr(8);
  // Record 10 was added with n = 9, so its employee is 4 and stays so. The rest comes from an
  // empty card, so client, project and task become 0 as well, and the record disagrees with its
  // key in all four indexes. A lookup by the key built from the record must therefore still find
  // the pair.
  text.replace(8, 3, "004");
  ASSERT_EQ(dbf_update(g_tcdb.tc_table, 10, text.c_str()), DbStatus::Ok);
  for (const IndexSlot& slot : g_tcdb.index_slots) {
    // The full order is collected first, because tc_index_ordinal moves the index and would
    // disturb a walk in progress. In the task index 600 cards share just two keys, 300 each at no
    // more than 36 a page, so one key spans at least nine leaves.
    std::vector<std::int32_t> order;
    ASSERT_EQ(ndx_rewind(slot.handle), DbStatus::Ok);
    char key[128];
    std::int32_t recno = 0;
    while (ndx_next(slot.handle, key, &recno) == DbStatus::Ok) order.push_back(recno);
    ASSERT_EQ(order.size(), 600u);
    for (std::size_t i = 0; i < order.size(); ++i) {
      ASSERT_EQ(tc_index_ordinal(slot.handle, order[i]), static_cast<std::int32_t>(i + 1)) << slot.key_length;
      // Besides giving the number, the lookup must leave the index standing on the pair it found.
      ASSERT_EQ(ndx_current(slot.handle, key, &recno), DbStatus::Ok);
      ASSERT_EQ(recno, order[i]);
    }
    EXPECT_EQ(tc_index_ordinal(slot.handle, 601), 0);
  }
}

TEST_F(TcStackTest, Counts) {
  EXPECT_EQ(tc_record_count(g_tcdb.tc_table), 6);
  // The erased record 4 counts here too: table and indexes both hold all six.
  EXPECT_EQ(tc_count_timecards(), 6);
  for (const IndexSlot& slot : g_tcdb.index_slots) EXPECT_EQ(tc_index_key_count(slot.handle), 6);
  EXPECT_EQ(tc_record_count(nullptr), 0);
  EXPECT_EQ(tc_index_key_count(nullptr), 0);
  ASSERT_EQ(tc_close_database(), DbStatus::Ok);
  EXPECT_EQ(tc_count_timecards(), 6);  // opened just for the count
  EXPECT_TRUE(engine_idle());
  fs::remove(path("HOURDESK.DAT"));
  EXPECT_EQ(tc_count_timecards(), 0);
  EXPECT_EQ(console_, "\nERROR OPENING HOURDESK DATABASE FOR REC_CNT");
  EXPECT_EQ(fatal_codes_, std::vector<int>{1});
}

TEST_F(TcStackTest, UpdateKeyReplacesAKeyAndReportsFailures) {
  IndexSlot& client = g_tcdb.index_slots[kIndexClient];
  // Only the tails are set; tc_update_key joins them with the employee number. Record 4 thus moves
  // from 007002 to 007009. The last number, 1, asks for the old key to be removed first, while 0
  // further down only adds.
  client.old_tail = "2";
  client.new_tail = "9";
  EXPECT_EQ(tc_update_key(kIndexClient, 4, 7, 1), DbStatus::Ok);
  using Keys = std::vector<std::pair<std::string, std::int32_t>>;
  EXPECT_EQ(walk(kIndexClient),
            (Keys{{"007001", 1}, {"007001", 6}, {"007003", 3}, {"007009", 4}, {"008001", 2}, {"008001", 5}}));
  EXPECT_TRUE(errors_.empty());

  // The old key is not there: reported, and the new key is added all the same.
  client.old_tail = "5";
  client.new_tail = "8";
  EXPECT_EQ(tc_update_key(kIndexClient, 4, 7, 1), DbStatus::NotFound);
  EXPECT_EQ(errors_, std::vector<std::string>{"KEY REMOVAL FAILED"});
  EXPECT_EQ(key_waits_, 0);
  // Seven keys over six records: record 4 now has 007009 and 007008, because the add went ahead
  // although the removal found nothing. The status returned is that of the removal.
  EXPECT_EQ(tc_index_key_count(client.handle), 7);

  // Batch callers report the status themselves.
  errors_.clear();
  client.old_tail = "5";
  EXPECT_EQ(tc_update_key(kIndexClient, 4, 7, 1, TcReport::Quiet), DbStatus::NotFound);
  EXPECT_TRUE(errors_.empty());

  // A failed add: the message and a key wait.
  ASSERT_EQ(ndx_close(client.handle), DbStatus::Ok);
  // The handle in the slot was closed beforehand, so the add has nothing to work on. Unlike a
  // failed removal, this failure also waits for a key.
  EXPECT_EQ(tc_update_key(kIndexClient, 4, 7, 0), DbStatus::Fail);
  EXPECT_EQ(errors_, std::vector<std::string>{"KEY ADD FAILED"});
  EXPECT_EQ(key_waits_, 1);
  // The handle is already closed. Emptying the slot keeps the close in TearDown from using it
  // again.
  client.handle = nullptr;
}

// --- independent readers --------------------------------------------------------------

// Runs a shell command and gives what it wrote on its standard output.
std::string command_output(const std::string& command, int* status) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  // A pipe that cannot be opened gives status -1 and empty output. Otherwise status is what pclose
  // returns, the raw wait status, in which 0 stands for a normal exit with code 0.
  if (!pipe) {
    *status = -1;
    return out;
  }
  char buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  *status = pclose(pipe);
  return out;
}

// python3-dbfread reads the table with its notes and Perl's XBase::Index
// walks and seeks the four indexes of a database this program wrote; they
// see what the program itself sees.
TEST_F(TcTest, IndependentReadersSeeWhatTheProgramWrote) {
  // The reader scripts lie in the source tree, so without this variable the test is skipped. The
  // two checks after it try to load each reader's library before any database is made.
  const char* source = std::getenv("HD_SOURCE_DIR");
  if (!source) GTEST_SKIP() << "HD_SOURCE_DIR not set";
  if (std::system("/usr/bin/python3 -c 'import dbfread' 2>/dev/null") != 0)
    HD_PEER_MISSING("python3-dbfread is not installed");
  if (std::system("perl -MXBase::Index -e 1 2>/dev/null") != 0) HD_PEER_MISSING("XBase::Index is not installed");
  create_database();
  // 60 cards: the date and client indexes grow to two levels.
  for (int i = 0; i < 60; ++i) {
    std::string date = (i % 4 == 0 ? "199912" : "202601") + std::to_string(10 + i % 18);
    std::string note = i % 7 == 0 ? "note " + std::to_string(i) : i == 10 ? "two\r\nlines" : "";
    add_card(i % 3 == 0 ? 8 : 7, date, i % 11 + 1, i % 5 + 1, i % 13 + 1, i * 17, "", note);
  }
  for (std::int32_t r : {5, 33}) ASSERT_EQ(dbf_erase(g_tcdb.tc_table, r), DbStatus::Ok);
  std::string expected_table =
      "WORKDATE:D:8:0 EMPNUM:N:3:0 CUSTCODE:N:3:0 PROJCODE:N:3:0 TASKCODE:N:3:0 "
      "WORKTIME:N:4:0 IOFLAG:N:1:0 NOTES:M:10:0\n";
  // Erased records are gathered apart and appended after the loop, as the dump lists the records
  // in use first and the erased ones, marked with a star, behind them.
  std::string erased_lines;
  for (std::int32_t r = 1; r <= 60; ++r) {
    Timecard card;
    ASSERT_TRUE(tc_read_into_slot(r, card));
    std::string note;
    if (!card.memo.empty()) {
      char text[kMemoTextMax];
      ASSERT_EQ(dbt_read(g_tcdb.tc_notes, card.memo.c_str(), text), DbStatus::Ok);
      // A stored line end is 0x8D 0x0A, which a cp437 reader shows as U+00EC and LF.
      for (const char* p = text; *p; ++p)
        note += *p == '\r' ? std::string("\xC3\xAC") : *p == '\n' ? std::string("\\n") : std::string(1, *p);
    }
    std::string line = std::string(card.erased ? "*" : " ") + card.date + "|" + std::to_string(card.employee) + "|" +
                       std::to_string(card.client) + "|" + std::to_string(card.project) + "|" +
                       std::to_string(card.task) + "|" + std::to_string(card.minutes) + "|" +
                       std::to_string(card.export_flag) + "|" + note + "\n";
    (card.erased ? erased_lines : expected_table) += line;
  }
  expected_table += erased_lines;

  std::string expected_indexes;
  std::string args;
  for (int i = 0; i < kTcIndexCount; ++i) {
    const IndexSlot& slot = g_tcdb.index_slots[static_cast<std::size_t>(i)];
    auto keys = walk(i);
    expected_indexes += slot.expression + " " + std::to_string(slot.key_length) + "\n";
    for (const auto& [key, recno] : keys) expected_indexes += key + " " + std::to_string(recno) + "\n";
    // The middle key is the one the Perl reader must seek. Several records may share it, so the
    // record number expected comes from ndx_seek and not from the place in the walk.
    const std::string& probe = keys[keys.size() / 2].first;
    std::int32_t found = 0;
    ASSERT_EQ(ndx_seek(slot.handle, probe.c_str(), &found), DbStatus::Ok);
    expected_indexes += "seek " + probe + " " + std::to_string(found) + "\n";
    args += " " + path(slot.file_name) + "=" + probe;
  }
  // The readers are separate processes that see only what is in the files, so everything pending
  // must be written before they run.
  ASSERT_EQ(tc_close_database(), DbStatus::Ok);

  int status = 0;
  // The output encoding is set explicitly because the dump contains a character outside ASCII for
  // each stored line end, and the expected text holds its UTF-8 bytes.
  std::string table = command_output("PYTHONIOENCODING=utf-8 /usr/bin/python3 " + std::string(source) +
                                         "/tests/dbase/dbfread_dump.py --timecards " + path("HOURDESK.DAT") + " " +
                                         path("HOURDESK.NTS"),
                                     &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(table, expected_table);
  std::string indexes =
      command_output("perl " + std::string(source) + "/tests/dbase/xbase_index.pl show" + args, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(indexes, expected_indexes);
}

}  // namespace
