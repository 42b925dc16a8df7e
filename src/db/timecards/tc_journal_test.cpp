// Saves are all or nothing: a scripted series of adds with notes, each
// committed, is interrupted at every call that changes a file (killed
// before it, killed half way through a write, the call failing, a write
// cut short as on a full disk). Whatever happens, the files afterwards are
// byte for byte those of the uninterrupted run after some number of whole
// commits, and those states hold every card wholly (record, note, four
// keys) with every index agreeing with the table key by key.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "db/db_testing.h"
#include "db/failing_files_testing.h"
#include "db/journal.h"
#include "db/power_cut_testing.h"
#include "db/timecards/tc.h"
#include "db/timecards/tc_crash_run_testing.h"
#include "db/timecards/tc_rebuild.h"
#include "platform/clock.h"
#include "platform/flags.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/temp_dir_testing.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;
const char* const kFiles[] = {"HOURDESK.DAT", "HOURDESK.NTS", "HD_DATE.NDX",
                              "HD_CUST.NDX",  "HD_PROJ.NDX",  "HD_TASK.NDX"};
using Snapshot = std::map<std::string, Bytes>;

Bytes file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
void write_bytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The closing checksums of the two journal versions, written here from
// their description: version 2 ends in a 32-bit FNV-1a of every byte
// before it; version 3 in a 64-bit FNV-1a over little-endian words in
// four lanes (word i in lane i % 4, a last part word zero-padded), the
// lanes then the byte count folded in.
std::uint32_t journal_sum_v2(const Bytes& b) {
  std::uint32_t h = 2166136261u;
  for (std::uint8_t c : b) h = (h ^ c) * 16777619u;
  return h;
}
std::uint64_t journal_sum_v3(const Bytes& b) {
  constexpr std::uint64_t kBasis = 14695981039346656037ull, kPrime = 1099511628211ull;
  std::uint64_t lanes[4] = {kBasis, kBasis, kBasis, kBasis};
  for (std::size_t w = 0; w * 8 < b.size(); ++w) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < 8 && w * 8 + i < b.size(); ++i) v |= std::uint64_t{b[w * 8 + i]} << (8 * i);
    lanes[w % 4] = (lanes[w % 4] ^ v) * kPrime;
  }
  std::uint64_t h = kBasis;
  for (std::uint64_t l : lanes) h = (h ^ l) * kPrime;
  return (h ^ b.size()) * kPrime;
}
// The digest of a block's new bytes: version 2 FNV-1a 64-bit byte by
// byte; version 3 FNV-1a 64-bit over little-endian words (a last part
// word zero-padded), then over the byte count.
std::uint64_t block_digest(std::string_view b, int version) {
  constexpr std::uint64_t kBasis = 14695981039346656037ull, kPrime = 1099511628211ull;
  std::uint64_t h = kBasis;
  if (version == 2) {
    for (unsigned char c : b) h = (h ^ c) * kPrime;
    return h;
  }
  for (std::size_t w = 0; w * 8 < b.size(); ++w) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < 8 && w * 8 + i < b.size(); ++i)
      v |= std::uint64_t{static_cast<unsigned char>(b[w * 8 + i])} << (8 * i);
    h = (h ^ v) * kPrime;
  }
  return (h ^ b.size()) * kPrime;
}
void put_le(Bytes& out, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// A journal of version 3 as one of version 2 says it: the same files and
// blocks (a version 2 journal may leave out the blocks past a file's old
// length), each block's digest taken the version 2 way over its bytes in
// the files after the commit (after, by bare name), under the other
// version byte and checksum. Only for journals that create no file.
Bytes as_version_2(const Bytes& v3, const std::map<std::string, Bytes>& after) {
  std::size_t at = 8;
  const auto take = [&](int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= std::uint64_t{v3.at(at + static_cast<std::size_t>(i))} << (8 * i);
    at += static_cast<std::size_t>(n);
    return v;
  };
  Bytes out(v3.begin(), v3.begin() + 8);
  out[7] = 0x02;
  const std::uint64_t files = take(4);
  put_le(out, files, 4);
  for (std::uint64_t f = 0; f < files; ++f) {
    const auto name_length = static_cast<std::size_t>(take(2));
    const std::string name(v3.begin() + static_cast<long>(at), v3.begin() + static_cast<long>(at + name_length));
    at += name_length;
    put_le(out, name_length, 2);
    out.insert(out.end(), name.begin(), name.end());
    put_le(out, take(8), 8);
    put_le(out, take(8), 8);
    const std::uint64_t pieces = take(4);
    put_le(out, pieces, 4);
    const Bytes& now = after.at(name);
    for (std::uint64_t k = 0; k < pieces; ++k) {
      const std::uint64_t offset = take(8), was = take(2), now_count = take(2);
      put_le(out, offset, 8);
      put_le(out, was, 2);
      put_le(out, now_count, 2);
      out.insert(out.end(), v3.begin() + static_cast<long>(at), v3.begin() + static_cast<long>(at + was));
      at += static_cast<std::size_t>(was) + 8;
      const auto* first = reinterpret_cast<const char*>(now.data() + offset);
      put_le(out, block_digest(std::string_view(first, static_cast<std::size_t>(now_count)), 2), 8);
    }
  }
  EXPECT_EQ(at + 8, v3.size());
  put_le(out, journal_sum_v2(out), 4);
  return out;
}

class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_engine();
    reset_tc_database();
    reset_flags();
    reset_settings();
    reset_paths();
    clock_fix_local(2026, 12, 20);
    // Memory-backed when the machine has it: the matrix syncs thousands of times.
    char shm[] = "/dev/shm/tcjnl-test-XXXXXX";
    dir_ = mkdtemp(shm) ? std::string(shm) : make_temp_dir("tcjnl-test-");
    ASSERT_FALSE(dir_.empty());
    g_settings.data_dir = dir_ + "/";
    quiet_hooks();
  }
  void TearDown() override {
    static_cast<void>(tc_close_database());
    reset_engine();
    clock_release();
    fs::remove_all(dir_);
  }
  void quiet_hooks() {
    g_tcdb.hooks = TcHooks{};
    g_tcdb.hooks.print = [this](std::string_view t) { console_ += t; };
    g_tcdb.hooks.ask_yes_no = [this] {
      if (answers_.empty()) return int{'N'};
      const int a = answers_.front();
      answers_.pop_front();
      return a;
    };
    g_tcdb.hooks.fatal_exit = [this](int code) { fatal_codes_.push_back(code); };
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  Snapshot snapshot() const {
    Snapshot s;
    for (const char* f : kFiles) s[f] = file_bytes(path(f));
    return s;
  }
  void restore(const Snapshot& s) const {
    for (const auto& [name, bytes] : s) write_bytes(path(name), bytes);
    fs::remove(path("HOURDESK.JNL"));
  }

  // The card of step k of the script (and of the base), with its note.
  static Timecard card_of(int k) {
    Timecard card;
    card.date = "202612" + std::to_string(10 + (k * 7) % 19);
    card.employee = k % 3 == 0 ? 8 : 7;
    card.client = 1 + k % 5;
    card.project = 1 + (k * 3) % 7;
    card.task = 1 + k % 4;
    card.minutes = 15 + k;
    return card;
  }
  static std::string note_of(int k) { return "note of card " + std::to_string(k); }

  // Adds card k as the entry form does: note, record, four keys.
  static DbStatus add_card(int k) {
    Timecard card = card_of(k);
    card.recno = tc_record_count(g_tcdb.tc_table) + 1;
    char field[kMemoFieldWidth];
    DbStatus st = dbt_write(g_tcdb.tc_notes, note_of(k).c_str(), field);
    if (st != DbStatus::Ok) return st;
    card.memo.assign(field, kMemoFieldWidth);
    const std::string text = tc_record_text(card);
    st = dbf_append(g_tcdb.tc_table, card.recno, text.data());
    if (st != DbStatus::Ok) return st;
    return tc_add_keys(card, TcReport::Quiet);
  }

  // With the database open: every record is card k of its position with
  // its note, and every index holds exactly the keys the records give.
  void expect_agreement() {
    const std::int32_t count = tc_record_count(g_tcdb.tc_table);
    using Pairs = std::multiset<std::pair<std::string, std::int32_t>>;
    std::array<Pairs, kTcIndexCount> want;
    for (std::int32_t r = 1; r <= count; ++r) {
      Timecard card;
      ASSERT_TRUE(tc_read_into_slot(r, card));
      const Timecard expected = card_of(static_cast<int>(r) - 1);
      EXPECT_EQ(card.date, expected.date) << r;
      EXPECT_EQ(card.minutes, expected.minutes) << r;
      char text[kMemoTextMax];
      ASSERT_EQ(dbt_read(g_tcdb.tc_notes, card.memo.c_str(), text), DbStatus::Ok) << r;
      EXPECT_EQ(std::string(text), note_of(static_cast<int>(r) - 1)) << r;
      for (int i = 0; i < kTcIndexCount; ++i)
        want[static_cast<std::size_t>(i)].emplace(
            tc_build_key(tc_key_tail(card, i), g_tcdb.index_slots[static_cast<std::size_t>(i)].key_length,
                         card.employee),
            r);
    }
    for (int i = 0; i < kTcIndexCount; ++i) {
      NdxHandle* ndx = g_tcdb.index_slots[static_cast<std::size_t>(i)].handle;
      std::vector<std::pair<std::string, std::int32_t>> walked;
      ASSERT_EQ(ndx_rewind(ndx), DbStatus::Ok);
      char key[128];
      std::int32_t recno = 0;
      while (ndx_next(ndx, key, &recno) == DbStatus::Ok) walked.emplace_back(std::string(key, ndx->key_length), recno);
      EXPECT_TRUE(std::is_sorted(walked.begin(), walked.end())) << i;
      const Pairs got(walked.begin(), walked.end());
      EXPECT_EQ(got, want[static_cast<std::size_t>(i)]) << i;
      EXPECT_EQ(tc_index_key_count(ndx), count) << i;
    }
  }

  std::string dir_;
  std::string console_;
  std::deque<int> answers_;
  std::vector<int> fatal_codes_;
};

