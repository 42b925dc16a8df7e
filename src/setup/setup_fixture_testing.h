// Test support for the setup screens: the view window's fixture (three
// clients, projects and tasks, two people, an open empty database, a
// terminal that keeps the page at every key) and the tables file read back.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "timecards/view_window_testing.h"

class SetupFixture : public ViewWindowFixture {
 protected:
  explicit SetupFixture(const char* tag) : ViewWindowFixture(tag) {}

  // The tables file as saved (the test fails when it does not decode).
  std::unique_ptr<TablesState> saved_tables() const {
    auto saved = std::make_unique<TablesState>();
    bool older = false;
    std::string message;
    EXPECT_EQ(decode_tables(file_bytes("HOURDESK.TBL"), g_settings.password_key, saved.get(), &older, &message),
              TablesStatus::Ok);
    return saved;
  }

  // Text of n cells from (row, col) of the page at key k, and its attribute.
  std::string at_key(std::size_t k, int row, int col, int n) const {
    EXPECT_LT(k, term.pages.size());
    if (k >= term.pages.size()) return {};
    return page_row(term.pages[k], row).substr(static_cast<std::size_t>(col), static_cast<std::size_t>(n));
  }
  std::uint8_t attr_at_key(std::size_t k, int row, int col) const {
    if (k >= term.pages.size()) return 0;
    return page_attr(term.pages[k], row, col);
  }
  // The page at the last key read.
  std::size_t last_key() const { return term.pages.empty() ? 0 : term.pages.size() - 1; }
};
