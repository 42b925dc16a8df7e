/*
 * Checks the tables file from both sides: images built by hand are compared with what save_tables
 * writes and fed to load_tables and decode_tables. The tests share the global g_tables, so the
 * fixture resets it around each one, and a test that reloads resets it again so that the file is
 * the only source of what it then sees. fill_small_lists and small_image are a pair: the second
 * spells out the bytes of the first, and a change to one needs the same change in the other. Later
 * tests drive the first-use dialog through an in-memory terminal and check how removing an entry
 * renumbers the rest.
 */
#include "timecards/tables.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/paths.h"
#include "platform/settings.h"
#include "platform/temp_dir_testing.h"
#include "screen/memory_terminal_testing.h"
#include "screen/screen.h"

namespace {

using namespace std::string_literals;

// Each test keeps its tables file in a fresh temporary SYSTEM folder.
class TablesTest : public ::testing::Test {
 protected:
  // A fatal ASSERT here keeps the test body from running, so no test works with an empty folder
  // name. The folder is set after reset_settings, which would otherwise undo it, and ends in a
  // slash because the file name is appended to it directly.
  void SetUp() override {
    reset_settings();
    reset_paths();
    g_tables.hooks = TablesHooks{};
    reset_tables();
    dir_ = make_temp_dir("hdtbl");
    ASSERT_FALSE(dir_.empty());
    g_settings.system_dir = dir_ + "/";
    file_ = dir_ + "/HOURDESK.TBL";
  }
  // Runs after the test body has returned, when its MemoryTerminal and the locals its hooks
  // captured by reference are already gone. The terminal and the hooks are therefore dropped
  // before anything else is reset.
  void TearDown() override {
    set_terminal(nullptr);
    g_tables.hooks = TablesHooks{};
    reset_tables();
    reset_settings();
    std::filesystem::remove_all(dir_);
  }

