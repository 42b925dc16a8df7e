// The batch writers are all or nothing per commit: import (into cards and
// into an empty database), unarchive, export's flag rewrite and archive's
// erasing with the pack after it each run on a dozen cards, killed at every
// call that changes a file or with that call failing (or the disk full
// from it on), one test per operation and kind of interruption.
// Afterwards the database opens without a question, its files are those
// before the operation or after one of its commits, every index agrees
// with the table key by key, and an import's count is what the table
// gained. Archive and unarchive are one commit each, the archive file
// included: before or after, never the cards in both places. So is an
// export, to a new file or over an old one: the transfer file absent (or
// its old bytes) with the flags as they were, or its new bytes with every
// flag set. Export and archive run as well with every changed block in the
// journal's scratch file.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "db/power_cut_testing.h"
#include "db/timecards/tc_crash_run_testing.h"
#include "utilities/disk_kind.h"
#include "utilities/pack.h"
#include "utilities/transfer.h"
#include "utilities/utilities_fixture_testing.h"

namespace fs = std::filesystem;

namespace {

const char* const kDbFiles[] = {"HOURDESK.DAT", "HOURDESK.NTS", "HD_DATE.NDX",
                                "HD_CUST.NDX",  "HD_PROJ.NDX",  "HD_TASK.NDX"};
using Files = FolderFiles;

struct BatchOp {
  const char* name;
  int kind;
  bool empty_database;  // run on an empty database (the import's bulk path)
  const char* file;     // transfer or archive file
  bool file_in_commit;  // the file changes in the operation's commit (archive, unarchive, export)
  const char* from;
  const char* to;
  std::vector<int> answers;
  std::size_t journal_memory = kJournalMemoryDefault;  // what the journal holds in memory of a commit
};

const BatchOp kOps[] = {
    {"import", kDiskImport, false, "XFER.DAT", false, "", "", {'x'}},
    {"import_into_empty", kDiskImport, true, "XFER.DAT", false, "", "", {'x'}},
    {"unarchive", kDiskUnarchive, false, "HOURDESK.ARK", true, "", "", {'x'}},
    {"unarchive_into_empty", kDiskUnarchive, true, "HOURDESK.ARK", true, "", "", {'x'}},
    {"export", kDiskExport, false, "OUT.DAT", true, "01/06/26", "01/12/26", {'x'}},
    {"export_over_old_file", kDiskExport, false, "XFER.DAT", true, "01/06/26", "01/12/26", {'x'}},
    // Outside the data folder the journal names the file by its path.
    {"export_to_other_folder", kDiskExport, false, "ELSEWHERE/OUT.DAT", true, "01/06/26", "01/12/26", {'x'}},
    {"archive_and_pack", kDiskArchive, false, "HOURDESK.ARK", true, "", "", {'Y', 'x'}},
    // With no memory for the journal every changed block waits in its
    // scratch file.
    {"export_spilled", kDiskExport, false, "OUT.DAT", true, "01/06/26", "01/12/26", {'x'}, 0},
    {"archive_and_pack_spilled", kDiskArchive, false, "HOURDESK.ARK", true, "", "", {'Y', 'x'}, 0},
};

struct BatchCase {
  const BatchOp* op;
  const CrashInterruption* how;
};

void PrintTo(const BatchCase& c, std::ostream* os) { *os << c.op->name << " " << c.how->name; }

class BatchFixture : public UtilitiesFixture {
 protected:
  BatchFixture() : UtilitiesFixture("bcrash") {}

  void SetUp() override {
    UtilitiesFixture::SetUp();
    g_utilities.transfer_batch = 2;
    // A dozen cards of two persons, some with notes, one erased.
    for (int k = 1; k <= 12; ++k) {
      std::vector<std::string> note;
      if (k % 3 == 0) note = {"note " + std::to_string(k), "second line"};
      ASSERT_GT(add_noted(k % 4 == 0 ? 8 : 7, "202601" + std::string(k < 10 ? "0" : "") + std::to_string(k), 10 * k,
                          note, k == 5),
                0);
    }
    ASSERT_EQ(tc_commit_save(), DbStatus::Ok);
    // The transfer file: the first five cards; the archive holds the same.
    TransferRequest r;
    r.kind = kDiskExport;
    r.file = path("XFER.DAT");
    r.from = "01/01/26";
    r.to = "01/05/26";
    keys({'x'});
    ASSERT_EQ(export_or_archive(r), 5);
    fs::copy_file(path("XFER.DAT"), path("HOURDESK.ARK"));
    ASSERT_EQ(tc_close_database(), DbStatus::Ok);
    base_ = folder();
  }

  // Every file of the data folder.
  Files folder() const { return folder_files(dir); }
  // Every file of the data folder, with an empty folder ELSEWHERE in it
  // for a transfer file outside.
  void put_folder(const Files& files) const {
    put_folder_files(dir, files);
    fs::create_directory(path("ELSEWHERE"));
  }
  // The database files, with the transfer or archive file where it is
  // part of the commit (left out while it is absent: an empty file is not
  // the absent one).
  Files database() const {
    Files out;
    for (const char* f : kDbFiles) out[f] = exists(f) ? file_bytes(f) : "";
    if (op_ && op_->file_in_commit && exists(op_->file)) out[op_->file] = file_bytes(op_->file);
    return out;
  }