constexpr int kBase = 30;   // cards before the script: the date index has split once
constexpr int kSteps = 12;  // cards the script adds; leaves of every index split on the way

class CrashMatrixTest : public JournalTest {
 protected:
  void SetUp() override {
    JournalTest::SetUp();
    answers_ = {'Y'};
    ASSERT_TRUE(tc_open_database());
    for (int k = 0; k < kBase; ++k) ASSERT_EQ(add_card(k), DbStatus::Ok);
    ASSERT_EQ(tc_commit_save(), DbStatus::Ok);
    ASSERT_EQ(tc_close_database(), DbStatus::Ok);
    states_.push_back(snapshot());
    // The uninterrupted run, and the files after each of its commits.
    g_engine.files = &counter_;
    run_script([&](int) { states_.push_back(snapshot()); });
    g_engine.files = nullptr;
    ASSERT_EQ(states_.size(), static_cast<std::size_t>(kSteps + 1));
    ASSERT_GT(counter_.calls, kSteps * 8);
  }

  // Opens the database, adds the kSteps cards with a commit after each, and
  // closes it. A commit that fails is checked and the card added again.
  // after_commit(k) runs once card k is committed.
  template <class After>
  void run_script(After after_commit) {
    ASSERT_TRUE(tc_open_database());
    for (int k = kBase; k < kBase + kSteps; ++k) {
      DbStatus st = add_card(k);
      if (st == DbStatus::Ok)
        st = tc_commit_save();
      else
        tc_abandon_save();
      if (st != DbStatus::Ok) {
        // Put back at once: the files are those after the last commit,
        // and the same card can be saved again (once there is room).
        if (faults_) faults_->mode = CrashFiles::Count;
        EXPECT_EQ(snapshot(), states_[static_cast<std::size_t>(k - kBase)]) << "card " << k;
        EXPECT_FALSE(fs::exists(path("HOURDESK.JNL")));
        ASSERT_NE(g_tcdb.tc_table, nullptr);
        ASSERT_EQ(add_card(k), DbStatus::Ok);
        ASSERT_EQ(tc_commit_save(), DbStatus::Ok);
      }
      after_commit(k);
    }
    ASSERT_EQ(tc_close_database(), DbStatus::Ok);
  }

  // The index of the state the files equal, or -1.
  int state_now() const {
    const Snapshot now = snapshot();
    for (std::size_t i = 0; i < states_.size(); ++i)
      if (states_[i] == now) return static_cast<int>(i);
    return -1;
  }

  CrashFiles counter_;
  CrashFiles* faults_ = nullptr;  // the layer of an in-process run
  std::vector<Snapshot> states_;
};

TEST_F(CrashMatrixTest, EveryStateOfTheRunHoldsWholeCardsAndAgreeingIndexes) {
  for (std::size_t i = 0; i < states_.size(); ++i) {
    SCOPED_TRACE(i);
    restore(states_[i]);
    ASSERT_TRUE(tc_open_database());
    EXPECT_EQ(tc_record_count(g_tcdb.tc_table), kBase + static_cast<std::int32_t>(i));
    expect_agreement();
    ASSERT_EQ(tc_close_database(), DbStatus::Ok);
    EXPECT_EQ(snapshot(), states_[i]);  // opening and closing writes nothing
  }
  // The indexes grew: leaves split while the script ran.
  EXPECT_GT(states_.back().at("HD_CUST.NDX").size(), states_.front().at("HD_CUST.NDX").size());
  EXPECT_GT(states_.back().at("HD_TASK.NDX").size(), states_.front().at("HD_TASK.NDX").size());
  // Another dBASE reader sees every card of the last state.
  const char* source = std::getenv("HD_SOURCE_DIR");
  if (!source) return;
  if (std::system("/usr/bin/python3 -c 'import dbfread' 2>/dev/null") != 0)
    HD_PEER_MISSING("python3-dbfread is not installed");
  restore(states_.back());
  const std::string command = "PYTHONIOENCODING=utf-8 /usr/bin/python3 " + std::string(source) +
                              "/tests/dbase/dbfread_dump.py --timecards " + path("HOURDESK.DAT") + " " +
                              path("HOURDESK.NTS") + " | grep -c 'note of card'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[64] = {};
  ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);
  pclose(pipe);
  EXPECT_EQ(std::atoi(line), kBase + kSteps);
}

