#include "shell/help.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dates/dates.h"
#include "platform/clock.h"
#include "screen/memory_terminal_testing.h"
#include "screen/screen.h"
#include "shell/program_state_testing.h"

namespace fs = std::filesystem;

namespace {

class HelpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    term_.typed_ahead = 0;  // keys arrive while the viewer waits
    set_terminal(&term_);
    reset_program_state();
    clock_fix_local(2026, 6, 30, 9, 5, 0);
    dir_ = fs::temp_directory_path() / ("hd_help_" + std::to_string(getpid()));
    fs::create_directories(dir_);
    // A recognisable page under the window.
    for (int row = 0; row < 25; ++row)
      for (int col = 0; col < 80; ++col)
        put_char(screen_pos(row, col), static_cast<std::uint8_t>('a' + (row + col) % 26), 0x1F);
  }
  void TearDown() override {
    clock_release();
    set_terminal(nullptr);
    fs::remove_all(dir_);
  }
  std::string write_help(const std::string& text) {
    std::string path = (dir_ / "HOURDESK.HLP").string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // Shows a section and gives back the page as it was while help was up.
  TextPage shown(const std::string& text, const std::string& section) {
    term_.push('x');
    show_help_from(write_help(text), section);
    EXPECT_TRUE(term_.keys.empty());
    EXPECT_EQ(term_.pages.size(), 1u);
    return term_.pages.empty() ? TextPage{} : term_.pages.back();
  }
  static std::uint8_t ch(const TextPage& p, int row, int col) { return p[screen_pos(row, col)]; }
  static std::uint8_t at(const TextPage& p, int row, int col) { return p[screen_pos(row, col) + 1]; }
  static std::string text(const TextPage& p, int row, int col, int len) {
    std::string s;
    for (int i = 0; i < len; ++i) s.push_back(static_cast<char>(ch(p, row, col + i)));
    return s;
  }
  MemoryTerminal term_;
  fs::path dir_;
};

TEST_F(HelpTest, WindowFrameBoxAndMessageLine) {
  TextPage before = g_screen.page;
  TextPage p = shown("<MAIN>\r\nHello\r\n", "MAIN");
  EXPECT_EQ(ch(p, 1, 0), 0xD5);
  EXPECT_EQ(ch(p, 23, 79), 0xBE);
  EXPECT_EQ(ch(p, 2, 1), 0xB0);
  EXPECT_EQ(ch(p, 22, 78), 0xB0);
  EXPECT_EQ(at(p, 12, 1), 0x2F);
  EXPECT_EQ(ch(p, 2, 2), 0xD5);  // inner box: rows 2-22, columns 2-77
  EXPECT_EQ(ch(p, 22, 77), 0xBE);
  EXPECT_EQ(at(p, 2, 2), 0x07);
  EXPECT_EQ(text(p, 3, 4, 5), "Hello");
  EXPECT_EQ(at(p, 3, 4), 0x02);
  EXPECT_EQ(text(p, 24, 0, 80), " Press any key to remove this help screen " + std::string(38, ' '));
  EXPECT_EQ(at(p, 24, 79), 0x4F);
  EXPECT_EQ(ch(p, 0, 0), before[0]);  // row 0 keeps the screen below, clock aside

  // Rows 1-23 come back exactly; the message line is blanked.
  for (int row = 1; row <= 23; ++row)
    EXPECT_EQ(row_text(row), [&] {
      std::string s;
      for (int col = 0; col < 80; ++col) s.push_back(static_cast<char>(before[screen_pos(row, col)]));
      return s;
    }()) << row;
  EXPECT_EQ(attr_at(12, 40), 0x1F);
  EXPECT_EQ(row_text(24), std::string(80, ' '));
  EXPECT_EQ(attr_at(24, 0), 0x17);
}