  // The folder the operation starts from.
  Files start_of(const BatchOp& op) {
    put_folder(base_);
    if (op.empty_database) {
      for (const char* f : kDbFiles) fs::remove(path(f));
      EXPECT_TRUE(open_database());
      EXPECT_EQ(tc_close_database(), DbStatus::Ok);
    }
    return folder();
  }

  // Runs op on the open database: its count (cards found or added).
  long run(const BatchOp& op) {
    TransferRequest r;
    r.kind = op.kind;
    r.file = path(op.file);
    r.from = op.from;
    r.to = op.to;
    select_person_by_id(7);
    g_engine.journal_memory = op.journal_memory;
    term.keys.clear();
    for (int k : op.answers) term.push_keys({k});
    for (int i = 0; i < 40; ++i) term.push_keys({kKeyEnter});
    long n = 0;
    try {
      if (op.kind == kDiskExport || op.kind == kDiskArchive) {
        n = export_or_archive(r);
        if (r.archive_done) static_cast<void>(pack_database(false));
      } else {
        n = read_transfer_file(r);
      }
    } catch (...) {
      ADD_FAILURE() << op.name << ": the operation asked more than the script answers";
    }
    term.keys.clear();
    return n;
  }

  // Opens the database as start-up does, counting its questions.
  bool reopen(int& questions) {
    questions = 0;
    g_tcdb.hooks.ask_yes_no = [&questions] {
      ++questions;
      return int{'Y'};
    };
    return tc_open_database();
  }

  // After an interruption: the database opens with no question, is one of
  // the states, and its indexes agree. The table's record count.
  std::int32_t check_after(const std::vector<Files>& states) {
    int questions = 0;
    if (!reopen(questions)) {
      ADD_FAILURE() << "the database does not open";
      return -1;
    }
    EXPECT_EQ(questions, 0) << "the open had to ask";
    expect_indexes_agree();
    const std::int32_t count = tc_record_count(g_tcdb.tc_table);
    EXPECT_EQ(tc_close_database(), DbStatus::Ok);
    EXPECT_FALSE(exists("HOURDESK.JNL"));
    const Files now = database();
    bool known = false;
    for (const Files& s : states) known = known || s == now;
    EXPECT_TRUE(known) << "the files are no state of the uninterrupted run";
    return count;
  }