// A child process runs the script and is killed at the Nth changing call,
// before it or half way through a write; reopening rolls back whatever was
// not committed.
TEST_F(CrashMatrixTest, KillAtEveryCallLeavesAWholeCommittedState) {
  const int total = counter_.calls;
  for (CrashFiles::Mode mode : {CrashFiles::Kill, CrashFiles::Torn}) {
    std::vector<int> reached(states_.size(), 0);
    for (int n = 1; n <= total; ++n) {
      SCOPED_TRACE(testing::Message() << (mode == CrashFiles::Kill ? "kill" : "torn") << " at " << n << " of "
                                      << total);
      restore(states_.front());
      reset_engine();
      reset_tc_database();
      quiet_hooks();
      ASSERT_TRUE(killed_in_child([&] {
        CrashFiles crash;
        crash.mode = mode;
        crash.at = n;
        g_engine.files = &crash;
        if (!tc_open_database()) return 2;
        for (int k = kBase; k < kBase + kSteps; ++k)
          if (add_card(k) != DbStatus::Ok || tc_commit_save() != DbStatus::Ok) return 3;
        static_cast<void>(tc_close_database());
        return 4;
      }));
      reset_engine();
      ASSERT_TRUE(tc_open_database()) << console_;
      EXPECT_FALSE(fs::exists(path("HOURDESK.JNL")));
      ASSERT_EQ(tc_close_database(), DbStatus::Ok);
      const int state = state_now();
      ASSERT_GE(state, 0) << "the files are no state of the run";
      ++reached[static_cast<std::size_t>(state)];
    }
    // Kills land inside every commit.
    for (std::size_t i = 0; i < reached.size(); ++i) EXPECT_GT(reached[i], 0) << i;
  }
}

// The Nth changing call fails, or a write takes only half its bytes, or
// the disk is full from the Nth call on: the save fails, the files are at
// once as after the last commit, the card is saved again (once space is
// freed), and the run ends with the files of the uninterrupted run.
TEST_F(CrashMatrixTest, FailedCallAtEveryPointRollsBackInProcess) {
  const int total = counter_.calls;
  for (CrashFiles::Mode mode : {CrashFiles::Fail, CrashFiles::Short, CrashFiles::Full}) {
    for (int n = 1; n <= total; ++n) {
      SCOPED_TRACE(testing::Message() << (mode == CrashFiles::Fail    ? "fail"
                                          : mode == CrashFiles::Short ? "short"
                                                                      : "full")
                                      << " at " << n);
      restore(states_.front());
      reset_engine();
      reset_tc_database();
      quiet_hooks();
      CrashFiles faults;
      faults.mode = mode;
      faults.at = n;
      g_engine.files = &faults;
      faults_ = &faults;
      run_script([](int) {});
      faults_ = nullptr;
      g_engine.files = nullptr;
      ASSERT_FALSE(HasFatalFailure());
      EXPECT_EQ(snapshot(), states_.back());
      EXPECT_FALSE(fs::exists(path("HOURDESK.JNL")));
    }
  }
}

// Making a new database killed at any of its calls: the next start either
// finds no table and makes the database again, or finds it whole; no empty
// or half-made file stops it.
TEST_F(JournalTest, CreationKilledAtAnyCallLeavesNothingHalfMade) {
  CrashFiles counter;
  g_engine.files = &counter;
  answers_ = {'Y'};
  ASSERT_TRUE(tc_open_database());
  ASSERT_EQ(tc_close_database(), DbStatus::Ok);
  g_engine.files = nullptr;
  const Snapshot fresh = snapshot();
  const int total = counter.calls;
  ASSERT_GT(total, 6);
  for (int n = 1; n <= total; ++n) {
    SCOPED_TRACE(n);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    reset_engine();
    reset_tc_database();
    quiet_hooks();
    ASSERT_TRUE(killed_in_child([&] {
      CrashFiles crash;
      crash.mode = CrashFiles::Kill;
      crash.at = n;
      g_engine.files = &crash;
      answers_ = {'Y'};
      static_cast<void>(tc_open_database());
      return 4;
    }));
    answers_ = {'Y', 'Y'};
    console_.clear();
    ASSERT_TRUE(tc_open_database()) << console_;
    ASSERT_EQ(tc_close_database(), DbStatus::Ok);
    EXPECT_EQ(snapshot(), fresh);
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir_)) {
      static_cast<void>(e);
      ++files;
    }
    EXPECT_EQ(files, 6u) << "temporaries left: " << console_;
  }
}

// Rebuilding the indexes while the database is open commits what is
// pending first, and the new index files are part of the later commits:
// their changes stay off the disk until the commit.
TEST_F(JournalTest, RebuiltIndexesStayUnderTheJournal) {
  answers_ = {'Y'};
  ASSERT_TRUE(tc_open_database());
  for (int k = 0; k < 10; ++k) ASSERT_EQ(add_card(k), DbStatus::Ok);
  ASSERT_EQ(tc_rebuild_indexes(0xF), DbStatus::Ok);
  EXPECT_FALSE(jnl_pending());
  EXPECT_EQ(file_bytes(path("HOURDESK.DAT")).size(), 291u + 10 * 36);
  ASSERT_EQ(add_card(10), DbStatus::Ok);
  NdxHandle* date = g_tcdb.index_slots[kIndexDate].handle;
  const Bytes before = file_bytes(path("HD_DATE.NDX"));
  ASSERT_EQ(ndx_flush(date), DbStatus::Ok);
  EXPECT_EQ(file_bytes(path("HD_DATE.NDX")), before);
  ASSERT_EQ(tc_commit_save(), DbStatus::Ok);
  EXPECT_NE(file_bytes(path("HD_DATE.NDX")), before);
  ASSERT_EQ(tc_close_database(), DbStatus::Ok);
  ASSERT_TRUE(tc_open_database());  // no question: the indexes agree
  EXPECT_EQ(tc_record_count(g_tcdb.tc_table), 11);
  expect_agreement();
}

// A bulk writer hands over the key material of the records it appended:
// the indexes built from it are those the table read back gives, in the
// same one commit. Material that does not cover every record is not
// trusted: the table is read instead.
TEST_F(JournalTest, IndexesBuiltFromGivenKeysAreThoseTheTableGives) {
  struct Case {
    const char* name;
    std::size_t keys_given;  // of the 12 records' key material
  } cases[] = {{"read from the table", 0}, {"every record's", 12}, {"one short", 11}};
  Snapshot first;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* f : kFiles) fs::remove(path(f));
    answers_ = {'Y'};
    ASSERT_TRUE(tc_open_database());
    std::vector<TcKeyCard> keys;
    for (int k = 0; k < 12; ++k) {
      Timecard card = card_of(k);
      card.recno = k + 1;
      ASSERT_EQ(dbf_append(g_tcdb.tc_table, card.recno, tc_record_text(card).data()), DbStatus::Ok);
      keys.push_back(tc_key_card(card, card.recno));
    }
    keys.resize(c.keys_given);
    ASSERT_EQ(tc_commit_with_rebuilt_indexes(0xF, keys), DbStatus::Ok);
    EXPECT_FALSE(jnl_pending());
    expect_indexes_agree();
    ASSERT_EQ(tc_close_database(), DbStatus::Ok);
    const Snapshot now = snapshot();
    if (first.empty()) first = now;
    EXPECT_EQ(now, first);
  }
}