  // A file that cannot be opened gives an empty string, so a comparison with the expected image
  // fails instead of crashing.
  static std::string read_file(const std::string& path) {
    std::string out;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
  }
  // The ASSERT needs a void function and leaves only this helper; the calling test goes on after a
  // failed open.
  static void write_file(const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  // A 16-bit count, low byte first: 501 (0x01F5) gives F5 01. Values such as 0xFFFF go in as
  // positive ints and come out as the bit pattern of a negative count.
  static std::string count(int n) { return std::string{static_cast<char>(n & 0xFF), static_cast<char>(n >> 8)}; }

  // Two clients (the first with subsets), a project, a task, two people.
  static void fill_small_lists() {
    // An entry starts with its code, right-aligned in three characters, and the name follows
    // without a separator.
    append_list_entry(kClientList, "  1Acme");
    append_list_entry(kClientList, "  2Brick Co");
    append_list_entry(kProjectList, "  1Roof");
    append_list_entry(kTaskList, "  1Design");
    append_list_entry(kEmployeeList, "  7Ann");
    append_list_entry(kEmployeeList, " 12Bob");
    // Subsets are indexed by the client's position, not its code, and hold codes as
    // three-character text. Task 2 is named here although the task list has only task 1, which the
    // listing test relies on.
    g_tables.subsets[0].projects = {"  1"};
    g_tables.subsets[0].tasks = {"  1", "  2"};
    g_tables.category_names[2] = "Jobs";
    g_tables.passwords[0] = "secret";
    g_tables.passwords_on = 1;
    // A position in the employee list, so this is Bob, whose code is 12.
    g_tables.admin_index = 1;
  }

  // The image fill_small_lists() must give, item by item.
  static std::string small_image(std::uint8_t key) {
    // Each password character has the key subtracted modulo 256 and then its top bit set: with key
    // 0x5A, 's' (0x73) becomes 0x19 and is stored as 0x99. The top bit means no stored character
    // can be the zero byte that ends the string.
    std::string scrambled;
    for (char c : "secret"s) scrambled += static_cast<char>(static_cast<std::uint8_t>(c - key) | 0x80);
    // The s suffix keeps the embedded zero bytes, which a plain literal would lose on conversion.
    // Each client is followed by its two counted subsets, projects before tasks; Brick Co has none
    // and still takes two zero counts. After the lists come two 16-bit values for passwords_on and
    // admin_index, then one password per employee, Bob's being just its terminator.
    return "!HDV2.6\0"s + "Clients\0"s + count(2) + "  1Acme\0"s + count(1) + "  1\0"s + count(2) + "  1\0  2\0"s +
           "  2Brick Co\0"s + count(0) + count(0) + "Projects\0"s + count(1) + "  1Roof\0"s + "Jobs\0"s + count(1) +
           "  1Design\0"s + "Employees\0"s + count(2) + "  7Ann\0 12Bob\0"s + count(1) + count(1) + scrambled + "\0"s +
           "\0"s;
  }

  std::string dir_, file_;
};

TEST_F(TablesTest, SavedFileHasTheLayoutByteForByteAndOwnerOnlyRights) {
  g_settings.password_key = 0x5A;
  fill_small_lists();
  ASSERT_EQ(save_tables(), 1);
  EXPECT_EQ(read_file(file_), small_image(0x5A));
  struct stat st;
  ASSERT_EQ(stat(file_.c_str(), &st), 0);
  // The mask removes the file type bits that stat puts in the same field.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Nothing else is left in the folder (the temporary was renamed).
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir_)) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

TEST_F(TablesTest, RoundTripKeepsEverything) {
  // This key is above every password character used here, so the subtraction wraps: '0' (0x30)
  // becomes 0x6D and is stored as 0xED.
  g_settings.password_key = 0xC3;
  fill_small_lists();
  // One project is already there, so this brings the list to exactly kMaxListEntries, where the
  // end mark needs a slot beyond the last entry.
  for (int i = 0; i < kMaxListEntries - 1; ++i) append_list_entry(kProjectList, "  xP");
  g_tables.passwords[1] = "B0b~";
  ASSERT_EQ(save_tables(), 1);
  auto before = std::make_unique<TablesState>(g_tables);

  reset_tables();
  ASSERT_EQ(load_tables(), TablesStatus::Ok);
  for (std::size_t i = 0; i < kListCount; ++i) {
    EXPECT_EQ(g_tables.category_names[i], before->category_names[i]);
    EXPECT_EQ(g_tables.lists[i].last, before->lists[i].last);
    // Goes one slot past last, so that the slot ending the list is compared as well.
    for (int j = 0; j <= before->lists[i].last + 1; ++j) {
      auto sj = static_cast<std::size_t>(j);
      EXPECT_EQ(g_tables.lists[i].entries[sj], before->lists[i].entries[sj]) << i << "/" << j;
      EXPECT_EQ(g_tables.lists[i].marks[sj], before->lists[i].marks[sj]) << i << "/" << j;
    }
  }
  EXPECT_EQ(list_count(kProjectList), kMaxListEntries);
  EXPECT_EQ(g_tables.lists[kProjectList].marks[kMaxListEntries], -1);
  EXPECT_EQ(g_tables.subsets[0].projects, before->subsets[0].projects);
  EXPECT_EQ(g_tables.subsets[0].tasks, before->subsets[0].tasks);
  EXPECT_TRUE(g_tables.subsets[1].projects.empty());
  EXPECT_TRUE(g_tables.subsets[1].tasks.empty());
  EXPECT_EQ(g_tables.passwords[0], "secret");
  EXPECT_EQ(g_tables.passwords[1], "B0b~");
  EXPECT_EQ(g_tables.passwords_on, 1);
  EXPECT_EQ(g_tables.admin_index, 1);
  // The prompt is not in the file; loading has to build it from the category name.
  EXPECT_EQ(g_tables.category_prompts[2], "@Jobs");
  EXPECT_EQ(client_subset_codes(0, kTaskList), (std::vector<int>{1, 2}));
  EXPECT_TRUE(client_subset_codes(1, kProjectList).empty());
}

TEST_F(TablesTest, OlderLayoutIsConvertedAtOnce) {
  // This layout has no signature, so its first string is already a category name, and it stops
  // after the employees, without the password part.
  std::string older = "Customers\0"s + count(1) + "  1Acme\0"s + count(1) + "  1\0"s + count(0) + "Projects\0"s +
                      count(1) + "  1Roof\0"s + "Tasks\0"s + count(1) + "  1Design\0"s + "People\0"s + count(1) +
                      "  5Ann\0"s;
  write_file(file_, older);
  // The older layout carries no passwords, so one left in memory must not survive the load.
  g_tables.passwords[0] = "stale";
  ASSERT_EQ(load_tables(), TablesStatus::Ok);
  EXPECT_EQ(g_tables.category_names[0], "Customers");
  EXPECT_EQ(g_tables.category_names[3], "People");
  EXPECT_EQ(g_tables.lists[kClientList].entries[0], "  1Acme");
  EXPECT_EQ(g_tables.subsets[0].projects, (std::vector<std::string>{"  1"}));
  EXPECT_EQ(g_tables.passwords[0], "");
  // Conversion puts the signature in front and adds two zero values and one empty password for the
  // single employee. The lists' own bytes stay as they were.
  std::string expected = "!HDV2.6\0"s + older + count(0) + count(0) + "\0"s;
  EXPECT_EQ(read_file(file_), expected);
}

TEST_F(TablesTest, CutOrCorruptFilesLoadNothing) {
  fill_small_lists();
  const std::string image = small_image(g_settings.password_key);
  // Every proper prefix ends inside an item.
  for (std::size_t n = 0; n < image.size(); ++n) {
    auto st = std::make_unique<TablesState>();
    std::string message;
    EXPECT_EQ(decode_tables(std::string_view(image).substr(0, n), g_settings.password_key, st.get(), nullptr, &message),
              TablesStatus::EndOfFile)
        << n;
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix;
    // the offset that follows differs with n.
    EXPECT_EQ(message.rfind("\nERROR: END OF TABLE FILE - ", 0), 0u) << n;
  }

  struct Case {
    const char* what;
    std::string bytes;
  };
  // Counts are signed 16-bit numbers: 0xFFFF stands for -1 and 0x8000 for -32768.
  const Case cases[] = {
      {"count above 500", "!HDV2.6\0"s + "Clients\0"s + count(501)},
      {"negative count", "!HDV2.6\0"s + "Clients\0"s + count(0xFFFF)},
      {"negative subset count", "!HDV2.6\0"s + "Clients\0"s + count(1) + "  1A\0"s + count(0x8000)},
      {"string of 256 bytes", "!HDV2.6\0"s + std::string(256, 'x') + "\0"s},
  };
  for (const Case& c : cases) {
    auto st = std::make_unique<TablesState>();
    std::string message;
    EXPECT_EQ(decode_tables(c.bytes, 0, st.get(), nullptr, &message), TablesStatus::EndOfFile) << c.what;
  }

  // load_tables leaves the lists in memory as they were.
  reset_tables();
  append_list_entry(kTaskList, "  1Kept");
  // Thirty bytes reach into the first client's project code, after "  1Acme" has been read whole.
  // That client must still not show up in g_tables, and the message gives the cut in hexadecimal,
  // 30 being 001E.
  write_file(file_, image.substr(0, 30));
  EXPECT_EQ(load_tables(), TablesStatus::EndOfFile);
  EXPECT_EQ(g_tables.last_error, "\nERROR: END OF TABLE FILE -   0000:001E");
  EXPECT_EQ(list_count(kTaskList), 1);
  EXPECT_EQ(list_count(kClientList), 0);
}

TEST_F(TablesTest, LongStringsAreCutToTheirFields) {
  // Each long string must be read to its terminator even though only part is kept, or the next
  // count would be taken from its tail. The limits are 24 characters for a category name, 28 for
  // an entry including its three-character code, and 7 for a subset code.
  std::string bytes = "!HDV2.6\0"s + std::string(40, 'N') + "\0"s + count(1) + "  1" + std::string(40, 'e') + "\0"s +
                      count(1) + "1234567890\0"s + count(0);
  for (const char* name : {"P", "T", "E"}) bytes += std::string(name) + "\0"s + count(0);
  // With no employees no passwords follow, so these two values end the image.
  bytes += count(0) + count(0);
  auto st = std::make_unique<TablesState>();
  ASSERT_EQ(decode_tables(bytes, 0, st.get(), nullptr, nullptr), TablesStatus::Ok);
  EXPECT_EQ(st->category_names[0], std::string(24, 'N'));
  EXPECT_EQ(st->lists[0].entries[0], "  1" + std::string(26, 'e'));
  EXPECT_EQ(st->subsets[0].projects, (std::vector<std::string>{"1234567"}));
}

TEST_F(TablesTest, FailedSaveKeepsTheOldFileAndEndsThroughTheHook) {
  std::string fatal_message;
  // This hook returns, so save_tables carries on and its result can be checked.
  g_tables.hooks.fatal = [&](const std::string& m) { fatal_message = m; };
  // The tables name is taken by a folder: the rename over it fails.
  ASSERT_EQ(mkdir(file_.c_str(), 0700), 0);
  append_list_entry(kClientList, "  1Acme");
  EXPECT_EQ(save_tables(), 0);
  EXPECT_EQ(fatal_message, "\nERROR OPENING TABLES FILE " + dir_ + "/HOURDESK.TBL");
  // The one entry expected is the folder that blocks the name.
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir_)) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1);  // no temporary left behind

  g_settings.system_dir = dir_ + "/missing/";
  EXPECT_EQ(save_tables(), 0);
  EXPECT_EQ(load_tables(), TablesStatus::OpenFailed);
}