TEST_F(HelpTest, BrightWordsIndentsAndExtraRows) {
  TextPage p = shown(
      "<ADD>\r\n"
      "!F2 saves\r\n"                 // row 3
      "\x1b\x1bTwo indents\r\n"       // row 4
      "Keys (!Esc), !F1,end\x12\r\n"  // row 5, then an empty row
      "!Tab\x12\r\n"                  // row 7, bright word ended by Ctrl-R
      "last\r\n",                     // row 9
      "ADD");
  EXPECT_EQ(text(p, 3, 4, 9), "F2 saves ");
  EXPECT_EQ(at(p, 3, 4), 0x0F);
  EXPECT_EQ(at(p, 3, 5), 0x0F);
  EXPECT_EQ(at(p, 3, 6), 0x02);
  EXPECT_EQ(at(p, 3, 7), 0x02);
  EXPECT_EQ(text(p, 4, 4, 21), std::string(10, ' ') + "Two indents");
  EXPECT_EQ(at(p, 4, 14), 0x02);
  EXPECT_EQ(text(p, 5, 4, 17), "Keys (Esc), F1,en");
  EXPECT_EQ(at(p, 5, 10), 0x0F);  // Esc
  EXPECT_EQ(at(p, 5, 13), 0x02);  // )
  EXPECT_EQ(at(p, 5, 16), 0x0F);  // F1
  EXPECT_EQ(at(p, 5, 18), 0x02);  // ,
  EXPECT_EQ(text(p, 6, 3, 74), std::string(74, ' '));
  EXPECT_EQ(text(p, 7, 4, 4), "Tab ");
  EXPECT_EQ(at(p, 7, 6), 0x0F);
  EXPECT_EQ(text(p, 9, 4, 4), "last");
}

TEST_F(HelpTest, SectionBoundsAndMatching) {
  const std::string file =
      "Help for MAIN and more\r\n"  // the name inside a text line is found here
      "first\r\n"
      "<MAIN>\r\n"
      "main text\r\n"
      "<VIEW>\r\n"
      "<ADD>\r\n"
      "add text\r\n"
      "no final line end";
  TextPage p = shown(file, "MAIN");
  EXPECT_EQ(text(p, 3, 4, 5), "first");
  EXPECT_EQ(text(p, 4, 3, 10), std::string(10, ' '));  // the header line ended it

  term_.pages.clear();
  p = shown(file, "VIEW");  // directly followed by a header: empty, still waits
  EXPECT_EQ(text(p, 3, 3, 74), std::string(74, ' '));

  term_.pages.clear();
  p = shown(file, "ADD");  // the last section ends at the end of the file
  EXPECT_EQ(text(p, 3, 4, 8), "add text");
  EXPECT_EQ(text(p, 4, 4, 17), "no final line end");

  // Letter case counts: "main" does not name the section.
  TextPage before = g_screen.page;
  show_help_from(write_help("<MAIN>\r\ntext\r\n"), "main");
  EXPECT_EQ(g_screen.page, before);
  EXPECT_EQ(term_.bells, 0);
}

TEST_F(HelpTest, LineFeedAndNulEndALine) {
  std::string file = "<SEL>\nunix line\nstops here";
  file += '\0';
  file += "hidden\r\nnext\r\n";
  TextPage p = shown(file, "SEL");
  EXPECT_EQ(text(p, 3, 4, 10), "unix line ");
  EXPECT_EQ(text(p, 4, 4, 12), "stops here  ");
  EXPECT_EQ(text(p, 5, 4, 4), "next");
}

TEST_F(HelpTest, TextStaysInsideTheInnerBox) {
  std::string file = "<RPT>\r\n" + std::string(90, 'w') + "\r\n";
  for (int i = 2; i <= 30; ++i) file += "line " + std::to_string(i) + "\r\n";
  TextPage p = shown(file, "RPT");
  EXPECT_EQ(text(p, 3, 4, 73), std::string(73, 'w'));
  EXPECT_EQ(ch(p, 3, 77), 0xB3);            // the inner frame is kept
  EXPECT_EQ(text(p, 21, 4, 7), "line 19");  // the box's last row
  EXPECT_EQ(ch(p, 22, 4), 0xCD);            // its bottom line, not line 20
}

