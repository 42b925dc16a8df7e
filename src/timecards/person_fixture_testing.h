// Test support for the people and list-window tests: a scratch folder that
// serves as the DATA and SYSTEM folders, every program-wide state reset,
// a memory terminal with a key script, helpers that fill the code lists
// and write timecards through the timecard layer. Header-only; used by
// tests only.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "timecards/scratch_state_testing.h"

class PeopleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_scratch_dir("people");
    ASSERT_FALSE(dir_.empty());
    reset_scratch_state(term_, dir_);
  }

  void TearDown() override { release_scratch_state(dir_); }

  // Appends an entry to an activity list (code = position + 1).
  void add_activity(int list, const std::string& text) {
    ASSERT_GE(append_list_entry(list, list_code(list_count(list) + 1) + text), 0);
  }

  // Appends a person with an ID, a name and a password.
  void add_person(int id, const std::string& name, const std::string& password = "") {
    int index = append_list_entry(kEmployeeList, list_code(id) + name);
    ASSERT_GE(index, 0);
    g_tables.passwords[static_cast<std::size_t>(index)] = password;
  }

  // Creates and opens an empty timecard database in the scratch folder.
  void open_database() {
    g_tcdb.hooks.ask_yes_no = [] { return 'Y'; };
    ASSERT_TRUE(tc_open_database());
  }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  // The bytes of a file in the scratch folder ("" when missing).
  std::string file_bytes(const std::string& name) const { return read_file_bytes(path(name)); }
  bool exists(const std::string& name) const { return std::filesystem::exists(path(name)); }

  // The text of a row without trailing blanks.
  static std::string row(int r) {
    std::string text = row_text(r);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }
  static std::string message_line() { return row(24); }

  void keys(std::initializer_list<int> list) { term_.push_keys(list); }
  void type(const std::string& text) { term_.push_text(text); }

  MemoryTerminal term_;
  std::string dir_;
};
