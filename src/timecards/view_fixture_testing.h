// Test support for the view window, entry form, erase, timer and notes
// tests (and the view benchmark): a scratch folder serving as the DATA and
// SYSTEM folders, every program-wide state reset, code lists with a few
// entries, an open timecard database, cards written through the timecard
// layer, and a memory terminal that keeps a copy of the page each time a
// key is read. Header-only; no test framework inside.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "dates/dates.h"
#include "timecards/entry_form.h"
#include "timecards/notes.h"
#include "timecards/scratch_state_testing.h"
#include "timecards/timer.h"
#include "timecards/view_window.h"

// A text of a row from col, len characters.
inline std::string cells(int row, int col, int len) {
  return row_text(row).substr(static_cast<std::size_t>(col), static_cast<std::size_t>(len));
}

// The timecard screens' state reset: notes, timer, view, entry form, no
// help or idle hook, the engine's code on the message line, today's
// strings from the fixed clock.
inline void reset_card_screens() {
  reset_notes();
  reset_timer();
  reset_view();
  g_screen.help_hook = nullptr;
  g_screen.idle_hook = nullptr;
  g_window.error_code = [] { return static_cast<int>(g_engine.db_error); };
  refresh_today();
  reset_entry_form();
}

struct ViewFixture {
  MemoryTerminal term;
  std::string dir;

  // Everything reset, lists filled, the clock fixed at Sunday 12/20/26
  // 09:30, person 7 current. The database is not opened yet.
  bool set_up(const char* tag = "view") {
    dir = make_scratch_dir(tag);
    if (dir.empty()) return false;
    reset_scratch_state(term, dir);
    reset_card_screens();
    for (const char* t : {"Acme", "Globex", "Initech Consulting Servic"}) add_activity(0, t);
    for (const char* t : {"Website", "Audit", "Migration"}) add_activity(1, t);
    for (const char* t : {"Design", "Coding", "Testing"}) add_activity(2, t);
    add_person(7, "Ann Smith");
    add_person(8, "Bob Jones");
    make_category_prompts();
    select_person_by_id(7);
    return true;
  }

  void tear_down() {
    if (g_tcdb.tc_table) (void)tc_close_database();
    reset_engine();
    release_scratch_state(dir);
  }

  static void add_activity(int list, const std::string& text) {
    append_list_entry(list, list_code(list_count(list) + 1) + text);
  }
  static void add_person(int id, const std::string& name) { append_list_entry(kEmployeeList, list_code(id) + name); }

  // Creates and opens an empty timecard database.
  static bool open_database() {
    g_tcdb.hooks.ask_yes_no = [] { return int{'Y'}; };
    return tc_open_database();
  }

  // n cards of employee on consecutive days from 01/01/26; card k (1-based)
  // has k minutes, so its time text tells its place.
  static void add_cards(int employee, int n, int first_minutes = 1) {
    for (int k = 0; k < n; ++k) add_card(employee, stored_date(add_days("260101", k)), 1, 1, 1, first_minutes + k);
  }

  // The stored date of card k (1-based) of add_cards.
  static std::string day(int k) { return stored_date(add_days("260101", k - 1)); }

  // The record of recno, parsed.
  static Timecard record(std::int32_t recno) {
    Timecard t;
    tc_read_into_slot(recno, t);
    return t;
  }

  // Every (key, record number) of an index, in order.
  static std::vector<std::pair<std::string, std::int32_t>> index_pairs(int index) {
    std::vector<std::pair<std::string, std::int32_t>> out;
    NdxHandle* ndx = g_tcdb.index_slots[static_cast<std::size_t>(index)].handle;
    if (!ndx || ndx_rewind(ndx) != DbStatus::Ok) return out;
    char key[128];
    std::int32_t recno = 0;
    while (ndx_next(ndx, key, &recno) == DbStatus::Ok)
      out.emplace_back(std::string(key, static_cast<std::size_t>(ndx->key_length)), recno);
    return out;
  }

  std::string path(const std::string& name) const { return dir + "/" + name; }
  bool exists(const std::string& name) const { return std::filesystem::exists(path(name)); }
  std::string file_bytes(const std::string& name) const { return read_file_bytes(path(name)); }

  void write_file(const std::string& name, const std::string& bytes) const {
    std::FILE* f = std::fopen(path(name).c_str(), "wb");
    if (!f) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }

  void keys(std::initializer_list<int> list) { term.push_keys(list); }
  void type(const std::string& text) { term.push_text(text); }
};