// Indexes grown a key at a time take more pages than built whole: an
// index rebuilt in a commit over such a file keeps the file's length, the
// new index at its start (the bytes a fresh build writes) and zeros after.
TEST_F(JournalTest, AnIndexRebuiltOverALongerFileKeepsItsLengthZeroed) {
  answers_ = {'Y'};
  ASSERT_TRUE(tc_open_database());
  for (int k = 0; k < 400; ++k) ASSERT_EQ(add_card(k), DbStatus::Ok);
  ASSERT_EQ(tc_commit_save(), DbStatus::Ok);
  const char* const kIndexFiles[] = {"HD_DATE.NDX", "HD_CUST.NDX", "HD_PROJ.NDX", "HD_TASK.NDX"};
  std::vector<Bytes> grown;
  for (const char* f : kIndexFiles) grown.push_back(file_bytes(path(f)));
  ASSERT_EQ(tc_commit_with_rebuilt_indexes(0xF), DbStatus::Ok);
  EXPECT_FALSE(jnl_pending());
  expect_agreement();
  std::vector<Bytes> rebuilt;
  for (const char* f : kIndexFiles) rebuilt.push_back(file_bytes(path(f)));
  ASSERT_EQ(tc_rebuild_indexes(0xF), DbStatus::Ok);  // fresh files: the bytes of a whole build
  for (std::size_t i = 0; i < std::size(kIndexFiles); ++i) {
    SCOPED_TRACE(kIndexFiles[i]);
    const Bytes fresh = file_bytes(path(kIndexFiles[i]));
    ASSERT_GT(grown[i].size(), fresh.size());
    ASSERT_EQ(rebuilt[i].size(), grown[i].size());
    EXPECT_TRUE(std::equal(fresh.begin(), fresh.end(), rebuilt[i].begin()));
    EXPECT_TRUE(std::all_of(rebuilt[i].begin() + static_cast<long>(fresh.size()), rebuilt[i].end(),
                            [](std::uint8_t b) { return b == 0; }));
  }
  ASSERT_EQ(tc_close_database(), DbStatus::Ok);
}

// A bulk commit that fails before it writes any index (here the table
// cannot be read back for its keys) drops the records it was given: the
// next save must not commit them without their keys.
TEST_F(JournalTest, ABulkCommitThatFailsEarlyLeavesNothingPending) {
  FailingFiles failing;
  failing.only = "HOURDESK.DAT";
  g_engine.files = &failing;
  answers_ = {'Y'};
  ASSERT_TRUE(tc_open_database());
  for (int k = 0; k < 40; ++k) {  // the table spans several blocks: the read-back leaves the journal
    ASSERT_EQ(add_card(k), DbStatus::Ok);
    ASSERT_EQ(tc_commit_save(), DbStatus::Ok);
  }
  for (int k = 40; k < 45; ++k) {
    Timecard card = card_of(k);
    card.recno = k + 1;
    ASSERT_EQ(dbf_append(g_tcdb.tc_table, card.recno, tc_record_text(card).data()), DbStatus::Ok);
  }
  failing.fail_read = failing.reads + 1;
  EXPECT_NE(tc_commit_with_rebuilt_indexes(0xF), DbStatus::Ok);
  failing.fail_read = 0;
  EXPECT_FALSE(jnl_pending());
  EXPECT_EQ(tc_record_count(g_tcdb.tc_table), 40);
  ASSERT_EQ(add_card(40), DbStatus::Ok);
  ASSERT_EQ(tc_commit_save(), DbStatus::Ok);
  ASSERT_EQ(tc_close_database(), DbStatus::Ok);
  g_engine.files = nullptr;
  ASSERT_TRUE(tc_open_database());  // no question: the indexes agree
  EXPECT_EQ(tc_record_count(g_tcdb.tc_table), 41);
  expect_agreement();
}

// --- what the journal must not change -----------------------------------------

// A long random run of adds, changes, erases and recalls writes the same
// bytes with the journal as without it: it changes when and how the files
// are written, never what.
TEST_F(JournalTest, FilesAreTheSameWithAndWithoutTheJournal) {
  Snapshot results[2];
  for (int with_journal = 0; with_journal < 2; ++with_journal) {
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    reset_engine();
    reset_tc_database();
    quiet_hooks();
    g_tcdb.journal = with_journal == 1;
    answers_ = {'Y'};
    ASSERT_TRUE(tc_open_database());
    std::mt19937 rng(20261220);
    for (int step = 0; step < 400; ++step) {
      const std::int32_t count = tc_record_count(g_tcdb.tc_table);
      const auto what = static_cast<unsigned>(rng() % 10);
      if (count == 0 || what < 5) {
        ASSERT_EQ(add_card(static_cast<int>(rng() % 1000)), DbStatus::Ok);
      } else if (what < 8) {
        // A change of client and note, as the form saves it.
        const std::int32_t r = 1 + static_cast<std::int32_t>(rng() % static_cast<unsigned>(count));
        Timecard card;
        ASSERT_TRUE(tc_read_into_slot(r, card));
        IndexSlot& client = g_tcdb.index_slots[kIndexClient];
        client.old_tail = tc_key_tail(card, kIndexClient);
        card.client = 1 + static_cast<int>(rng() % 40);
        client.new_tail = tc_key_tail(card, kIndexClient);
        char field[kMemoFieldWidth];
        ASSERT_EQ(dbt_write(g_tcdb.tc_notes, ("changed " + std::to_string(step)).c_str(), field), DbStatus::Ok);
        card.memo.assign(field, kMemoFieldWidth);
        ASSERT_EQ(dbf_update(g_tcdb.tc_table, r, tc_record_text(card).data()), DbStatus::Ok);
        ASSERT_EQ(tc_update_key(kIndexClient, r, card.employee, 1, TcReport::Quiet), DbStatus::Ok);
      } else {
        const std::int32_t r = 1 + static_cast<std::int32_t>(rng() % static_cast<unsigned>(count));
        ASSERT_EQ(what == 8 ? dbf_erase(g_tcdb.tc_table, r) : dbf_recall(g_tcdb.tc_table, r), DbStatus::Ok);
      }
      if (rng() % 3 == 0) {
        ASSERT_EQ(tc_commit_save(), DbStatus::Ok);
      }
      if (rng() % 50 == 0) {
        ASSERT_TRUE(tc_reopen_database());
      }
    }
    ASSERT_EQ(tc_close_database(), DbStatus::Ok);
    results[with_journal] = snapshot();
  }
  for (const char* f : kFiles) EXPECT_EQ(results[0].at(f), results[1].at(f)) << f;
  EXPECT_GT(results[1].at("HD_DATE.NDX").size(), 4096u);
}

// The journal of the next commit after five cards, and the six files
// before and after that commit of 35 more cards: the material of the
// recovery tests. The layer below keeps a copy of what goes to the journal.
struct KeptCommit {
  Snapshot before, after;
  Bytes journal;
};

