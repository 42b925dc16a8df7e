// Test support of the utilities: the view fixture's scratch folder, lists
// and open database, with cards that carry notes, the page searched as
// text and the console text kept as it scrolls by.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "timecards/view_fixture_testing.h"
#include "utilities/utilities.h"

class UtilitiesFixture : public ::testing::Test, protected ViewFixture {
 protected:
  explicit UtilitiesFixture(const char* tag) : tag_(tag) {}
  void SetUp() override {
    ASSERT_TRUE(set_up(tag_));
    reset_utilities();
    g_person.admin_rights = 1;
    ASSERT_TRUE(open_database());
  }
  void TearDown() override { tear_down(); }

  // A card with a note of the given lines (none when empty); its record number.
  static std::int32_t add_noted(int employee, const std::string& stored, int minutes,
                                const std::vector<std::string>& note = {}, bool erased = false) {
    std::string memo;
    if (!note.empty()) {
      clear_note_lines();
      for (std::size_t i = 0; i < note.size(); ++i) set_note_line(static_cast<int>(i), note[i]);
      if (!write_note_ref(memo)) return 0;
    }
    std::int32_t r = add_card(employee, stored, 1 + minutes % 3, 1 + minutes % 2, 1 + minutes % 3, minutes, memo);
    if (erased && r) static_cast<void>(dbf_erase(g_tcdb.tc_table, r));
    return r;
  }

  // The note text of a card ("" none), lines joined by '|'.
  static std::string note_of(const Timecard& card) {
    if (!memo_has_note(card.memo)) return "";
    clear_note_lines();
    if (!read_note_ref(card.memo, false)) return "?";
    std::string out;
    int i = 0;
    std::string line;
    while (next_note_line(i, line)) out += (out.empty() ? "" : "|") + line;
    return out;
  }

  // Every card of the open table: "recno date emp client project task
  // minutes flag erased note".
  static std::vector<std::string> all_cards(bool with_recno = true) {
    std::vector<std::string> out;
    std::int32_t n = tc_record_count(g_tcdb.tc_table);
    for (std::int32_t r = 1; r <= n; ++r) {
      Timecard c = record(r);
      out.push_back((with_recno ? std::to_string(r) + " " : std::string()) + c.date + " " + std::to_string(c.employee) +
                    " " + std::to_string(c.client) + " " + std::to_string(c.project) + " " + std::to_string(c.task) +
                    " " + std::to_string(c.minutes) + " " + std::to_string(c.export_flag) + (c.erased ? " *" : " -") +
                    " " + note_of(c));
    }
    return out;
  }

  // The whole page as text, rows joined by '\n' (trailing blanks cut).
  static std::string page_text() {
    std::string out;
    for (int r = 0; r < 25; ++r) {
      std::string row = row_text(r);
      row.erase(row.find_last_not_of(' ') + 1);
      out += row + "\n";
    }
    return out;
  }
  static bool on_page(const std::string& text) { return page_text().find(text) != std::string::npos; }

  // Whether any page kept at a key read showed text.
  bool ever_shown(const std::string& text) const {
    for (const TextPage& p : term.pages)
      for (int r = 0; r < 25; ++r)
        if (page_row(p, r).find(text) != std::string::npos) return true;
    return on_page(text);
  }

 private:
  const char* tag_;
};