TEST_F(TablesTest, ExistingFileUnderAnotherCaseIsRewritten) {
  fill_small_lists();
  ASSERT_EQ(save_tables(), 1);
  std::string lower = dir_ + "/hourdesk.tbl";
  ASSERT_EQ(std::rename(file_.c_str(), lower.c_str()), 0);
  reset_tables();
  ASSERT_EQ(load_tables(), TablesStatus::Ok);
  EXPECT_EQ(list_count(kEmployeeList), 2);
  append_list_entry(kTaskList, "  2Build");
  ASSERT_EQ(save_tables(), 1);
  // Saving must reuse the name that was found; a second file differing only in case would leave
  // two versions of the tables. The check needs a file system that tells case apart.
  EXPECT_FALSE(std::filesystem::exists(file_));
  EXPECT_NE(read_file(lower).find("  2Build"), std::string::npos);
}

TEST_F(TablesTest, CodeTextAndListing) {
  fill_small_lists();
  // A value no entry has, to show that a failed lookup leaves the caller's code alone.
  int code = -5;
  EXPECT_EQ(code_text(kEmployeeList, 1, &code), "Bob");
  EXPECT_EQ(code, 12);
  code = -5;
  // The second argument is a position, and a missing one is reported as position plus one: 6 gives
  // 7 and -1 gives 0. A list number out of range is answered the same way.
  EXPECT_EQ(code_text(kClientList, 6, &code), "(code 7?)");
  EXPECT_EQ(code, -5);
  EXPECT_EQ(code_text(kClientList, -1, &code), "(code 0?)");
  EXPECT_EQ(code_text(9, 0, &code), "(code 1?)");

  g_settings.system_dir = "C:\\HD\\";
  // Nothing was saved in this test, so the listing comes from memory. Subset codes are looked up
  // in the lists, which is why task 2 shows as "(code 2?)", and a client without subsets still
  // gets both headings.
  EXPECT_EQ(tables_listing(),
            "\nHOURDESK TABLE FILE IS 'C:\\HD\\HOURDESK.TBL'"
            "\n\nClients List:"
            "\n     1. Acme"
            "\n            Projects# - "
            "\n                1. Roof"
            "\n            Jobs# - "
            "\n                1. Design"
            "\n                2. (code 2?)"
            "\n     2. Brick Co"
            "\n            Projects# - "
            "\n            Jobs# - "
            "\n\nProjects List:\n     1. Roof"
            "\n\nJobs List:\n     1. Design"
            "\n\nEmployees List:\n     7. Ann\n    12. Bob\n");
}

