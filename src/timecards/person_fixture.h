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

#include "timecards/scratch_state.h"

// A memory terminal that keeps the page as it stood when each key was
// read, so a test can look at a window that is gone by the time the call
// returns.
//
// A kKeyPause entry in the script stands for the user waiting: a poll for
// typed-ahead keys sees nothing until the program really waits for a key
// (the title screen drops keys typed ahead of it).
inline constexpr int kKeyPause = -100;

class SnapshotTerminal : public MemoryTerminal {
 public:
  bool wait_input(int timeout_ms) override {
    if (!keys.empty() && keys.front() == kKeyPause) {
      if (timeout_ms == 0) return false;
      keys.pop_front();
    }
    return MemoryTerminal::wait_input(timeout_ms);
  }
  TextPage at_last_key{};          // the page when the last key was read
  std::vector<TextPage> at_keys;   // the page at each key read, in order
  int read_key() override {
    at_last_key = g_screen.page;
    at_keys.push_back(g_screen.page);
    return MemoryTerminal::read_key();
  }
  // Text of n cells from (row, col) of the page at the last key, or at key
  // number k (0 the first read).
  std::string text_at(int row, int col, int n) const { return text_in(at_last_key, row, col, n); }
  std::string text_at_key(std::size_t k, int row, int col, int n) const {
    return k < at_keys.size() ? text_in(at_keys[k], row, col, n) : std::string();
  }
  static std::string text_in(const TextPage& page, int row, int col, int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += static_cast<char>(page[static_cast<std::size_t>(screen_pos(row, col + i))]);
    return text;
  }
  std::uint8_t attr_at_key(int row, int col) const {
    return at_last_key[static_cast<std::size_t>(screen_pos(row, col) + 1)];
  }
};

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

  // Writes one card with its four index keys.
  void add_card(int employee, const std::string& date, int client, int project = 1, int task = 1,
                int minutes = 60) {
    Timecard card;
    card.date = date;
    card.employee = employee;
    card.client = client;
    card.project = project;
    card.task = task;
    card.minutes = minutes;
    ASSERT_NE(write_card(card), 0);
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

  SnapshotTerminal term_;
  std::string dir_;
};
