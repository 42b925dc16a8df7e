// Test support of the crash matrices over the timecard store: one step of a
// scenario run with its nth file-changing call interrupted, and snapshots of
// a data folder to start each step from and compare against.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>

#include "db/failing_files_testing.h"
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

// Runs work with its nth file-changing call interrupted as `how` says. A
// killed child must die by the layer's signal. Gives what work returned, or
// -1 after a kill; the timecard files are closed afterwards either way.
inline long run_interrupted(const CrashInterruption& how, int n, const std::function<long()>& work) {
  CrashFiles layer;
  layer.mode = how.mode;
  layer.at = n;
  long result = -1;
  if (how.kills) {
    const pid_t child = fork();
    EXPECT_GE(child, 0);
    if (child == 0) {
      g_engine.files = &layer;
      static_cast<void>(work());
      static_cast<void>(tc_close_database());
      _exit(4);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status)) << "child exit " << WEXITSTATUS(status);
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
