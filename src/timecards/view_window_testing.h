// The fixture of the view window, entry form, notes, timer and save tests:
// the view fixture set up with an open, empty timecard database, and the
// view window run on a key script.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>

#include "timecards/view_fixture_testing.h"

class ViewWindowFixture : public ::testing::Test, protected ViewFixture {
 protected:
  // tag names the scratch folder.
  explicit ViewWindowFixture(const char* tag) : tag_(tag) {}

  void SetUp() override {
    ASSERT_TRUE(set_up(tag_));
    ASSERT_TRUE(open_database());
  }
  void TearDown() override { tear_down(); }

  // Runs the view window on the scripted keys, ending with Esc.
  int run(std::initializer_list<int> script) {
    keys(script);
    keys({kKeyEsc});
    return view_window(1);
  }

 private:
  const char* tag_;
};