TEST_F(HelpTest, MissingFileShowsTheMessageUntilAKey) {
  TextPage before = g_screen.page;
  term_.push('x');
  show_help_from((dir_ / "NONE.HLP").string(), "MAIN");
  // The message is up while the key is awaited, and taken down after it.
  EXPECT_TRUE(term_.keys.empty());
  ASSERT_EQ(term_.pages.size(), 1u);
  const TextPage& waiting = term_.pages.back();
  EXPECT_EQ(text(waiting, 24, 0, 80), "UNABLE TO OPEN HELP FILE" + std::string(56, ' '));
  EXPECT_EQ(at(waiting, 24, 0), 0x4F);
  EXPECT_EQ(term_.bells, 1);
  EXPECT_EQ(row_text(24), std::string(80, ' '));
  // Nothing else changes (row 0 carries the ticking clock).
  for (int row = 1; row < 24; ++row)
    for (int col = 0; col < 80; ++col) EXPECT_EQ(char_at(row, col), before[screen_pos(row, col)]);
}

TEST_F(HelpTest, FileInTheCurrentFolderComesFirst) {
  fs::path old = fs::current_path();
  fs::current_path(dir_);
  std::string beside = help_file_path();  // the build's share/hourdesk copy
  std::ofstream(dir_ / "hourdesk.hlp") << "<MAIN>\r\n";
  std::string any_case = help_file_path();
  write_help("<MAIN>\r\n");
  std::string here = help_file_path();
  fs::current_path(old);
  EXPECT_EQ(any_case, "hourdesk.hlp");
  EXPECT_EQ(here, "HOURDESK.HLP");
  EXPECT_NE(beside.find("share/hourdesk/HOURDESK.HLP"), std::string::npos) << beside;
}

// The shipped help file: ASCII with CR LF, every section found at its own
// header and fitting the 19 rows and 73 columns of the box.
TEST(HelpFileTest, ShippedSectionsFitTheirBox) {
  const char* source = std::getenv("HD_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  std::ifstream in(fs::path(source) / "data" / "HOURDESK.HLP", std::ios::binary);
  ASSERT_TRUE(in);
  std::stringstream all;
  all << in.rdbuf();
  std::string data = all.str();
  ASSERT_FALSE(data.empty());
  for (std::size_t i = 0; i < data.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(data[i]);
    ASSERT_LT(c, 128) << "byte " << i;
    if (c == '\n') {
      ASSERT_TRUE(i > 0 && data[i - 1] == '\r') << "bare LF at byte " << i;
    }
    if (c == '\r') {
      ASSERT_TRUE(i + 1 < data.size() && data[i + 1] == '\n') << "bare CR at byte " << i;
    }
  }
  ASSERT_EQ(data.substr(data.size() - 2), "\r\n");
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < data.size();) {
    std::size_t end = data.find("\r\n", start);
    lines.push_back(data.substr(start, end - start));
    start = end + 2;
  }
  for (const char* name : {"MAIN", "VIEW", "ADD", "RPT", "SEL", "ASS"}) {
    std::size_t first = 0;
    while (first < lines.size() && lines[first].find(name) == std::string::npos) ++first;
    ASSERT_LT(first, lines.size()) << name;
    EXPECT_EQ(lines[first], std::string("<") + name + ">") << name << " first found in: " << lines[first];
    int rows = 0;
    std::string section;
    for (std::size_t k = first + 1; k < lines.size() && lines[k][0] != '<'; ++k) {
      const std::string& line = lines[k];
      section += line + "\n";
      int width = 0;
      std::size_t i = 0;
      for (; i < line.size() && line[i] == '\x1b'; ++i) width += 5;
      for (; i < line.size(); ++i) {
        if (line[i] == '\x12')
          ++rows;
        else if (line[i] != '!')
          ++width;
      }
      ++rows;
      EXPECT_LE(width, 73) << name << ": " << line;
    }
    EXPECT_GE(rows, 5) << name;
    EXPECT_LE(rows, 19) << name;
    // The entry form's help tells the note editor's keys and the way out.
    if (std::string(name) == "ADD") {
      for (const char* key : {"Alt-E", "Alt-D", "Alt-I", "Alt-C", "F10", "last line"})
        EXPECT_NE(section.find(key), std::string::npos) << "ADD help does not mention " << key;
    }
  }
}

}  // namespace