  Files base_;
  const BatchOp* op_ = nullptr;  // the operation under test
};

class BatchCrashTest : public BatchFixture, public testing::WithParamInterface<BatchCase> {};
using BatchStopTest = BatchFixture;
using BatchPowerCutTest = BatchFixture;
using BatchSpillTest = BatchFixture;

TEST_P(BatchCrashTest, EveryInterruptionLeavesTheDatabaseBeforeOrAfterAWholeCommit) {
  const BatchOp& op = *GetParam().op;
  const CrashInterruption& how = *GetParam().how;
  op_ = &op;
  const Files start = start_of(op);
  // The uninterrupted run: the files before it, after each commit, and at its end.
  std::vector<Files> states = {database()};
  CrashFiles counter;
  counter.removed = [&](const char* p) {
    if (std::string(p).ends_with("HOURDESK.JNL")) states.push_back(database());
  };
  ASSERT_TRUE(open_database());
  const std::int32_t before = tc_record_count(g_tcdb.tc_table);
  g_engine.files = &counter;
  const long done = run(op);
  g_engine.files = nullptr;
  ASSERT_EQ(tc_close_database(), DbStatus::Ok);
  states.push_back(database());
  ASSERT_GT(done, 0);
  ASSERT_GE(states.size(), 3u) << "a run with commits";
  if (op.kind == kDiskExport) {
    ASSERT_EQ(states.size(), 3u) << "the export is one commit";
  }
  const int total = counter.calls;
  for (const Files& s : states) {
    put_folder(start);
    for (const auto& [name, bytes] : s) write_file(name, bytes);
    if (op.file_in_commit && !s.contains(op.file)) fs::remove(path(op.file));
    static_cast<void>(check_after(states));
  }
  std::set<bool> reached;
  for (int n = 1; n <= total; ++n) {
    SCOPED_TRACE(testing::Message() << how.name << " at " << n << " of " << total);
    put_folder(start);
    ASSERT_TRUE(open_database());
    const long got = run_interrupted(how, n, [&] { return run(op); });
    reset_engine();
    const std::int32_t count = check_after(states);
    reached.insert(database() == states.back());
    // What an import says went in is what the table gained.
    if (!how.kills && (op.kind == kDiskImport || op.kind == kDiskUnarchive)) {
      EXPECT_EQ(got, count - before);
    }
    if (HasFailure()) return;
  }
  if (how.kills) {
    EXPECT_EQ(reached.size(), 2u) << "kills land before and after the end";
  }
}

// An unarchive that stops half way (the list lacks a person of the
// archive) adds nothing and leaves the archive as it was: repeating it
// cannot add its cards twice.
TEST_F(BatchStopTest, AStoppedUnarchiveAddsNothingAndKeepsTheArchive) {
  put_folder(base_);
  // A second block whose person the list does not hold.
  std::string archive = file_bytes("HOURDESK.ARK");
  const std::size_t id = archive.find("ID 8=");
  ASSERT_NE(id, std::string::npos);
  archive.replace(id, 4, "ID 99");
  write_file("HOURDESK.ARK", archive);
  const Files start = folder();
  ASSERT_TRUE(open_database());
  TransferRequest r;
  r.kind = kDiskUnarchive;
  r.file = path("HOURDESK.ARK");
  select_person_by_id(7);
  term.keys.clear();
  term.push_keys({'x'});
  for (int i = 0; i < 40; ++i) term.push_keys({kKeyEnter});
  EXPECT_EQ(read_transfer_file(r), 0);
  term.keys.clear();
  ASSERT_EQ(tc_close_database(), DbStatus::Ok);
  EXPECT_EQ(folder(), start);
}

// A power cut at any point of an archive with the pack after it, or of a
// pack alone: every state the disk may be left in opens without a
// question as the files before or after each of the two commits (the
// archive file included), never a mix and never with an index of 0 bytes.
TEST_F(BatchPowerCutTest, PowerCutAtAnyPointOfArchiveAndPackLeavesBeforeOrAfter) {
  for (const BatchOp& op : kOps) {
    if (op.kind != kDiskArchive) continue;
    for (bool pack_only : {true, false}) {
      SCOPED_TRACE(pack_only ? "pack" : op.name);
      op_ = &op;
      g_engine.journal_memory = op.journal_memory;
      const Files start = start_of(op);
      const Files before = database();
      PowerCutFiles cut({dir});
      cut.start();
      g_engine.files = &cut;
      ASSERT_TRUE(open_database());
      // The archive is one commit and the pack another: between them the
      // cards are erased but not yet packed out.
      Files between;
      if (!pack_only) {
        TransferRequest r;
        r.kind = op.kind;
        r.file = path(op.file);
        select_person_by_id(7);
        term.keys.clear();
        for (int k : op.answers) term.push_keys({k});
        for (int k = 0; k < 40; ++k) term.push_keys({kKeyEnter});
        ASSERT_GT(export_or_archive(r), 0);
        ASSERT_TRUE(r.archive_done);
        term.keys.clear();
        between = database();
      }
      const std::int32_t kept = pack_database(false).cards;
      if (pack_only) {
        ASSERT_GT(kept, 0);
      }
      ASSERT_TRUE(open_database());
      g_engine.files = nullptr;
      ASSERT_EQ(tc_close_database(), DbStatus::Ok);
      const Files after = database();
      ASSERT_NE(after, before);
      const auto states = cut.states();
      std::set<bool> reached;
      for (std::size_t i = 0; i < states.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "state " << i << " of " << states.size());
        put_power_cut_state(states[i]);
        EXPECT_FALSE(power_cut_empty_index(states[i])) << "an index of 0 bytes";
        int questions = 0;
        ASSERT_TRUE(reopen(questions));
        EXPECT_EQ(questions, 0) << "the open had to ask";
        ASSERT_EQ(tc_close_database(), DbStatus::Ok);
        const Files now = database();
        EXPECT_TRUE(now == before || now == after || (!pack_only && now == between))
            << "a mix of the files before and after";
        reached.insert(now == after);
        if (HasFailure()) return;
      }
      EXPECT_EQ(reached.size(), 2u);
      put_folder(start);
    }
  }
}

// The journal's memory changes where a commit's blocks wait, never what
// reaches the files: an export and an archive with the pack after it leave
// the same files with every changed block in the scratch file as with all
// of them in memory.
TEST_F(BatchSpillTest, EveryBlockInTheScratchFileWritesTheSameFiles) {
  for (const BatchOp& op : kOps) {
    if (op.journal_memory == kJournalMemoryDefault) continue;
    SCOPED_TRACE(op.name);
    BatchOp held = op;
    held.journal_memory = kJournalMemoryDefault;
    Files ends[2];
    for (int i = 0; i < 2; ++i) {
      op_ = &op;
      start_of(op);
      ASSERT_TRUE(open_database());
      ASSERT_GT(run(i == 0 ? op : held), 0);
      ASSERT_EQ(tc_close_database(), DbStatus::Ok);
      ends[i] = database();
    }
    EXPECT_EQ(ends[0], ends[1]);
    EXPECT_TRUE(ends[0].contains(op.file));
  }
}

std::vector<BatchCase> all_cases() {
  std::vector<BatchCase> out;
  for (const BatchOp& op : kOps)
    for (const CrashInterruption& how : kCrashInterruptions) out.push_back({&op, &how});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Batch, BatchCrashTest, testing::ValuesIn(all_cases()),
                         [](const testing::TestParamInfo<BatchCase>& p) {
                           return std::string(p.param.op->name) + "_" + p.param.how->name;
                         });

}  // namespace