class RecoveryTest : public JournalTest {
 protected:
  KeptCommit keep_commit(int first = 0) {
    KeptCommit out;
    answers_ = {'Y'};
    EXPECT_TRUE(tc_open_database());
    for (int k = first; k < first + 5; ++k) EXPECT_EQ(add_card(k), DbStatus::Ok);
    EXPECT_EQ(tc_close_database(), DbStatus::Ok);
    out.before = snapshot();
    struct Keep final : FileLayer {
      Bytes journal;
      int journal_fd = -1;
      int open_rw(const char* p) override { return posix_files().open_rw(p); }
      int create(const char* p) override { return posix_files().create(p); }
      long read_at(int fd, std::int64_t o, void* b, std::size_t n) override {
        return posix_files().read_at(fd, o, b, n);
      }
      long write_at(int fd, std::int64_t o, const void* b, std::size_t n) override {
        if (fd == journal_fd)
          journal.assign(static_cast<const std::uint8_t*>(b), static_cast<const std::uint8_t*>(b) + n);
        return posix_files().write_at(fd, o, b, n);
      }
      std::int64_t size(int fd) override { return posix_files().size(fd); }
      int close(int fd) override { return posix_files().close(fd); }
      int create_new(const char* p, mode_t mode) override { return journal_fd = posix_files().create_new(p, mode); }
    } keep;
    g_engine.files = &keep;
    EXPECT_TRUE(tc_open_database());
    for (int k = first + 5; k < first + 40; ++k) EXPECT_EQ(add_card(k), DbStatus::Ok);
    EXPECT_EQ(tc_commit_save(), DbStatus::Ok);
    EXPECT_EQ(tc_close_database(), DbStatus::Ok);
    g_engine.files = nullptr;
    out.after = snapshot();
    out.journal = keep.journal;
    EXPECT_NE(out.after, out.before);
    EXPECT_GT(out.journal.size(), 100u);
    return out;
  }
  bool said_aside() const { return console_.find("HOURDESK.JNL DOES NOT MATCH THESE FILES") != std::string::npos; }
};

// A whole journal of these files, met after the commit's writes began,
// puts every file back as it was before the commit, lengths included; so
// does a folder copied whole to another place after the crash.
TEST_F(RecoveryTest, AJournalOfTheseFilesIsRolledBack) {
  const KeptCommit kept = keep_commit();
  // The files after the commit, or half way through it (the first half of
  // each file's 512-byte blocks written).
  Snapshot half = kept.before;
  for (auto& [name, bytes] : half) {
    const Bytes& now = kept.after.at(name);
    const std::size_t n = std::max(bytes.size(), now.size()) / 2 / 512 * 512;
    if (bytes.size() < now.size()) bytes.resize(n > bytes.size() ? n : bytes.size());
    std::copy(now.begin(), now.begin() + static_cast<long>(std::min(n, now.size())), bytes.begin());
  }
  // A journal left by an earlier version of the program (version 2) is
  // rolled back the same.
  ASSERT_EQ(kept.journal[7], 0x03);
  for (const Bytes& journal : {kept.journal, as_version_2(kept.journal, kept.after)}) {
    SCOPED_TRACE(journal[7] == 0x03 ? "version 3" : "version 2");
    for (const Snapshot* left : {&kept.after, static_cast<const Snapshot*>(&half), &kept.before}) {
      restore(*left);
      write_bytes(path("HOURDESK.JNL"), journal);
      ASSERT_TRUE(tc_open_database());
      ASSERT_EQ(tc_close_database(), DbStatus::Ok);
      EXPECT_FALSE(fs::exists(path("HOURDESK.JNL")));
      EXPECT_FALSE(fs::exists(path("HOURDESK.JNL.BAD")));
      EXPECT_FALSE(said_aside());
      EXPECT_EQ(snapshot(), kept.before);
    }
  }
  // The whole folder copied elsewhere, journal included.
  restore(kept.after);
  write_bytes(path("HOURDESK.JNL"), kept.journal);
  const std::string copy = dir_ + "-copy";
  fs::remove_all(copy);
  fs::copy(dir_, copy);
  g_settings.data_dir = copy + "/";
  ASSERT_TRUE(tc_open_database());
  ASSERT_EQ(tc_close_database(), DbStatus::Ok);
  for (const char* f : kFiles) EXPECT_EQ(file_bytes(copy + "/" + f), kept.before.at(f)) << f;
  EXPECT_FALSE(fs::exists(copy + "/HOURDESK.JNL"));
  fs::remove_all(copy);
}

