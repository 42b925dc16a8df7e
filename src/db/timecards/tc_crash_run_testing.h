// Test support of the crash matrices over the timecard store: one step of a
// scenario run with its nth file-changing call interrupted, a child process
// that must die by a signal, the check that every index agrees with the
// table, and snapshots of a data folder to start each step from and compare
// against.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "db/failing_files_testing.h"
#include "db/ndx.h"
#include "db/timecards/tc.h"
#include "db/timecards/tc_testing.h"

// The ways a step is interrupted: Kill and Torn in a child process that the
// file layer kills, Fail, Short and Full in this process with the call
// failing (or the disk full from it on).
struct CrashInterruption {
  const char* name;
  CrashFiles::Mode mode;
  bool kills;
};
// Parameterised tests show an interruption by its name.
inline void PrintTo(const CrashInterruption& how, std::ostream* os) { *os << how.name; }
inline constexpr CrashInterruption kCrashInterruptions[] = {
    {"kill", CrashFiles::Kill, true},    {"torn", CrashFiles::Torn, true},  {"fail", CrashFiles::Fail, false},
    {"short", CrashFiles::Short, false}, {"full", CrashFiles::Full, false},
};

// Runs body in a forked child and waits for it. Succeeds when the child died
// by a signal (by `signal` itself unless that is 0); a child that returns
// from body exits with body's result, which the failure shows.
inline ::testing::AssertionResult killed_in_child(const std::function<int()>& body, int signal = 0) {
  const pid_t child = fork();
  if (child < 0) return ::testing::AssertionFailure() << "fork failed";
  if (child == 0) _exit(body());
  int status = 0;
  if (waitpid(child, &status, 0) != child) return ::testing::AssertionFailure() << "waitpid failed";
  if (!WIFSIGNALED(status)) return ::testing::AssertionFailure() << "child exit " << WEXITSTATUS(status);
  if (signal != 0 && WTERMSIG(status) != signal)
    return ::testing::AssertionFailure() << "child killed by signal " << WTERMSIG(status);
  return ::testing::AssertionSuccess();
}

// With the database open: each index walks in order and holds exactly the
// keys the table's records give, one per record.
inline void expect_indexes_agree() {
  const std::int32_t count = tc_record_count(g_tcdb.tc_table);
  for (int i = 0; i < kTcIndexCount; ++i) {
    const IndexSlot& slot = g_tcdb.index_slots[static_cast<std::size_t>(i)];
    std::multiset<std::pair<std::string, std::int32_t>> want;
    for (std::int32_t r = 1; r <= count; ++r) {
      Timecard c;
      static_cast<void>(tc_read_into_slot(r, c));
      want.emplace(tc_build_key(tc_key_tail(c, i), slot.key_length, c.employee), r);
    }
    std::vector<std::pair<std::string, std::int32_t>> walked;
    NdxHandle* ndx = slot.handle;
    if (ndx && ndx_rewind(ndx) == DbStatus::Ok) {
      char key[128];
      std::int32_t recno = 0;
      while (ndx_next(ndx, key, &recno) == DbStatus::Ok)
        walked.emplace_back(std::string(key, static_cast<std::size_t>(ndx->key_length)), recno);
    }
    EXPECT_TRUE(std::is_sorted(walked.begin(), walked.end())) << i;
    const std::multiset<std::pair<std::string, std::int32_t>> got(walked.begin(), walked.end());
    EXPECT_EQ(got, want) << i;
  }
}

// Runs work with its nth file-changing call interrupted as `how` says. A
// killed child must die by the layer's signal. Gives what work returned, or
// -1 after a kill; the timecard files are closed afterwards either way.
inline long run_interrupted(const CrashInterruption& how, int n, const std::function<long()>& work) {
  CrashFiles layer;
  layer.mode = how.mode;
  layer.at = n;
  long result = -1;
  if (how.kills) {
    EXPECT_TRUE(killed_in_child([&] {
      g_engine.files = &layer;
      static_cast<void>(work());
      static_cast<void>(tc_close_database());
      return 4;
    }));
  } else {
    g_engine.files = &layer;
    result = work();
    g_engine.files = nullptr;
  }
  if (g_tcdb.tc_table) static_cast<void>(tc_close_database());
  return result;
}

// Every regular file of a folder by name, and the folder put back to exactly
// such a snapshot.
using FolderFiles = std::map<std::string, std::string>;
inline FolderFiles folder_files(const std::string& dir) {
  FolderFiles out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    out[e.path().filename().string()] = read_file_bytes(e.path().string());
  }
  return out;
}
inline void put_folder_files(const std::string& dir, const FolderFiles& files) {
  for (const auto& e : std::filesystem::directory_iterator(dir)) std::filesystem::remove_all(e.path());
  for (const auto& [name, bytes] : files) {
    if (std::FILE* f = std::fopen((dir + "/" + name).c_str(), "wb")) {
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
  }
}
