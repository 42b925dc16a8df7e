// Test support for the people and list-window tests: a scratch folder that
// serves as the DATA and SYSTEM folders, every program-wide state reset,
// a memory terminal with a key script, helpers that fill the code lists
// and write timecards through the timecard layer. Header-only; used by
// tests only.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "db/engine.h"
#include "db/timecards/tc.h"
#include "platform/clock.h"
#include "platform/flags.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "screen/field.h"
#include "screen/menu.h"
#include "screen/screen.h"
#include "screen/window.h"
#include "timecards/person.h"
#include "timecards/tables.h"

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
    char pattern[] = "/tmp/hd_people_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    reset_screen();
    set_terminal(&term_);
    reset_field_state();
    reset_window();
    reset_menu();
    reset_engine();
    reset_tc_database();
    reset_timecard_stack();
    reset_tables();
    reset_flags();
    reset_settings();
    reset_paths();
    reset_person();
    g_settings.data_dir = dir_ + "/";
    g_settings.system_dir = dir_ + "/";
    clock_fix_local(2026, 12, 20, 9, 30, 0);
  }

  void TearDown() override {
    if (g_tcdb.tc_table) (void)tc_close_database();
    set_terminal(nullptr);
    clock_release();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // Appends an entry to an activity list (code = position + 1).
  void add_activity(int list, const std::string& text) {
    char code[16];
    std::snprintf(code, sizeof code, "%3d", list_count(list) + 1);
    ASSERT_GE(append_list_entry(list, code + text), 0);
  }

  // Appends a person with an ID, a name and a password.
  void add_person(int id, const std::string& name, const std::string& password = "") {
    char code[16];
    std::snprintf(code, sizeof code, "%3d", id);
    int index = append_list_entry(kEmployeeList, code + name);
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
    card.recno = tc_record_count(g_tcdb.tc_table) + 1;
    ASSERT_EQ(dbf_append(g_tcdb.tc_table, card.recno, tc_record_text(card).c_str()), DbStatus::Ok);
    ASSERT_EQ(tc_add_keys(card, TcReport::Quiet), DbStatus::Ok);
  }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  // The bytes of a file in the scratch folder ("" when missing).
  std::string file_bytes(const std::string& name) const {
    std::string bytes;
    if (std::FILE* f = std::fopen(path(name).c_str(), "rb")) {
      char buf[4096];
      std::size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
      std::fclose(f);
    }
    return bytes;
  }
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
