// Fixture and helpers shared by the engine's tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "db/engine.h"
#include "db/file_bytes_testing.h"
#include "platform/clock.h"
#include "platform/temp_dir_testing.h"

using Bytes = std::vector<std::uint8_t>;

// A dBASE peer (python3-dbfread, python3-dbf, Perl XBase) that is not
// installed skips the test on a developer's machine but fails it when CI
// is set, where scripts/install-deps has installed every peer: a lost
// package must not pass unnoticed. Use it in a test body or SetUp.
inline bool running_on_ci() {
  const char* ci = std::getenv("CI");
  return ci && *ci && std::strcmp(ci, "0") != 0 && std::strcmp(ci, "false") != 0;
}
#define HD_PEER_MISSING(message)                                                              \
  do {                                                                                        \
    if (running_on_ci()) FAIL() << (message) << " (CI is set: every peer must be installed)"; \
    GTEST_SKIP() << (message);                                                                \
  } while (0)

inline Bytes read_bytes(const std::string& path) {
  const std::string bytes = read_file_bytes(path);
  return Bytes(bytes.begin(), bytes.end());
}

inline void write_bytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The timecard table's fields, chained in record order.
inline const FieldSpec* timecard_fields() {
  static const FieldSpec f[8] = {
      {"WORKDATE", 'D', 8, 0, &f[1]}, {"EMPNUM", 'N', 3, 0, &f[2]},   {"CUSTCODE", 'N', 3, 0, &f[3]},
      {"PROJCODE", 'N', 3, 0, &f[4]}, {"TASKCODE", 'N', 3, 0, &f[5]}, {"WORKTIME", 'N', 4, 0, &f[6]},
      {"IOFLAG", 'N', 1, 0, &f[7]},   {"NOTES", 'M', 10, 0, nullptr},
  };
  return f;
}

// Each test runs in a fresh directory with a fresh engine and a fixed
// clock (5 March 2026).
class DbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_engine();
    clock_fix_local(2026, 3, 5);
    dir_ = make_temp_dir("hd_db_");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    reset_engine();
    clock_release();
    std::filesystem::remove_all(dir_);
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  std::string dir_;
};