// A journal that is damaged, or that the files do not match (another
// database's journal, files replaced by hand), is never applied and never
// deleted: it is set aside with one message, the files stay as they are,
// and check names it.
TEST_F(RecoveryTest, AJournalThatDoesNotBelongIsSetAsideAndNothingChanges) {
  const KeptCommit kept = keep_commit();
  // Another database of other cards and its journal.
  const Snapshot ours_after = kept.after;
  for (const char* f : kFiles) fs::remove(path(f));
  const KeptCommit other = keep_commit(100);
  Bytes flipped = kept.journal;
  flipped[flipped.size() / 2] ^= 0x10;
  struct Case {
    const char* what;
    Snapshot files;
    Bytes journal;
  };
  const Case cases[] = {
      {"cut short by one byte", ours_after, Bytes(kept.journal.begin(), kept.journal.end() - 1)},
      {"cut in half", ours_after, Bytes(kept.journal.begin(), kept.journal.begin() + kept.journal.size() / 2)},
      {"three bytes", ours_after, Bytes(kept.journal.begin(), kept.journal.begin() + 3)},
      {"one bit flipped", ours_after, flipped},
      {"another database's journal", ours_after, other.journal},
      {"files replaced by another database", other.after, kept.journal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    restore(c.files);
    fs::remove(path("HOURDESK.JNL.BAD"));
    console_.clear();
    write_bytes(path("HOURDESK.JNL"), c.journal);
    answers_ = {'N'};
    static_cast<void>(tc_open_database());
    static_cast<void>(tc_close_database());
    EXPECT_TRUE(said_aside()) << console_;
    EXPECT_FALSE(fs::exists(path("HOURDESK.JNL")));
    EXPECT_EQ(file_bytes(path("HOURDESK.JNL.BAD")), c.journal);
    EXPECT_EQ(snapshot(), c.files);
  }
  // A second one set aside keeps the first.
  write_bytes(path("HOURDESK.JNL"), flipped);
  static_cast<void>(tc_open_database());
  static_cast<void>(tc_close_database());
  EXPECT_EQ(file_bytes(path("HOURDESK.JNL.BAD")), kept.journal);
  EXPECT_EQ(file_bytes(path("HOURDESK.JNL.BAD2")), flipped);
}

// A journal may name a file of the user in any folder as one its commit
// creates (an export target), whose rollback removes it. It is applied only
// while that file holds nothing but the commit's bytes (a block the write
// cut short past the first, whose bytes a digest cannot tell, follows
// whole blocks that match): a journal naming another file of the user so
// is set aside and the file stays. Both versions of the journal.
TEST_F(RecoveryTest, AJournalNamingAFileOfTheUserAsCreatedRemovesNoOtherFile) {
  const KeptCommit kept = keep_commit();
  const auto put = put_le;
  // One file, created by the commit with the given bytes, block by block:
  // version 2 keeps every block's bytes, version 3 those of the first
  // block and the digests of the others.
  const auto journal_creating = [&](const std::string& file, const std::string& bytes, int version) {
    Bytes j = {'H', 'D', 'J', 'N', 'L', 0x1A, 0x00, static_cast<std::uint8_t>(version)};
    put(j, 1, 4);
    put(j, file.size(), 2);
    j.insert(j.end(), file.begin(), file.end());
    put(j, std::uint64_t{3} << 62, 8);
    put(j, bytes.size(), 8);
    put(j, (bytes.size() + 511) / 512, 4);
    for (std::size_t at = 0; at < bytes.size(); at += 512) {
      const std::string_view block = std::string_view(bytes).substr(at, 512);
      const bool kept_bytes = version == 2 || at == 0;
      put(j, at, 8);
      put(j, kept_bytes ? block.size() : 0, 2);
      put(j, block.size(), 2);
      if (kept_bytes) j.insert(j.end(), block.begin(), block.end());
      put(j, block_digest(block, version), 8);
    }
    if (version == 2) {
      put(j, journal_sum_v2(j), 4);
    } else {
      put(j, journal_sum_v3(j), 8);
    }
    return j;
  };
  const std::string elsewhere = dir_ + "-elsewhere";
  fs::create_directories(elsewhere);
  const std::string victim = fs::canonical(elsewhere).string() + "/NOTES.TXT";
  struct Case {
    const char* what;
    std::string held;       // the file's bytes ("" : absent)
    std::string committed;  // what the journal says the commit writes
    bool removed;
  };
  // Three blocks and a part: the commit's file, and a user's file that
  // differs from it in one byte of its second block.
  std::string big;
  for (int i = 0; big.size() < 1700; ++i) big += "CARD LINE " + std::to_string(i) + "\r\n";
  std::string changed = big;
  changed[700] = '#';
  const std::vector<Case> cases = {
      {"the commit's bytes", "EXPORTED\r\n", "EXPORTED\r\n", true},
      {"part of them, the write stopped", "EXPOR", "EXPORTED\r\n", true},
      {"not there yet", "", "EXPORTED\r\n", false},
      {"other bytes", "my own notes\n", "EXPORTED\r\n", false},
      {"other bytes, shorter", "notes\n", "EXPORTED\r\n", false},
      {"longer than the commit makes it", "EXPORTED\r\nmore", "EXPORTED\r\n", false},
      {"blocks: the commit's bytes", big, big, true},
      {"blocks: the write stopped at a block's end", big.substr(0, 1024), big, true},
      {"blocks: the write stopped inside a later block", big.substr(0, 1300), big, true},
      {"blocks: the write stopped inside the first block", big.substr(0, 300), big, true},
      {"blocks: other bytes in a whole block", changed, big, false},
      {"blocks: other bytes, cut inside a later block", changed.substr(0, 1300), big, false},
      {"blocks: longer than the commit makes it", big + "more", big, false},
  };
  for (const int version : {2, 3})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", version " + std::to_string(version));
      restore(kept.after);
      fs::remove(path("HOURDESK.JNL.BAD"));
      fs::remove(victim);
      if (!c.held.empty()) write_bytes(victim, Bytes(c.held.begin(), c.held.end()));
      const bool fits = c.removed || c.held.empty();
      console_.clear();
      write_bytes(path("HOURDESK.JNL"), journal_creating(victim, c.committed, version));
      answers_ = {'N'};
      static_cast<void>(tc_open_database());
      static_cast<void>(tc_close_database());
      EXPECT_FALSE(fs::exists(path("HOURDESK.JNL")));
      EXPECT_EQ(said_aside(), !fits) << console_;
      EXPECT_EQ(fs::exists(path("HOURDESK.JNL.BAD")), !fits);
      if (!fits) {
        EXPECT_EQ(file_bytes(victim), Bytes(c.held.begin(), c.held.end()));
      } else {
        EXPECT_FALSE(fs::exists(victim));
      }
    }
  fs::remove_all(elsewhere);
}

// While the database is open, a journal that is still there (one whose
// rollback failed, or one set there since) is never replaced by the next
// save: that save fails, and the journal is rolled back (or set aside)
// before the files are opened again. A journal that cannot be put back
// stops start-up and stays.
TEST_F(RecoveryTest, AJournalLeftStopsSavesAndStartUpUntilItIsDealtWith) {
  const KeptCommit kept = keep_commit();
  for (bool whole : {true, false}) {
    SCOPED_TRACE(whole);
    restore(kept.after);
    fs::remove(path("HOURDESK.JNL.BAD"));
    ASSERT_TRUE(tc_open_database());
    write_bytes(path("HOURDESK.JNL"), whole ? kept.journal : Bytes(kept.journal.begin(), kept.journal.begin() + 20));
    ASSERT_EQ(add_card(40), DbStatus::Ok);
    EXPECT_EQ(tc_commit_save(), DbStatus::WriteFailed);
    EXPECT_FALSE(fs::exists(path("HOURDESK.JNL")));
    EXPECT_EQ(fs::exists(path("HOURDESK.JNL.BAD")), !whole);
    ASSERT_EQ(tc_close_database(), DbStatus::Ok);
    EXPECT_EQ(snapshot(), whole ? kept.before : kept.after);
  }
  restore(kept.after);
  write_bytes(path("HOURDESK.JNL"), kept.journal);
  FailingFiles failing;
  failing.only = "HD_TASK.NDX";
  failing.fail_writes = true;
  g_engine.files = &failing;
  EXPECT_FALSE(tc_open_database());
  g_engine.files = nullptr;
  EXPECT_NE(console_.find("\nUNABLE TO UNDO THE UNFINISHED SAVE IN HOURDESK.JNL"), std::string::npos);
  EXPECT_EQ(fatal_codes_, std::vector<int>{1});
  EXPECT_TRUE(fs::exists(path("HOURDESK.JNL")));
}

// A power cut at any point of an F2 save (a new card, then a change of
// it): every state the disk may be left in (files keep only what they had
// at their last sync, folders only the names they had at their last
// folder sync) opens without a question as the files before the save or
// after it, never a mix, and never with an index of 0 bytes.
TEST_F(JournalTest, PowerCutAtAnyPointOfASaveLeavesBeforeOrAfter) {
  answers_ = {'Y'};
  ASSERT_TRUE(tc_open_database());
  for (int k = 0; k < 6; ++k) ASSERT_EQ(add_card(k), DbStatus::Ok);
  ASSERT_EQ(tc_close_database(), DbStatus::Ok);
  for (const char* step : {"add", "change"}) {
    SCOPED_TRACE(step);
    const Snapshot before = snapshot();
    PowerCutFiles cut({dir_});
    cut.start();
    g_engine.files = &cut;
    ASSERT_TRUE(tc_open_database());
    if (std::string(step) == "add") {
      ASSERT_EQ(add_card(6), DbStatus::Ok);
    } else {
      Timecard card = card_of(2);
      card.recno = 3;
      card.minutes = 99;
      card.client = 4;
      ASSERT_EQ(dbf_update(g_tcdb.tc_table, 3, tc_record_text(card).c_str()), DbStatus::Ok);
    }
    ASSERT_EQ(tc_commit_save(), DbStatus::Ok);
    ASSERT_EQ(tc_close_database(), DbStatus::Ok);
    g_engine.files = nullptr;
    const Snapshot after = snapshot();
    ASSERT_NE(after, before);
    const auto states = cut.states();
    ASSERT_GT(states.size(), 5u);
    std::set<bool> reached;
    for (std::size_t i = 0; i < states.size(); ++i) {
      SCOPED_TRACE(i);
      for (const auto& e : fs::directory_iterator(dir_)) fs::remove_all(e.path());
      for (const auto& [name, bytes] : states[i].at(fs::weakly_canonical(dir_).string())) {
        if (name.ends_with(".NDX")) {
          EXPECT_FALSE(bytes.empty()) << name << " of 0 bytes";
        }
        write_bytes(path(name), Bytes(bytes.begin(), bytes.end()));
      }
      answers_.clear();
      ASSERT_TRUE(tc_open_database()) << console_;
      ASSERT_EQ(tc_close_database(), DbStatus::Ok);
      const Snapshot now = snapshot();
      EXPECT_TRUE(now == before || now == after) << "a mix of the files before and after the save";
      reached.insert(now == after);
      if (HasFailure()) return;
    }
    EXPECT_EQ(reached.size(), 2u);
    restore(after);
  }
}