TEST_F(TablesTest, FirstUseDialogFillsEveryListAndSaves) {
  MemoryTerminal term;
  set_terminal(&term);
  reset_screen();
  int opened[kListCount] = {};
  g_tables.hooks.maintain_list = [&](int list) {
    // The client list is left empty once, so it opens again.
    if (list == kClientList && opened[list]++ == 0) return;
    // The client list was already counted by the increment in the condition above.
    if (list != kClientList) ++opened[list];
    char entry[8];
    std::snprintf(entry, sizeof entry, "%3dX", list == kEmployeeList ? 42 : 1);
    append_list_entry(list, entry);
  };
  // The answer is queued beforehand because load_tables finds no file and asks at once.
  term.push('y');
  ASSERT_EQ(load_tables(), TablesStatus::Ok);
  EXPECT_EQ(opened[kClientList], 2);
  EXPECT_EQ(opened[kProjectList], 1);
  EXPECT_EQ(opened[kEmployeeList], 1);
  EXPECT_EQ(row_text(0).substr(0, 26), "HOURDESK SETUP WINDOW v2.0");
  EXPECT_EQ(attr_at(0, 0), 0x17);
  EXPECT_EQ(row_text(20).substr(12, 64), "  Add new list items, then press ENTER to proceed to next list  ");
  EXPECT_EQ(attr_at(20, 12), 15);
  // The lists wait in memory until the database exists; a list window's
  // own save writes nothing meanwhile.
  EXPECT_TRUE(g_tables.first_use_pending);
  // The held-off save still reports 1, so its caller does not take it for a failure.
  EXPECT_EQ(save_tables(), 1);
  EXPECT_FALSE(std::filesystem::exists(file_));
  EXPECT_EQ(finish_first_use(), 1);
  EXPECT_FALSE(g_tables.first_use_pending);
  ASSERT_TRUE(std::filesystem::exists(file_));
  reset_tables();
  ASSERT_EQ(load_tables(), TablesStatus::Ok);
  EXPECT_EQ(list_count(kEmployeeList), 1);
  EXPECT_EQ(g_tables.lists[kEmployeeList].entries[0], " 42X");
  EXPECT_EQ(g_tables.passwords_on, 0);

  // N declines; nothing is written.
  std::filesystem::remove(file_);
  term.push('N');
  EXPECT_EQ(load_tables(), TablesStatus::Declined);
  EXPECT_FALSE(std::filesystem::exists(file_));
}

