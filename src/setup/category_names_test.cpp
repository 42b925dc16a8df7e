// The category names form: its layout, what Esc and F2 keep, trimming,
// empty names, and the new names reaching the screens that show them.
#include "setup/category_names.h"

#include "setup/list_window.h"
#include "setup/setup_fixture_testing.h"

namespace {

class CategoryNamesTest : public SetupFixture {
 protected:
  CategoryNamesTest() : SetupFixture("names") {}
  void run_names() {
    category_names_screen();
    EXPECT_TRUE(term.keys.empty());
  }
  static const std::string& name(int list) { return g_tables.category_names[static_cast<std::size_t>(list)]; }
};

TEST_F(CategoryNamesTest, LayoutOverTheCurrentScreen) {
  put_text(screen_pos(1, 0), "behind", kAttrNormal);
  keys({kKeyEsc});
  run_names();
  EXPECT_EQ(at_key(0, 1, 0, 6), "behind");  // not cleared
  EXPECT_EQ(at_key(0, 3, 14, 1), "\xD5");
  EXPECT_EQ(at_key(0, 18, 55, 1), "\xBE");  // 14 rows x 40 columns inside
  EXPECT_EQ(attr_at_key(0, 3, 14), 0x17);
  EXPECT_EQ(at_key(0, 4, 24, 23), "HOURDESK CATEGORY NAMES");
  EXPECT_EQ(at_key(0, 6, 19, 33), "CATEGORY       TEXT TO BE USED   ");
  EXPECT_EQ(at_key(0, 7, 19, 33), std::string(11, '\xC4') + "    " + std::string(18, '\xC4'));
  const char* labels[] = {"Category 1", "Category 2", "Category 3", "People    "};
  const char* values[] = {"Clients", "Projects", "Tasks", "Employees"};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(at_key(0, 8 + 2 * i, 19, 10), labels[i]);
    EXPECT_EQ(attr_at_key(0, 8 + 2 * i, 19), 0x17);
    std::string value = values[i];
    value.resize(18, ' ');
    EXPECT_EQ(at_key(0, 8 + 2 * i, 34, 18), value);
    EXPECT_EQ(attr_at_key(0, 8 + 2 * i, 34), 0x4F);
  }
  EXPECT_EQ(at_key(0, 17, 16, 38), " Commands:   F1-Help   F2-Proceed     ");
  EXPECT_EQ(attr_at_key(0, 17, 16), 0x0F);
}

TEST_F(CategoryNamesTest, FieldsLeftAreKeptTrimmedAndSaved) {
  // Field 1 gets a name with blanks around it, field 2 is emptied, field 3
  // is typed into when the form ends: Esc drops that edit, F2 keeps it.
  struct Case {
    int end_key;
    std::string third;
  };
  for (const Case& c : {Case{kKeyEsc, "Tasks"}, Case{kKeyF2, "Jobs"}}) {
    SCOPED_TRACE(c.end_key);
    reset_tables();
    type("  Customers");
    keys({kKeyEnter});
    type(" ");
    keys({kKeyDown});
    type("Jobs");
    keys({c.end_key});
    run_names();
    const std::string expected[] = {"Customers", "", c.third, "Employees"};
    auto saved = saved_tables();
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(name(i), expected[i]) << i;
      EXPECT_EQ(saved->category_names[static_cast<std::size_t>(i)], expected[i]) << i;
    }
  }
}

TEST_F(CategoryNamesTest, TabHomeEndAndF1StayInTheField) {
  type("Cust");
  keys({kKeyTab, kKeyF1, kKeyHome, kKeyEnd, kKeyEnter, kKeyUp});
  type("Firm");
  keys({kKeyF2});
  run_names();
  EXPECT_EQ(name(0), "Firm");
  EXPECT_EQ(name(1), "Projects");
  // Between the keys the typed text stayed in field 1.
  EXPECT_EQ(at_key(4, 8, 34, 5), "Cust ");
}

TEST_F(CategoryNamesTest, NewNamesReachTheScreensThatShowThem) {
  type("Customers");
  keys({kKeyEnter});
  type("Jobs");
  keys({kKeyF2});
  run_names();
  draw_view_header();
  EXPECT_EQ(cells(4, 13, 18), "    CUSTOMERS     ");
  EXPECT_EQ(cells(4, 32, 18), "       JOBS       ");
  EXPECT_EQ(g_tables.category_prompts[0], "@Customers");  // the sort menu's items
  EXPECT_EQ(g_tables.category_prompts[1], "@Jobs");
  set_list_title(kClientList, kListPick);
  EXPECT_EQ(list_title(), "Customers List");
}

}  // namespace