// --- commits larger than the journal's memory ---------------------------------

// Writes and truncations at any offsets, over blocks the journal holds in
// memory, blocks in its scratch file and blocks not changed: every read
// and size of the descriptor sees exactly the pending bytes, the file does
// not change before the commit, and each commit leaves the file as they
// were. With no memory, some blocks' worth and the default.
TEST_F(JournalTest, ReadsAndSizesSeeThePendingBytesWhereverTheJournalKeepsThem) {
  for (const std::size_t memory : {std::size_t{0}, std::size_t{3 * 512}, kJournalMemoryDefault}) {
    SCOPED_TRACE(memory);
    g_engine.journal_memory = memory;
    std::mt19937 rng(static_cast<unsigned>(memory) + 7);
    std::string model(5000, '\0');
    for (char& c : model) c = static_cast<char>('a' + rng() % 26);
    const std::string file = path("BLOCKS.DAT");
    write_bytes(file, Bytes(model.begin(), model.end()));
    jnl_begin(path("HOURDESK.JNL"));
    const int fd = jnl_open_tracked(file);
    ASSERT_GE(fd, 0);
    FileLayer& files = engine_files();
    for (int commit = 0; commit < 4; ++commit) {
      const Bytes on_disk = file_bytes(file);
      for (int step = 0; step < 150; ++step) {
        const auto what = rng() % 8;
        if (what < 5) {
          const std::size_t at = rng() % (model.size() + 2000);
          std::string bytes(1 + rng() % 3000, '\0');
          for (char& c : bytes) c = static_cast<char>('A' + rng() % 26);
          ASSERT_EQ(files.write_at(fd, static_cast<std::int64_t>(at), bytes.data(), bytes.size()),
                    static_cast<long>(bytes.size()));
          if (model.size() < at + bytes.size()) model.resize(at + bytes.size(), '\0');
          model.replace(at, bytes.size(), bytes);
        } else if (what < 6) {
          const std::size_t length = rng() % (model.size() + 1000);
          ASSERT_EQ(files.truncate(fd, static_cast<std::int64_t>(length)), 0);
          model.resize(length, '\0');
        }
        ASSERT_EQ(files.size(fd), static_cast<std::int64_t>(model.size())) << step;
        const std::size_t at = rng() % (model.size() + 600);
        std::string got(rng() % 4000, '?');
        const long n = files.read_at(fd, static_cast<std::int64_t>(at), got.data(), got.size());
        const std::string want = at < model.size() ? model.substr(at, got.size()) : std::string();
        ASSERT_EQ(n, static_cast<long>(want.size())) << step;
        ASSERT_EQ(got.substr(0, want.size()), want) << step;
      }
      EXPECT_EQ(file_bytes(file), on_disk) << "changed before the commit";
      ASSERT_EQ(jnl_commit(), DbStatus::Ok);
      EXPECT_EQ(file_bytes(file), Bytes(model.begin(), model.end()));
      EXPECT_FALSE(fs::exists(path("HOURDESK.JNL")));
    }
    files.close(fd);
    jnl_end();
    // The scratch file is gone with its name from the start.
    for (const auto& e : fs::directory_iterator(dir_))
      EXPECT_EQ(e.path().filename().string().rfind("HOURDESK.JNL", 0), std::string::npos) << e.path();
  }
}

// A write far past a file's end (as a damaged header may ask for) is kept
// like any other, with no memory or with some: the file reads and commits
// as a long file of zeros with those bytes at its end.
TEST_F(JournalTest, AWriteFarPastTheEndIsKeptLikeAnyOther) {
  for (const std::size_t memory : {std::size_t{0}, kJournalMemoryDefault}) {
    SCOPED_TRACE(memory);
    g_engine.journal_memory = memory;
    const std::string file = path("FAR.DAT");
    write_bytes(file, Bytes(5000, 'a'));
    jnl_begin(path("HOURDESK.JNL"));
    const int fd = jnl_open_tracked(file);
    ASSERT_GE(fd, 0);
    FileLayer& files = engine_files();
    const std::int64_t far = std::int64_t{64} << 20;
    const std::string tail(1500, 'z');
    ASSERT_EQ(files.write_at(fd, 4000, "bb", 2), 2);
    ASSERT_EQ(files.write_at(fd, far + 7, tail.data(), tail.size()), static_cast<long>(tail.size()));
    EXPECT_EQ(files.size(fd), far + 7 + static_cast<std::int64_t>(tail.size()));
    for (int committed = 0; committed < 2; ++committed) {
      SCOPED_TRACE(committed);
      char got[1600] = {};
      ASSERT_EQ(files.read_at(fd, far - 93, got, sizeof got), 1600);
      EXPECT_EQ(std::string(got, 100), std::string(100, '\0'));
      EXPECT_EQ(std::string(got + 100, 1500), tail);
      ASSERT_EQ(files.read_at(fd, 3999, got, 4), 4);
      EXPECT_EQ(std::string(got, 4), "abba");
      if (committed == 0) {
        ASSERT_EQ(jnl_commit(), DbStatus::Ok);
      }
    }
    EXPECT_EQ(fs::file_size(file), static_cast<std::uintmax_t>(far + 7 + 1500));
    files.close(fd);
    jnl_end();
    fs::remove(file);
  }
}

// The journal of a commit that rewrites a long run of a file's blocks in
// place, as it was on the disk while the file was being written.
Bytes g_midway_journal;
std::string g_midway_path;

// A journal met with the file holding its new bytes, all of them or the
// first half, puts back every block of a long run: each block's digest of
// its new bytes is right.
TEST_F(JournalTest, ALongRunRewrittenInPlaceIsPutBackFromItsDigests) {
  const std::string file = path("LONG.DAT");
  Bytes before(20 * 512), after(19 * 512 + 300);
  for (std::size_t i = 0; i < before.size(); ++i) before[i] = static_cast<std::uint8_t>('a' + i % 23);
  for (std::size_t i = 0; i < after.size(); ++i) after[i] = static_cast<std::uint8_t>('A' + i % 19);
  write_bytes(file, before);
  jnl_begin(path("HOURDESK.JNL"));
  ASSERT_EQ(jnl_rewrite(file, std::string_view(reinterpret_cast<const char*>(after.data()), after.size())),
            DbStatus::Ok);
  g_midway_path = path("HOURDESK.JNL");
  g_engine.commit_midway = [] { g_midway_journal = file_bytes(g_midway_path); };
  ASSERT_EQ(jnl_commit(), DbStatus::Ok);
  jnl_end();
  ASSERT_EQ(file_bytes(file), after);
  ASSERT_GT(g_midway_journal.size(), before.size());
  Bytes half = before;
  std::copy(after.begin(), after.begin() + 10 * 512, half.begin());
  for (const Bytes* left : {&after, &half}) {
    write_bytes(file, *left);
    write_bytes(path("HOURDESK.JNL"), g_midway_journal);
    std::string aside;
    ASSERT_EQ(jnl_recover(path("HOURDESK.JNL"), nullptr, &aside), DbStatus::Ok);
    EXPECT_EQ(aside, "") << "set aside";
    EXPECT_EQ(file_bytes(file), before);
    EXPECT_FALSE(fs::exists(path("HOURDESK.JNL")));
  }
}