TEST_F(TablesTest, FirstUseInAFolderThatTakesNoFilesNamesTheFolder) {
  MemoryTerminal term;
  set_terminal(&term);
  reset_screen();
  bool opened = false;
  g_tables.hooks.maintain_list = [&](int) { opened = true; };
  g_settings.system_dir = dir_ + "/missing/";
  term.push('y');
  // The folder is checked after the Y and before any list opens or first_use_pending is set, so
  // the refusal leaves nothing to undo.
  EXPECT_EQ(load_tables(), TablesStatus::OpenFailed);
  EXPECT_EQ(g_tables.last_error, "\nUNABLE TO CREATE TABLES FILE IN " + dir_ + "/missing");
  EXPECT_FALSE(opened) << "the lists were asked for although they could not be kept";
  EXPECT_FALSE(g_tables.first_use_pending);
}

TEST_F(TablesTest, LeftoverTemporariesOfARewriteAreRemovedAtLoad) {
  fill_small_lists();
  ASSERT_EQ(save_tables(), 1);
  // A temporary is the file name plus a dot and six characters. The other two names have three and
  // seven after the dot.
  const std::string old_temp = file_ + ".a1B2c3", young_temp = file_ + ".Zz9Yy8";
  const std::string other = file_ + ".bak", longer = file_ + ".a1B2c3d";
  for (const std::string& f : {old_temp, young_temp, other, longer}) write_file(f, "x");
  const auto hour_ago = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  // Only young_temp keeps its fresh time. The other two survivors are as old as the removed file,
  // so their names alone must save them, while young_temp is saved by its age alone.
  for (const std::string& f : {old_temp, other, longer}) std::filesystem::last_write_time(f, hour_ago);
  reset_tables();
  ASSERT_EQ(load_tables(), TablesStatus::Ok);
  EXPECT_FALSE(std::filesystem::exists(old_temp));
  // A fresh one may be another program's rewrite; other names are not ours.
  EXPECT_TRUE(std::filesystem::exists(young_temp));
  EXPECT_TRUE(std::filesystem::exists(other));
  EXPECT_TRUE(std::filesystem::exists(longer));
  EXPECT_EQ(list_count(kClientList), 2);
}

TEST_F(TablesTest, RemovedEntryTakesItsCodeWithIt) {
  fill_small_lists();
  append_list_entry(kProjectList, "  2Wall");
  append_list_entry(kProjectList, "  3Door");
  // The second client holds the project about to go and the one after it: code 2 must vanish and
  // code 3 become 2.
  g_tables.subsets[1].projects = {"  2", "  3"};
  // A project: the later ones move up and subsets follow their codes.
  remove_list_entry(kProjectList, 1);
  ASSERT_EQ(list_count(kProjectList), 2);
  EXPECT_EQ(g_tables.lists[kProjectList].entries[1], "  2Door");
  EXPECT_EQ(g_tables.lists[kProjectList].entries[2], "");
  EXPECT_EQ(g_tables.subsets[0].projects, std::vector<std::string>{"  1"});
  EXPECT_EQ(g_tables.subsets[1].projects, std::vector<std::string>{"  2"});
  // A client takes its subsets along.
  remove_list_entry(kClientList, 0);
  ASSERT_EQ(list_count(kClientList), 1);
  EXPECT_EQ(g_tables.lists[kClientList].entries[0], "  1Brick Co");
  EXPECT_EQ(g_tables.subsets[0].projects, std::vector<std::string>{"  2"});
  EXPECT_TRUE(g_tables.subsets[1].projects.empty());
  // A person: IDs stay, the password and the administrator follow.
  remove_list_entry(kEmployeeList, 0);
  ASSERT_EQ(list_count(kEmployeeList), 1);
  EXPECT_EQ(g_tables.lists[kEmployeeList].entries[0], " 12Bob");
  EXPECT_EQ(g_tables.passwords[0], "");
  EXPECT_EQ(g_tables.admin_index, 0);
}

}  // namespace