// One commit far larger than the journal's memory: twenty-five cards with
// notes and a new file of the user's of over a megabyte in another folder,
// handed over in pieces (its journal too large to keep for a rollback, so
// read back from its file). Whatever stops it, at any of its calls (killed, torn, failing, a
// short write, a full disk, the power cut), the files afterwards are those
// before the commit, the user's file absent, or those after it, never a
// mix.
class LargeCommitTest : public JournalTest {
 protected:
  static constexpr int kFirst = 10;  // cards committed before
  static constexpr int kAdded = 25;  // cards of the large commit
  static constexpr std::size_t kMemory = 4 * 512;

  void SetUp() override {
    JournalTest::SetUp();
    elsewhere_ = dir_ + "-elsewhere";
    fs::create_directories(elsewhere_);
    out_ = fs::canonical(elsewhere_).string() + "/OUT.TXT";
    out_bytes_.resize(1100 * 1024);
    for (std::size_t i = 0; i < out_bytes_.size(); ++i) out_bytes_[i] = static_cast<char>('0' + (i * 7 + i / 512) % 43);
    answers_ = {'Y'};
    ASSERT_TRUE(tc_open_database());
    for (int k = 0; k < kFirst; ++k) ASSERT_EQ(add_card(k), DbStatus::Ok);
    ASSERT_EQ(tc_close_database(), DbStatus::Ok);
    before_ = state();
    ASSERT_EQ(run(), DbStatus::Ok);
    after_ = state();
    ASSERT_EQ(after_.at("OUT.TXT"), Bytes(out_bytes_.begin(), out_bytes_.end()));
    restore_state(before_);
  }
  void TearDown() override {
    JournalTest::TearDown();
    fs::remove_all(elsewhere_);
  }

  // The database files and the user's file (left out while absent).
  Snapshot state() const {
    Snapshot s = snapshot();
    if (fs::exists(out_)) s["OUT.TXT"] = file_bytes(out_);
    return s;
  }
  void restore_state(const Snapshot& s) const {
    Snapshot files = s;
    fs::remove(out_);
    if (auto it = files.find("OUT.TXT"); it != files.end()) {
      write_bytes(out_, it->second);
      files.erase(it);
    }
    restore(files);
  }

  // The commit, on the database it opens and closes again.
  DbStatus run() {
    g_engine.journal_memory = kMemory;
    if (!tc_open_database()) return DbStatus::Fail;
    DbStatus st = DbStatus::Ok;
    for (int k = kFirst; k < kFirst + kAdded && st == DbStatus::Ok; ++k) st = add_card(k);
    // The user's file in pieces, as an export hands them over.
    const std::string_view bytes = out_bytes_;
    if (st == DbStatus::Ok) st = jnl_write_user_file(out_, bytes.substr(0, 1000), 0644);
    for (std::size_t at = 1000; at < bytes.size() && st == DbStatus::Ok; at += 300 * 1024 + 13)
      st = jnl_append_user_file(out_, bytes.substr(at, 300 * 1024 + 13));
    EXPECT_EQ(jnl_append_user_file(elsewhere_ + "/OTHER.TXT", "x"), DbStatus::WriteFailed) << "not in the commit";
    if (st == DbStatus::Ok) {
      EXPECT_EQ(file_bytes(path("HOURDESK.DAT")), before_.at("HOURDESK.DAT"));
      st = tc_commit_save();
    } else {
      tc_abandon_save();
    }
    if (tc_close_database() != DbStatus::Ok && st == DbStatus::Ok) st = DbStatus::Fail;
    return st;
  }

  // Opens the files as a start does (recovering what is left) and gives
  // whether they are before (0) or after (1) the commit, or neither (-1).
  int reopened() {
    reset_engine();
    reset_tc_database();
    quiet_hooks();
    if (!tc_open_database()) return -1;
    if (tc_close_database() != DbStatus::Ok) return -1;
    if (fs::exists(path("HOURDESK.JNL"))) return -1;
    const Snapshot now = state();
    return now == before_ ? 0 : now == after_ ? 1 : -1;
  }

  std::string elsewhere_, out_, out_bytes_;
  Snapshot before_, after_;
};

TEST_F(LargeCommitTest, KilledOrFailingAtAnyCallLeavesTheFilesBeforeOrAfter) {
  CrashFiles counter;
  g_engine.files = &counter;
  ASSERT_EQ(run(), DbStatus::Ok);
  g_engine.files = nullptr;
  ASSERT_EQ(state(), after_);
  const int total = counter.calls;
  ASSERT_GT(total, 20);
  for (const CrashInterruption& how : kCrashInterruptions) {
    std::set<int> reached;
    for (int n = 1; n <= total; ++n) {
      SCOPED_TRACE(testing::Message() << how.name << " at " << n << " of " << total);
      restore_state(before_);
      reset_engine();
      reset_tc_database();
      quiet_hooks();
      CrashFiles crash;
      crash.mode = how.mode;
      crash.at = n;
      if (how.kills) {
        ASSERT_TRUE(killed_in_child([&] {
          g_engine.files = &crash;
          static_cast<void>(run());
          return 4;
        }));
      } else {
        g_engine.files = &crash;
        const DbStatus st = run();
        g_engine.files = nullptr;
        // A failed commit has put the files back at once.
        if (st != DbStatus::Ok) {
          EXPECT_EQ(state(), before_);
        }
      }
      const int now = reopened();
      ASSERT_GE(now, 0) << "a mix of the files before and after";
      reached.insert(now);
    }
    EXPECT_EQ(reached.size(), 2u) << how.name;
  }
}

TEST_F(LargeCommitTest, PowerCutAtAnyPointLeavesTheFilesBeforeOrAfter) {
  PowerCutFiles cut({dir_, elsewhere_});
  cut.start();
  g_engine.files = &cut;
  ASSERT_EQ(run(), DbStatus::Ok);
  g_engine.files = nullptr;
  ASSERT_EQ(state(), after_);
  const auto states = cut.states();
  ASSERT_GT(states.size(), 10u);
  std::set<int> reached;
  for (std::size_t i = 0; i < states.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "state " << i << " of " << states.size());
    put_power_cut_state(states[i]);
    EXPECT_FALSE(power_cut_empty_index(states[i])) << "an index of 0 bytes";
    const int now = reopened();
    ASSERT_GE(now, 0) << "a mix of the files before and after";
    reached.insert(now);
  }
  EXPECT_EQ(reached.size(), 2u);
}

}  // namespace
