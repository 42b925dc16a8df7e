#include "commands/commands.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string_view>
#include <thread>

#include "commands/command_options.h"
#include "commands/command_support.h"
#include "commands/timer_notice.h"
#include "dates/dates.h"
#include "db/timecards/tc_cards.h"
#include "db/timecards/tc_crash_run_testing.h"
#include "db/timecards/tc_rebuild.h"
#include "db/timecards/tc_testing.h"
#include "platform/data_lock.h"
#include "platform/fifo_watchdog_testing.h"
#include "platform/le_bytes.h"
#include "reports/card_fields.h"
#include "reports/report_pipeline.h"
#include "reports/report_sink.h"
#include "reports/report_writer.h"
#include "timecards/scratch_state_testing.h"
#include "timecards/timer.h"

namespace {

// ---- options and dates -----------------------------------------------------

TEST(CommandOptions, ParsesGnuFormsAndNamesTheBadArgument) {
  const OptionSpec specs[] = {{"from", true}, {"all", false}, {"format", true}};
  struct Case {
    std::vector<std::string> args;
    bool ok;
    std::string from_or_error;  // the value of --from, or the error line
    bool all;
    std::vector<std::string> operands;
  };
  const Case cases[] = {
      {{"--from", "T", "--all"}, true, "T", true, {}},
      {{"--from=12/20/26"}, true, "12/20/26", false, {}},
      {{"--from=a", "--from", "b"}, true, "b", false, {}},  // the last one counts
      {{"stop", "--", "--all"}, true, "", false, {"stop", "--all"}},
      {{"--from="}, true, "", false, {}},
      {{"--from"}, false, "option '--from' needs a value", false, {}},
      {{"--all=yes"}, false, "option '--all' takes no value", false, {}},
      {{"--bogus"}, false, "unknown option '--bogus'", false, {}},
      {{"-x"}, false, "unknown option '-x'", false, {}},
      // Long options by any prefix that names only one of them.
      {{"--fr", "T", "--a"}, true, "T", true, {}},
      {{"--fro=T"}, true, "T", false, {}},
      {{"--f", "T"}, false, "option '--f' is ambiguous (--from, --format)", false, {}},
      {{"--al=1"}, false, "option '--all' takes no value", false, {}},
      {{"--x"}, false, "unknown option '--x'", false, {}},
      {{"--help=1"}, false, "option '--help' takes no value", false, {}},
  };
  for (const Case& c : cases) {
    ParsedOptions out;
    std::string error;
    bool ok = parse_options(c.args, specs, &out, &error);
    ASSERT_EQ(ok, c.ok) << c.args[0];
    if (!ok) {
      EXPECT_EQ(error, c.from_or_error);
      continue;
    }
    EXPECT_EQ(out.value("from"), c.from_or_error) << c.args[0];
    EXPECT_EQ(out.has("all"), c.all) << c.args[0];
    EXPECT_EQ(out.operands, c.operands) << c.args[0];
  }
}

TEST(CommandOptions, HelpByAnyOfItsNames) {
  const OptionSpec specs[] = {{"from", true}, {"o", true}};
  for (const char* arg : {"--help", "--he", "-h"}) {
    ParsedOptions out;
    std::string error;
    ASSERT_TRUE(parse_options({arg}, specs, &out, &error)) << arg << ": " << error;
    EXPECT_TRUE(out.help) << arg;
  }
}

TEST(CommandWords, ASlipFromACommandWordIsNamed) {
  struct Case {
    const char* word;
    const char* meant;  // "" for no suggestion
  };
  const Case cases[] = {
      {"repot", "report"}, {"REPORT2", "report"}, {"crads", "cards"}, {"cehck", "check"},
      {"timr", "timer"},   {"tmier", "timer"},    {"card", "cards"},  {"hd.ini", ""},
      {"myconfig", ""},    {"tim", ""},           {"x", ""},          {"", ""},
  };
  for (const Case& c : cases) {
    std::string line = mistyped_command(c.word);
    if (*c.meant == '\0') {
      EXPECT_EQ(line, "") << c.word;
    } else {
      EXPECT_EQ(line, std::string("hourdesk: unknown command '") + c.word + "' (did you mean '" + c.meant + "'?)");
    }
  }
  // The word is quoted as printable text.
  EXPECT_EQ(mistyped_command("rep\x1bt"), "hourdesk: unknown command 'rep\\x1Bt' (did you mean 'report'?)");
}

TEST(CommandDates, TakesIsoAndEntryFormDatesInsideTheYearWindow) {
  clock_fix_local(2026, 12, 20, 9, 30, 0);
  refresh_today();
  struct Case {
    const char* text;
    const char* stored;  // "" for a refused date
  };
  const Case cases[] = {
      {"2026-12-20", "20261220"},
      {"1980-01-01", "19800101"},
      {"2079-12-31", "20791231"},
      {"1979-12-31", ""},
      {"2080-01-01", ""},
      {"2026-02-29", ""},
      {"2024-02-29", "20240229"},
      {"2026-1-05", ""},
      {"12/20/26", "20261220"},
      {"T", "20261220"},
      {"Y", "20261219"},
      {"13/01/26", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::optional<std::string> got = parse_command_date(c.text);
    EXPECT_EQ(got.value_or(""), c.stored) << c.text;
  }
  clock_release();
}

// ---- a data folder ------------------------------------------------------------

class CommandsTest : public ::testing::Test {
 public:
  void SetUp() override {
    dir_ = make_scratch_dir("commands");
    ASSERT_FALSE(dir_.empty());
    reset_scratch_state(term_, dir_);
    reset_timer();
    reset_commands();
    for (const char* c : {"Acme", "Caf\x82 Noir", "Globex"})
      append_list_entry(kClientList, list_code(list_count(kClientList) + 1) + c);
    for (const char* p : {"Website", "Ledger"})
      append_list_entry(kProjectList, list_code(list_count(kProjectList) + 1) + p);
    for (const char* t : {"Design", "Coding"}) append_list_entry(kTaskList, list_code(list_count(kTaskList) + 1) + t);
    append_list_entry(kEmployeeList, list_code(7) + "Zo\x89");
    append_list_entry(kEmployeeList, list_code(8) + "Bob");
    g_tcdb.hooks.ask_yes_no = [] { return 'Y'; };
    ASSERT_TRUE(tc_open_database());
    add("20261201", 7, 1, 1, 1, 90,
        "first line\x0C"
        "caf\x82, \"quoted\"");
    add("20261202", 8, 2, 2, 2, 15, "");
    add("20261203", 7, 3, 1, 2, 600, "");
    add("20261204", 7, 2, 2, 1, 45, "note of four");
    add("20261205", 8, 1, 1, 1, 30, "");
    add("20261206", 7, 1, 2, 2, 75, "");
    ASSERT_EQ(tc_commit_save(), DbStatus::Ok);
    ASSERT_EQ(tc_close_database(), DbStatus::Ok);
    ASSERT_EQ(save_tables(), 1);
    write("LASTEMP.$$$", std::string("\x07\x00", 2));
    write("HOURDESK.INI", "DATA=" + dir_ + "/\r\nSYSTEM=" + dir_ + "/\r\n");
    reset_engine();
    reset_tc_database();
  }
  void TearDown() override { release_scratch_state(dir_); }

  void add(const char* date, int employee, int client, int project, int task, int minutes, const char* note) {
    ASSERT_NE(add_card(employee, date, client, project, task, minutes, "", note), 0);
  }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  std::string bytes(const std::string& name) const { return read_file_bytes(path(name)); }
  void write(const std::string& name, const std::string& data) {
    std::FILE* f = std::fopen(path(name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
  }
  // Overwrites bytes of a file at an offset.
  void patch(const std::string& name, std::size_t at, const std::string& data) {
    std::string b = bytes(name);
    ASSERT_LE(at + data.size(), b.size());
    b.replace(at, data.size(), data);
    write(name, b);
  }
  // Offset of field `at` of record r in HOURDESK.DAT (after the flag).
  static std::size_t field_at(int r, int at) {
    return 290 + static_cast<std::size_t>(r - 1) * 36 + 1 + static_cast<std::size_t>(at);
  }

  // Runs the command as the program would, with the folder's configuration.
  // With a stream, the output goes there in pieces as small as they come.
  int run(std::vector<std::string> args, std::FILE* stream = nullptr, std::size_t chunk = 1) {
    args.insert(args.begin() + 1, {"--config", path("HOURDESK.INI")});
    io_ = CommandIo{};
    io_.stream = stream;
    io_.chunk = chunk;
    // A test's file layer stays under the command.
    FileLayer* layer = g_engine.files;
    reset_engine();
    g_engine.files = layer;
    reset_tc_database();
    reset_tables();
    reset_settings();
    reset_paths();
    reset_timer();
    return run_command(args, io_);
  }

  // Works on one index of the folder through the engine.
  void with_index(const char* name, const std::function<void(NdxHandle*)>& change) {
    NdxHandle* ndx = nullptr;
    ASSERT_EQ(ndx_open(path(name), &ndx), DbStatus::Ok);
    change(ndx);
    ASSERT_EQ(ndx_close(ndx), DbStatus::Ok);
  }

  std::string dir_;
  MemoryTerminal term_;
  CommandIo io_;
};

// ---- check ----------------------------------------------------------------------

TEST_F(CommandsTest, CheckSaysASoundFolderIsSound) {
  EXPECT_EQ(run({"check"}), 0) << io_.out;
  EXPECT_EQ(io_.out, "no problems found: 6 timecards, 4 indexes, the notes, the tables file\n");
  // A database just created by the program, before its first card.
  for (const char* name : {"HOURDESK.DAT", "HOURDESK.NTS", "HD_DATE.NDX", "HD_CUST.NDX", "HD_PROJ.NDX", "HD_TASK.NDX"})
    std::filesystem::remove(path(name));
  g_tcdb.hooks.ask_yes_no = [] { return 'Y'; };
  ASSERT_TRUE(tc_open_database());
  ASSERT_EQ(tc_close_database(), DbStatus::Ok);
  EXPECT_EQ(run({"check"}), 0) << io_.out;
  EXPECT_EQ(io_.out, "no problems found: 0 timecards, 4 indexes, the notes, the tables file\n");
}

TEST_F(CommandsTest, CheckNamesEachDamageAndRepairMendsIndexesAndCount) {
  struct Case {
    const char* what;
    std::function<void(CommandsTest&)> damage;
    const char* named;  // a piece of the problem line
    bool repair_mends;  // whether --repair leaves the folder sound
  };
  const Case cases[] = {
      {"header count off", [](CommandsTest& t) { t.patch("HOURDESK.DAT", 4, std::string("\x05\x00\x00\x00", 4)); },
       "HOURDESK.DAT: the header counts 5 records, the file holds 6", true},
      {"a key missing",
       [](CommandsTest& t) {
         t.with_index("HD_CUST.NDX", [](NdxHandle* n) { ASSERT_EQ(ndx_delete_key(n, "008002", 2), DbStatus::Ok); });
       },
       "HD_CUST.NDX: record 2 has no key '008002'", true},
      {"a key too many",
       [](CommandsTest& t) {
         t.with_index("HD_PROJ.NDX", [](NdxHandle* n) { ASSERT_EQ(ndx_add_key(n, "007002", 3), DbStatus::Ok); });
       },
       "HD_PROJ.NDX: key '007002' for record 3 is not the key the record gives", true},
      {"a key of no record",
       [](CommandsTest& t) {
         t.with_index("HD_TASK.NDX", [](NdxHandle* n) { ASSERT_EQ(ndx_add_key(n, "007001", 99), DbStatus::Ok); });
       },
       "HD_TASK.NDX: key '007001' names record 99, which the table does not hold", true},
      {"a note past the end", [](CommandsTest& t) { t.patch("HOURDESK.DAT", field_at(2, 25), "      9999"); },
       "HOURDESK.DAT: record 2: note block 9999 is past the end of the notes file", false},
      {"a code not in its list", [](CommandsTest& t) { t.patch("HOURDESK.DAT", field_at(5, 11), "045"); },
       "HOURDESK.DAT: record 5: client code 45 is not in the Clients list", false},
      {"an index out of order",
       [](CommandsTest& t) {
         // The date index is one leaf (page 1): swap the keys of its first
         // two entries, record numbers staying where they are.
         std::string b = t.bytes("HD_DATE.NDX");
         const std::size_t first = 512 + 4 + 8, second = first + 19;
         std::string a = b.substr(first, 11);
         b.replace(first, 11, b.substr(second, 11));
         b.replace(second, 11, a);
         t.write("HD_DATE.NDX", b);
       },
       "out of order", true},
      {"a bad date", [](CommandsTest& t) { t.patch("HOURDESK.DAT", field_at(3, 0), "20260231"); },
       "record 3: work date '20260231' is not a valid date", false},
      {"a timer of no card",
       [](CommandsTest& t) {
         TimerState s;
         s.record = 40;
         auto b = encode_timer(s);
         t.write("TIMER.$$$", std::string(b.begin(), b.end()));
       },
       "TIMER.$$$: names record 40", false},
  };
  const std::string clean_dir = make_scratch_dir("commands_clean");
  ASSERT_FALSE(clean_dir.empty());
  std::filesystem::copy(dir_, clean_dir, std::filesystem::copy_options::recursive);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir_);
    std::filesystem::copy(clean_dir, dir_, std::filesystem::copy_options::recursive);
    std::string records_before = bytes("HOURDESK.DAT").substr(290, 6 * 36);
    c.damage(*this);
    std::string damaged_table = bytes("HOURDESK.DAT");
    EXPECT_EQ(run({"check"}), 1);
    EXPECT_NE(io_.out.find(c.named), std::string::npos) << io_.out;
    EXPECT_NE(io_.out.find("found\n"), std::string::npos) << io_.out;

    int status = run({"check", "--repair"});
    EXPECT_EQ(status, c.repair_mends ? 0 : 1) << io_.out << io_.err;
    EXPECT_EQ(io_.out.find("no problems found") != std::string::npos, c.repair_mends) << io_.out;
    // Every record is still there, byte for byte; the damaged file is kept
    // in the backup folder.
    std::string after = bytes("HOURDESK.DAT");
    ASSERT_GE(after.size(), 290u + 6 * 36);
    EXPECT_EQ(after.substr(290, 6 * 36), damaged_table.substr(290, 6 * 36));
    if (c.repair_mends) {
      EXPECT_EQ(after.substr(290, 6 * 36), records_before);
    }
    EXPECT_EQ(after.substr(4, 4), std::string("\x06\x00\x00\x00", 4));
    bool backup = false;
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
      if (entry.path().filename().string().starts_with("REPAIR-"))
        backup = read_file_bytes((entry.path() / "HOURDESK.DAT").string()) == damaged_table;
    EXPECT_TRUE(backup);
  }
  std::filesystem::remove_all(clean_dir);
}

// The check over a folder whose indexes have many leaves: damage at the
// seams of leaves and in fields that many cards share is named exactly as
// it is, line for line.
TEST_F(CommandsTest, CheckNamesDamageAcrossLeavesAndInSharedFields) {
  ASSERT_TRUE(tc_open_database());
  for (int i = 0; i < 194; ++i) {
    char date[16];
    std::snprintf(date, sizeof date, "%04d%02d%02d", 2000 + i / 100, 1 + i % 100 / 10, 1 + i % 10);
    ASSERT_NE(add_card(7, date, 1 + i % 3, 1 + i % 2, 1 + i / 2 % 2, 30), 0);
  }
  ASSERT_EQ(tc_commit_save(), DbStatus::Ok);
  ASSERT_EQ(tc_close_database(), DbStatus::Ok);
  reset_engine();
  reset_tc_database();
  ASSERT_EQ(run({"check"}), 0) << io_.out;
  auto u32 = [](const std::string& b, std::size_t at) {
    return get_u32(reinterpret_cast<const std::uint8_t*>(b.data()) + at);
  };
  auto u16 = [](const std::string& b, std::size_t at) {
    return get_u16(reinterpret_cast<const std::uint8_t*>(b.data()) + at);
  };
  // The leaves of a two-level index in tree order, and the offset of entry
  // p (from 1) of a page.
  auto leaves = [&](const std::string& name) {
    const std::string b = bytes(name);
    const std::uint32_t root = u32(b, 0);
    std::vector<std::uint32_t> out;
    for (int p = 1; p <= static_cast<std::uint8_t>(b[root * 512]) + 1; ++p)
      out.push_back(u32(b, root * 512 + 4 + static_cast<std::size_t>(p - 1) * u16(b, 18)));
    return out;
  };
  auto entry = [&](const std::string& name, std::uint32_t page, int p) {
    return page * 512 + 4 + static_cast<std::size_t>(p - 1) * u16(bytes(name), 18);
  };
  auto count = [this](const std::string& name, std::uint32_t page) {
    return static_cast<int>(static_cast<std::uint8_t>(bytes(name)[page * 512]));
  };
  // Swaps n bytes at `from` of two entries (from 8: the keys alone).
  auto swap = [this](const std::string& name, std::size_t a, std::size_t b, std::size_t from, std::size_t n) {
    std::string x = bytes(name);
    const std::string t = x.substr(a + from, n);
    x.replace(a + from, n, x.substr(b + from, n));
    x.replace(b + from, n, t);
    write(name, x);
  };
  const std::string clean_dir = make_scratch_dir("commands_leaves");
  ASSERT_FALSE(clean_dir.empty());
  std::filesystem::copy(dir_, clean_dir, std::filesystem::copy_options::recursive);
  struct Case {
    const char* what;
    std::function<void()> damage;
    std::vector<std::string> lines;  // the problems, in order
  };
  const Case cases[] = {
      {"a date of NULs after many valid ones",
       [&] { patch("HOURDESK.DAT", field_at(150, 0), std::string(8, '\0')); },
       {"HOURDESK.DAT: record 150: work date '\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00' is not a valid date",
        "HD_DATE.NDX: record 150 has no key '00700000000'",
        "HD_DATE.NDX: key '00720010504' for record 150 is not the key the record gives"}},
      {"one bad date in two cards",
       [&] {
         patch("HOURDESK.DAT", field_at(20, 0), "20260231");
         patch("HOURDESK.DAT", field_at(180, 0), "20260231");
       },
       {"HOURDESK.DAT: record 20: work date '20260231' is not a valid date",
        "HOURDESK.DAT: record 180: work date '20260231' is not a valid date",
        "HD_DATE.NDX: key '00720000204' for record 20 is not the key the record gives",
        "HD_DATE.NDX: key '00720010804' for record 180 is not the key the record gives",
        "HD_DATE.NDX: record 20 has no key '00720260231'", "HD_DATE.NDX: record 180 has no key '00720260231'"}},
      {"keys swapped across two leaves",
       [&] {
         const std::string n = "HD_DATE.NDX";
         const auto l = leaves(n);
         ASSERT_GE(l.size(), 4u);
         swap(n, entry(n, l[1], count(n, l[1])), entry(n, l[2], 1), 8, 11);
       },
       {"HD_DATE.NDX: page 3 entry 2 holds key '00720000306', the greatest key below it is '00720000307'",
        "HD_DATE.NDX: key '00720000306' (record 33) comes after '00720000307' (record 32): out of order",
        "HD_DATE.NDX: record 32 has no key '00720000306'",
        "HD_DATE.NDX: key '00720000306' for record 33 is not the key the record gives",
        "HD_DATE.NDX: key '00720000307' for record 32 is not the key the record gives",
        "HD_DATE.NDX: record 33 has no key '00720000307'"}},
      {"keys swapped within a leaf",
       [&] {
         const std::string n = "HD_DATE.NDX";
         swap(n, entry(n, leaves(n)[2], 2), entry(n, leaves(n)[2], 3), 8, 11);
       },
       {"HD_DATE.NDX: key '00720000308' (record 35) comes after '00720000309' (record 34): out of order",
        "HD_DATE.NDX: record 34 has no key '00720000308'",
        "HD_DATE.NDX: key '00720000308' for record 35 is not the key the record gives",
        "HD_DATE.NDX: key '00720000309' for record 34 is not the key the record gives",
        "HD_DATE.NDX: record 35 has no key '00720000309'"}},
      {"a pair written over the first of the next leaf",
       [&] {
         const std::string n = "HD_CUST.NDX";
         const auto l = leaves(n);
         ASSERT_GE(l.size(), 4u);
         std::string x = bytes(n);
         x.replace(entry(n, l[3], 1) + 4, 14 - 4, x.substr(entry(n, l[2], 1) + 4, 14 - 4));
         write(n, x);
       },
       {"HD_CUST.NDX: key '007001' (record 109) comes after '007001' (record 160): out of order",
        "HD_CUST.NDX: record 109 is keyed more than once", "HD_CUST.NDX: record 163 has no key '007001'"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir_);
    std::filesystem::copy(clean_dir, dir_, std::filesystem::copy_options::recursive);
    c.damage();
    EXPECT_EQ(run({"check"}), 1);
    std::string want;
    for (const std::string& line : c.lines) want += line + "\n";
    want += std::to_string(c.lines.size()) + " problems found\n";
    EXPECT_EQ(io_.out, want);
  }
  std::filesystem::remove_all(clean_dir);
}

TEST_F(CommandsTest, CheckCannotOpenAMissingTable) {
  std::filesystem::remove(path("HOURDESK.DAT"));
  EXPECT_EQ(run({"check"}), 2);
  EXPECT_NE(io_.out.find("HOURDESK.DAT: missing"), std::string::npos);
  EXPECT_EQ(run({"check", "--repair"}), 2);
  EXPECT_FALSE(std::filesystem::exists(path("HOURDESK.DAT")));
}

// Something other than a regular file under a name of the folder (a FIFO,
// a folder, a link to a device) is named in one line and never waited on;
// a link to a regular file is checked as the file, except for TIMER.$$$,
// where the program refuses a link as it refuses the rest.
TEST_F(CommandsTest, CheckNamesWhatIsNotARegularFile) {
  struct Case {
    const char* name;
    const char* kind;  // fifo, folder, device (a link to /dev/zero) or link (to a copy of the file)
    int status;
    bool named;
  } cases[] = {
      {"HOURDESK.DAT", "fifo", 2, true}, {"HOURDESK.DAT", "device", 2, true}, {"HOURDESK.DAT", "link", 0, false},
      {"HOURDESK.NTS", "fifo", 1, true}, {"HD_CUST.NDX", "folder", 1, true},  {"HD_TASK.NDX", "fifo", 1, true},
      {"HOURDESK.TBL", "fifo", 2, true}, {"TIMER.$$$", "fifo", 1, true},      {"TIMER.$$$", "folder", 1, true},
      {"TIMER.$$$", "device", 1, true},  {"TIMER.$$$", "link", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " as " + c.kind);
    const std::string name = path(c.name);
    const std::string kept = path("kept");
    if (std::filesystem::exists(name))
      std::filesystem::rename(name, kept);
    else
      write("kept", std::string(10, '\0'));
    const std::string kind = c.kind;
    if (kind == "fifo") {
      ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
    } else if (kind == "folder") {
      ASSERT_TRUE(std::filesystem::create_directory(name));
    }
    if (kind == "device") std::filesystem::create_symlink("/dev/zero", name);
    if (kind == "link") std::filesystem::create_symlink(kept, name);
    int status = -1;
    {
      FifoWatchdog watchdog(name, std::chrono::seconds(20));
      status = run({"check"});
      EXPECT_FALSE(watchdog.hung());
    }
    EXPECT_EQ(status, c.status) << io_.out;
    const std::string line = std::string(c.name) + ": not a regular file; HOURDESK will not open it\n";
    EXPECT_EQ(io_.out.find(line) != std::string::npos, c.named) << io_.out;
    if (c.named) {
      EXPECT_EQ(io_.out, line + "1 problem found\n");
    }
    std::filesystem::remove_all(name);
    if (std::string_view(c.name) != "TIMER.$$$")
      std::filesystem::rename(kept, name);
    else
      std::filesystem::remove(kept);
  }
  EXPECT_EQ(run({"check"}), 0) << io_.out;
}

TEST_F(CommandsTest, RepairRebuildsAnIndexWithADamagedHeader) {
  patch("HD_CUST.NDX", 12, std::string("\x00\x00", 2));  // key length 0: the program cannot open it
  EXPECT_EQ(run({"check"}), 1);
  EXPECT_NE(io_.out.find("HD_CUST.NDX: key length 0, not 6"), std::string::npos) << io_.out;
  EXPECT_EQ(run({"check", "--repair"}), 0) << io_.out << io_.err;
  EXPECT_EQ(run({"check"}), 0) << io_.out;
}

// Writes the journal whole and the first `allowed` writes to other files,
// then fails every write: a save cut off half way whose journal cannot be
// rolled back in the program, as after a crash inside the commit.
struct CutOffWrites final : FileLayer {
  int allowed = 0;
  std::vector<int> journals;  // open descriptors of HOURDESK.JNL
  int open_rw(const char* p) override { return posix_files().open_rw(p); }
  int create(const char* p) override { return posix_files().create(p); }
  int create_new(const char* p, mode_t mode) override {
    const int fd = posix_files().create_new(p, mode);
    if (std::string_view(p).find("HOURDESK.JNL") != std::string_view::npos) journals.push_back(fd);
    return fd;
  }
  long read_at(int fd, std::int64_t offset, void* buf, std::size_t n) override {
    return posix_files().read_at(fd, offset, buf, n);
  }
  long write_at(int fd, std::int64_t offset, const void* buf, std::size_t n) override {
    const bool journal = std::find(journals.begin(), journals.end(), fd) != journals.end();
    if (!journal && allowed-- <= 0) return -1;
    return posix_files().write_at(fd, offset, buf, n);
  }
  std::int64_t size(int fd) override { return posix_files().size(fd); }
  int close(int fd) override {
    std::erase(journals, fd);
    return posix_files().close(fd);
  }
};

// A save cut short leaves HOURDESK.JNL and half-written files: check
// names it and fails; --repair rolls it back first, which puts every file
// back byte for byte, and then finds nothing else to mend.
TEST_F(CommandsTest, CheckReportsAnUnfinishedSaveAndRepairUndoesIt) {
  const std::vector<std::string> names = {"HOURDESK.DAT", "HD_DATE.NDX", "HD_CUST.NDX",
                                          "HD_PROJ.NDX",  "HD_TASK.NDX", "HOURDESK.NTS"};
  std::map<std::string, std::string> before;
  for (const std::string& name : names) before[name] = bytes(name);

  g_settings.data_dir = dir_ + "/";
  g_tcdb.hooks.ask_yes_no = [] { return 'Y'; };
  ASSERT_TRUE(tc_open_database());
  CutOffWrites files;
  files.allowed = 1;
  g_engine.files = &files;
  add("20261207", 7, 2, 1, 2, 50, "cut short");
  ASSERT_NE(tc_commit_save(), DbStatus::Ok);
  g_engine.files = nullptr;
  ASSERT_EQ(tc_close_database(), DbStatus::Ok);
  ASSERT_TRUE(std::filesystem::exists(path("HOURDESK.JNL")));
  int changed = 0;
  for (const std::string& name : names) changed += bytes(name) != before[name];
  ASSERT_GT(changed, 0) << "the save was cut off before any file changed";

  EXPECT_EQ(run({"check"}), 1);
  EXPECT_EQ(io_.out.rfind("HOURDESK.JNL: an unfinished save is left; it will be undone at the next start", 0), 0u)
      << io_.out;
  EXPECT_TRUE(std::filesystem::exists(path("HOURDESK.JNL")));  // the check changes nothing

  EXPECT_EQ(run({"check", "--repair"}), 0) << io_.out << io_.err;
  EXPECT_NE(io_.out.find("HOURDESK.JNL is undone"), std::string::npos) << io_.out;
  EXPECT_FALSE(std::filesystem::exists(path("HOURDESK.JNL")));
  for (const std::string& name : names) EXPECT_EQ(bytes(name), before[name]) << name;
  // The backup keeps the journal with the files it would put back.
  int journals_kept = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_))
    if (entry.is_directory() && std::filesystem::exists(entry.path() / "HOURDESK.JNL")) ++journals_kept;
  EXPECT_EQ(journals_kept, 1);
  EXPECT_EQ(run({"check"}), 0) << io_.out;
}

class RepairCrashTest : public CommandsTest, public testing::WithParamInterface<CrashInterruption> {};

// check --repair stopped at any call that changes a file, one test per
// kind of interruption: the next start opens on the files as the save cut
// short was before it (rolled back) or as the whole repair leaves them,
// never half rolled back.
TEST_P(RepairCrashTest, EveryInterruptionLeavesTheSaveUndoneOrTheRepairDone) {
  const CrashInterruption& how = GetParam();
  const std::vector<std::string> names = {"HOURDESK.DAT", "HD_DATE.NDX", "HD_CUST.NDX",
                                          "HD_PROJ.NDX",  "HD_TASK.NDX", "HOURDESK.NTS"};
  auto six = [&] {
    std::map<std::string, std::string> out;
    for (const std::string& name : names) out[name] = bytes(name);
    return out;
  };
  const auto before = six();
  g_settings.data_dir = dir_ + "/";
  g_tcdb.hooks.ask_yes_no = [] { return 'Y'; };
  ASSERT_TRUE(tc_open_database());
  CutOffWrites cutoff;
  cutoff.allowed = 1;
  g_engine.files = &cutoff;
  add("20261207", 7, 2, 1, 2, 50, "cut short");
  ASSERT_NE(tc_commit_save(), DbStatus::Ok);
  g_engine.files = nullptr;
  ASSERT_EQ(tc_close_database(), DbStatus::Ok);
  ASSERT_TRUE(std::filesystem::exists(path("HOURDESK.JNL")));
  const FolderFiles start = folder_files(dir_);

  CrashFiles counter;
  g_engine.files = &counter;
  ASSERT_EQ(run({"check", "--repair"}), 0) << io_.out << io_.err;
  g_engine.files = nullptr;
  const auto repaired = six();
  const int total = counter.calls;
  ASSERT_GT(total, 5);
  for (int n = 1; n <= total; ++n) {
    SCOPED_TRACE(testing::Message() << how.name << " at " << n << " of " << total);
    for (const auto& e : std::filesystem::directory_iterator(dir_))
      if (e.is_directory()) std::filesystem::remove_all(e.path());
    put_folder_files(dir_, start);
    static_cast<void>(run_interrupted(how, n, [&] { return long{run({"check", "--repair"})}; }));
    reset_engine();
    g_settings.data_dir = dir_ + "/";
    g_tcdb.hooks.ask_yes_no = [] { return 'Y'; };
    ASSERT_TRUE(tc_open_database());
    ASSERT_EQ(tc_close_database(), DbStatus::Ok);
    const auto now = six();
    EXPECT_TRUE(now == before || now == repaired) << "the save half undone";
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Repair, RepairCrashTest, testing::ValuesIn(kCrashInterruptions),
                         [](const testing::TestParamInfo<CrashInterruption>& p) { return std::string(p.param.name); });

// A journal set aside at a start (it did not match the files) is named by
// every check until the user deals with it.
TEST_F(CommandsTest, CheckNamesAJournalSetAside) {
  write("HOURDESK.JNL.BAD", "HDJNL");
  EXPECT_EQ(run({"check"}), 1);
  EXPECT_NE(io_.out.find("HOURDESK.JNL.BAD: a journal that did not match these files or was damaged was set aside"),
            std::string::npos)
      << io_.out;
}

// ---- the lock ---------------------------------------------------------------------

TEST_F(CommandsTest, WritingCommandsAreRefusedWhileAnotherProgramHoldsTheFolder) {
  TimerState s;
  s.record = 2;
  s.base_minutes = 15;
  s.start = clock_now() - 3600;
  auto t = encode_timer(s);
  write("TIMER.$$$", std::string(t.begin(), t.end()));
  patch("HOURDESK.DAT", 4, std::string("\x05\x00\x00\x00", 4));
  // Another process's lock: an flock on its own open of the lock file.
  int fd = ::open(path("HOURDESK.LCK").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  ASSERT_EQ(::write(fd, "4242\n", 5), 5);
  std::string table = bytes("HOURDESK.DAT"), timer = bytes("TIMER.$$$");
  for (std::vector<std::string> args :
       {std::vector<std::string>{"timer", "stop"}, std::vector<std::string>{"check", "--repair"}}) {
    EXPECT_EQ(run(args), 1) << args[0];
    EXPECT_EQ(io_.err, "HOURDESK IS ALREADY RUNNING ON THESE FILES (PROCESS 4242)\n");
  }
  EXPECT_EQ(bytes("HOURDESK.DAT"), table);
  EXPECT_EQ(bytes("TIMER.$$$"), timer);
  // Reading commands take no lock.
  EXPECT_EQ(run({"timer"}), 0) << io_.err;
  EXPECT_EQ(run({"cards", "--all"}), 0) << io_.err;
  ::close(fd);
  // Once the other program is gone: a damaged table keeps the stop from
  // saving until the repair mends it.
  EXPECT_EQ(run({"timer", "stop"}), 1);
  EXPECT_EQ(bytes("TIMER.$$$"), timer);
  EXPECT_EQ(run({"check", "--repair"}), 0) << io_.out << io_.err;
  EXPECT_EQ(run({"timer", "stop"}), 0) << io_.err;
  EXPECT_EQ(run({"timer"}), 1);
  EXPECT_EQ(io_.err, "hourdesk timer: no timer\n");
}

// ---- cards ---------------------------------------------------------------------------

TEST_F(CommandsTest, CardsWithPasswordsOnAskTheAdministrator) {
  reset_tables();
  {
    CommandIo io;
    ASSERT_TRUE(load_tables_for_command(io, "test"));
  }
  g_tables.passwords_on = 1;
  g_tables.admin_index = 1;  // Bob
  g_tables.passwords[1] = "Secret";
  ASSERT_EQ(save_tables(), 1);
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> typed;  // nullopt: no terminal
    int status;
    bool asked;
    int lines;  // csv lines after the header (card 1's note takes two), -1 none
  };
  const Case cases[] = {
      {{"cards", "--all"}, "secret", 0, true, 7},
      {{"cards", "--all"}, "wrong", 1, true, -1},
      {{"cards", "--all"}, std::nullopt, 1, true, -1},
      {{"cards"}, std::nullopt, 0, false, 5},                   // the last person's own cards
      {{"cards", "--person", "7"}, std::nullopt, 0, false, 5},  // the last person named
      {{"cards", "--person", "8"}, std::nullopt, 1, true, -1},  // someone else
      {{"cards", "--person", "8"}, " SECRET ", 0, true, 2},
  };
  for (const Case& c : cases) {
    bool asked = false;
    g_commands.ask_password = [&](const std::string& prompt) {
      asked = true;
      EXPECT_NE(prompt.find("Bob"), std::string::npos);
      return c.typed;
    };
    int status = run(c.args);
    SCOPED_TRACE(c.args.back() + " " + c.typed.value_or("(no terminal)"));
    EXPECT_EQ(status, c.status) << io_.err;
    EXPECT_EQ(asked, c.asked);
    if (c.lines < 0) {
      EXPECT_EQ(io_.out, "");
      EXPECT_EQ(std::count(io_.err.begin(), io_.err.end(), '\n'), 1) << io_.err;
    } else {
      std::size_t lines = static_cast<std::size_t>(std::count(io_.out.begin(), io_.out.end(), '\n'));
      EXPECT_EQ(lines, static_cast<std::size_t>(c.lines) + 1) << io_.out;
    }
  }
}

TEST_F(CommandsTest, CardsConvertTheCodePageAndQuoteAsCsvWants) {
  ASSERT_EQ(run({"cards", "--format", "csv"}), 0) << io_.err;
  EXPECT_NE(
      io_.out.find("\r\n1,2026-12-01,7,Zo\xC3\xAB,1,Acme,1,Website,1,Design,90,1.50,0,0,\"first line\ncaf\xC3\xA9, "
                   "\"\"quoted\"\"\"\r\n"),
      std::string::npos)
      << io_.out;
  ASSERT_EQ(run({"cards", "--all", "--format", "json", "--from", "2026-12-02", "--to", "12/02/26"}), 0);
  EXPECT_EQ(io_.out,
            "{\"schema\": 1, \"labels\": {\"date\": \"Date\", \"employee\": \"Employees\", \"client\": \"Clients\", "
            "\"project\": \"Projects\", \"task\": \"Tasks\"},\n \"cards\": [\n  {\"id\": 2, \"date\": \"2026-12-02\", "
            "\"employee_id\": 8, \"employee\": \"Bob\", \"client_code\": 2, \"client\": \"Caf\xC3\xA9 Noir\", "
            "\"project_code\": 2, \"project\": \"Ledger\", \"task_code\": 2, \"task\": \"Coding\", \"minutes\": 15, "
            "\"hours\": 0.25, \"exported\": false, \"erased\": false, \"note\": \"\"}\n ]}\n");
}

// A note that cannot be read (its block past the end of the notes file)
// is listed empty with a warning naming the record; the notes read ahead
// around it come out whole.
TEST_F(CommandsTest, CardsListAnUnreadableNoteEmptyWithAWarning) {
  patch("HOURDESK.DAT", field_at(4, 25), "     99999");
  ASSERT_EQ(run({"cards", "--all", "--format", "csv"}), 0) << io_.err;
  EXPECT_EQ(io_.err, "hourdesk cards: warning: the note of record 4 cannot be read\n");
  EXPECT_NE(io_.out.find("\r\n4,2026-12-04,7,Zo\xC3\xAB,2,Caf\xC3\xA9 Noir,2,Ledger,1,Design,45,0.75,0,0,\r\n"),
            std::string::npos)
      << io_.out;
  EXPECT_NE(io_.out.find(",\"first line\ncaf\xC3\xA9, \"\"quoted\"\"\"\r\n"), std::string::npos) << io_.out;
}

// --client, --project and --task take a code or a text (whole, or a
// prefix that begins one entry only), in any letter case.
TEST_F(CommandsTest, CardsFilterByCodesAndTexts) {
  reset_tables();
  {
    CommandIo io;
    ASSERT_TRUE(load_tables_for_command(io, "test"));
  }
  for (const char* c : {"Acorn", "Acme Two"})
    append_list_entry(kClientList, list_code(list_count(kClientList) + 1) + c);
  ASSERT_EQ(save_tables(), 1);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string ids_or_error;  // the ids listed, or the error line's message
  };
  const Case cases[] = {
      {{"--client", "1"}, 0, "1 5 6 "},
      {{"--client", "acme"}, 0, "1 5 6 "},  // the whole text, though it begins "Acme Two"
      {{"--client", "Caf"}, 0, "2 4 "},
      {{"--client", "glob", "--task", "CODING"}, 0, "3 "},
      {{"--project", "led", "--task", "cod"}, 0, "2 6 "},
      {{"--task", "d"}, 0, "1 4 5 "},
      {{"--client", "acorn"}, 0, ""},
      {{"--client", "Ac"}, 2, "client 'Ac' is ambiguous (Acme, Acorn, Acme Two)"},
      {{"--client", "zz"}, 2, "no client 'zz'"},
      {{"--client", "9"}, 2, "no client with the code 9"},
      {{"--project", ""}, 2, "no project ''"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"cards", "--all"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    ASSERT_EQ(run(args), c.status) << io_.err;
    if (c.status) {
      EXPECT_EQ(io_.err, "hourdesk cards: " + c.ids_or_error + " (see hourdesk cards --help)\n");
      EXPECT_EQ(io_.out, "");
      continue;
    }
    std::string ids;
    for (std::size_t at = io_.out.find("\r\n"); at + 2 < io_.out.size(); at = io_.out.find("\r\n", at + 2))
      ids += io_.out.substr(at + 2, io_.out.find(',', at) - at - 2) + " ";
    EXPECT_EQ(ids, c.ids_or_error);
  }
}

// Control bytes in a name or a note (an escape sequence that would retitle
// and clear the terminal) leave the text and csv outputs as the glyphs the
// screen shows (ESC as U+2190, BEL as U+2022, DEL as U+2302); json escapes
// them. The line ends and page breaks of the report text stay.
TEST_F(CommandsTest, ControlBytesOfNamesAndNotesNeverReachTheTerminal) {
  append_list_entry(kClientList, list_code(4) + "Evil\x1B]0;title\x07\x1B[2J");
  g_tcdb.hooks.ask_yes_no = [] { return 'Y'; };
  ASSERT_TRUE(tc_open_database());
  add("20261207", 7, 4, 1, 1, 60, "red\x1B[31m\x7F");
  ASSERT_EQ(tc_commit_save(), DbStatus::Ok);
  const std::string evil_card = std::to_string(tc_count_timecards());
  ASSERT_EQ(tc_close_database(), DbStatus::Ok);
  ASSERT_EQ(save_tables(), 1);
  const std::string esc = "\xE2\x86\x90", bel = "\xE2\x80\xA2", del = "\xE2\x8C\x82";
  struct Case {
    std::vector<std::string> args;
    std::string allowed;   // control bytes the output may hold
    std::string expected;  // a piece of the output
  } cases[] = {
      {{"cards", "--format", "csv"}, "\r\n", "Evil" + esc + "]0;title" + bel + esc + "[2J"},
      {{"cards", "--format", "csv"}, "\r\n", "red" + esc + "[31m" + del},
      {{"report", "--by", "client", "--notes"}, "\r\n\f", "Evil" + esc + "]0;title" + bel + esc + "[2J"},
      {{"report", "--by", "client", "--notes"}, "\r\n\f", "red" + esc + "[31m" + del},
      {{"report", "--by", "client", "--notes", "--format", "csv"}, "\r\n", "red" + esc + "[31m" + del},
      {{"report", "--by", "client", "--format", "csv"}, "\r\n", "Evil" + esc + "]0;title" + bel + esc},
      {{"cards", "--format", "json"}, "\n", "Evil\\u001b]0;title\\u0007\\u001b[2J"},
      {{"report", "--by", "client", "--notes", "--format", "json"}, "\n", "red\\u001b[31m\x7F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    ASSERT_EQ(run(c.args), 0) << io_.err;
    EXPECT_NE(io_.out.find(c.expected), std::string::npos) << io_.out;
    for (char ch : io_.out) {
      const auto b = static_cast<unsigned char>(ch);
      if (b < 0x20 || (b == 0x7F && c.args.back() != "json")) {
        ASSERT_NE(c.allowed.find(ch), std::string::npos) << "byte " << int{b} << " in\n" << io_.out;
      }
    }
  }
  // The timer's line, often part of a shell prompt, shows them the same way.
  ASSERT_EQ(run({"timer", "start", "--card", evil_card}), 0) << io_.err;
  for (const std::vector<std::string>& args : {std::vector<std::string>{"timer"}, {"timer", "stop"}}) {
    SCOPED_TRACE(args.back());
    ASSERT_EQ(run(args), 0) << io_.err;
    EXPECT_NE(io_.out.find("Evil" + esc + "]0;title" + bel + esc + "[2J"), std::string::npos) << io_.out;
    for (char ch : io_.out) EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 && ch != '\n') << io_.out;
  }
}

TEST_F(CommandsTest, CodesListsAListsEntries) {
  ASSERT_EQ(run({"codes", "client"}), 0) << io_.err;
  EXPECT_EQ(io_.out, "1\tAcme\n2\tCaf\xC3\xA9 Noir\n3\tGlobex\n");
  ASSERT_EQ(run({"codes", "employees"}), 0) << io_.err;
  EXPECT_NE(io_.out.find("7\tZo\xC3\xAB\n8\tBob\n"), std::string::npos) << io_.out;
  EXPECT_EQ(run({"codes"}), 2);
  EXPECT_EQ(run({"codes", "clientele"}), 2);
  EXPECT_EQ(io_.out, "");
}

// ---- add and timer start --------------------------------------------------------

// add checks what the entry form checks, writes one card in one commit and
// prints it; a refusal writes nothing.
TEST_F(CommandsTest, AddWritesOneCheckedCard) {
  clock_fix_local(2026, 12, 20, 9, 30, 0);
  reset_tables();
  {
    CommandIo io;
    ASSERT_TRUE(load_tables_for_command(io, "test"));
  }
  append_list_entry(kClientList, list_code(4) + "Acorn");
  g_tables.subsets[2].projects = {list_code(1)};  // Globex books Website only
  g_tables.passwords[1] = "pw";                   // Bob is the administrator
  g_tables.admin_index = 1;
  ASSERT_EQ(save_tables(), 1);
  const std::vector<std::string> base = {"--date", "2026-12-19", "--time", "1:30"};
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string card_or_error;  // the line printed from the date on, or the error's message
  };
  const std::string note55(55, 'n');
  const Case cases[] = {
      {{"--client", "1", "--project", "2", "--task", "1"},
       0,
       "2026-12-19,7,Zo\xC3\xAB,1,Acme,2,Ledger,1,Design,90,1.50,0,0,"},
      {{"--client", "caf", "--project", "WEB", "--task", "coding", "--note", " first ", "--note", "", "--note",
        "caf\xC3\xA9 \xE2\x94\x80"},
       0,
       "2026-12-19,7,Zo\xC3\xAB,2,Caf\xC3\xA9 Noir,1,Website,2,Coding,90,1.50,0,0,\"first\ncaf\xC3\xA9 \xE2\x94\x80\""},
      {{"--client", "Acme", "--project", "L", "--task", "D", "--person", "7"},
       0,
       "2026-12-19,7,Zo\xC3\xAB,1,Acme,2,Ledger,1,Design,90,1.50,0,0,"},
      {{"--client", "glob", "--project", "website", "--task", "d"},
       0,
       "2026-12-19,7,Zo\xC3\xAB,3,Globex,1,Website,1,Design,90,1.50,0,0,"},
      {{"--client", "glob", "--project", "ledger", "--task", "d"},
       1,
       "project 'Ledger' is not allowed for the client 'Globex'"},
      {{"--client", "Ac", "--project", "1", "--task", "1"}, 2, "client 'Ac' is ambiguous (Acme, Acorn)"},
      {{"--client", "Zeta", "--project", "1", "--task", "1"}, 2, "no client 'Zeta'"},
      {{"--client", "1", "--project", "3", "--task", "1"}, 2, "no project with the code 3"},
      {{"--client", "1", "--project", "1"}, 2, "--task is required"},
      {{"--client", "1", "--project", "1", "--task", "1", "--person", "9"}, 2, "no employee with the ID 9"},
      {{"--client", "1", "--project", "1", "--task", "1", "--note", note55},
       2,
       "note line 1 is longer than 54 characters"},
      {{"--client", "1", "--project", "1", "--task", "1", "--note", "a\x1b[2Jb"},
       2,
       "note line 1 holds a character a note cannot hold"},
      {{"--client", "1", "--project", "1", "--task", "1", "--note", "\xE2\x99\x80"},
       2,  // the glyph of a form feed
       "note line 1 holds a character a note cannot hold"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"add"};
    args.insert(args.end(), base.begin(), base.end());
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.card_or_error);
    std::string table = bytes("HOURDESK.DAT"), notes = bytes("HOURDESK.NTS"), index = bytes("HD_DATE.NDX");
    std::int32_t before = static_cast<std::int32_t>((table.size() - 290) / 36);
    ASSERT_EQ(run(args), c.status) << io_.err;
    if (c.status) {
      EXPECT_EQ(io_.out, "");
      std::string suffix = c.status == 2 ? " (see hourdesk add --help)\n" : "\n";
      EXPECT_EQ(io_.err, "hourdesk add: " + c.card_or_error + suffix);
      EXPECT_EQ(bytes("HOURDESK.DAT"), table);
      EXPECT_EQ(bytes("HOURDESK.NTS"), notes);
      EXPECT_EQ(bytes("HD_DATE.NDX"), index);
      continue;
    }
    EXPECT_EQ(io_.out, std::to_string(before + 1) + "," + c.card_or_error + "\r\n");
    EXPECT_EQ(io_.err, "");
    // The card reads back as cards lists it, and the files stay sound.
    ASSERT_EQ(run({"cards", "--from", "2026-12-19", "--to", "2026-12-19"}), 0);
    EXPECT_NE(io_.out.find(std::to_string(before + 1) + "," + c.card_or_error + "\r\n"), std::string::npos) << io_.out;
    ASSERT_EQ(run({"check"}), 0) << io_.out;
  }
  // Nine note lines, and every form of TIME the entry form takes.
  std::vector<std::string> nine = {"add", "--date", "T", "--client", "1", "--project",
                                   "1",   "--task", "1", "--time",   "1"};
  for (int i = 0; i < 9; ++i) nine.insert(nine.end(), {"--note", "line"});
  EXPECT_EQ(run(nine), 2);
  EXPECT_EQ(io_.err, "hourdesk add: a note has at most 8 lines (see hourdesk add --help)\n");
  const std::pair<const char*, int> times[] = {{"1:30", 90}, {"1.5", 90}, {"1.25", 75}, {"90", 90},
                                               {"45m", 45},  {"8h", 480}, {"0", 0},     {"166:39", 9999}};
  for (auto [time, minutes] : times) {
    ASSERT_EQ(run({"add", "--date", "T", "--client", "1", "--project", "1", "--task", "1", "--time", time}), 0)
        << time << ": " << io_.err;
    EXPECT_NE(io_.out.find(",Design," + std::to_string(minutes) + ","), std::string::npos) << time << ": " << io_.out;
  }
  for (const char* time : {"", "166:40", "1:60", "abc", "10000"}) {
    EXPECT_EQ(run({"add", "--date", "T", "--client", "1", "--project", "1", "--task", "1", "--time", time}), 2) << time;
  }
  // Someone else's card: free with passwords off, the administrator's
  // password with them on (and refused without a terminal to ask it on).
  const std::vector<std::string> bobs = {"add",    "--date", "T",      "--client", "1",        "--project", "1",
                                         "--task", "1",      "--time", "5",        "--person", "8"};
  EXPECT_EQ(run(bobs), 0) << io_.err;
  reset_tables();
  {
    CommandIo io;
    ASSERT_TRUE(load_tables_for_command(io, "test"));
  }
  g_tables.passwords_on = 1;
  ASSERT_EQ(save_tables(), 1);
  for (auto [typed, status] : {std::pair<std::optional<std::string>, int>{std::nullopt, 1}, {"wrong", 1}, {"PW", 0}}) {
    g_commands.ask_password = [typed](const std::string&) { return typed; };
    std::string table = bytes("HOURDESK.DAT");
    EXPECT_EQ(run(bobs), status) << typed.value_or("(no terminal)") << ": " << io_.err;
    if (status) {
      EXPECT_EQ(bytes("HOURDESK.DAT"), table);
    }
  }
  clock_release();
}

TEST_F(CommandsTest, TimerStartOnANewOrAnExistingCard) {
  clock_fix_local(2026, 12, 20, 9, 30, 0);
  ASSERT_EQ(run({"timer", "start", "--client", "glob", "--project", "web", "--task", "des", "--note", "call"}), 0)
      << io_.err;
  EXPECT_EQ(io_.out, "7,2026-12-20,7,Zo\xC3\xAB,3,Globex,1,Website,1,Design,0,0.00,0,0,call\r\n");
  ASSERT_EQ(run({"timer"}), 0);
  EXPECT_EQ(io_.out, "2026-12-20  Globex / Website / Design  0:00\n");
  // Refused while a timer runs, as the view window does; nothing written.
  std::string table = bytes("HOURDESK.DAT"), timer = bytes("TIMER.$$$");
  EXPECT_EQ(run({"timer", "start", "--card", "3"}), 1);
  EXPECT_EQ(io_.err,
            "hourdesk timer: a timer is running on 2026-12-20  Globex / Website / Design (hourdesk timer stop stops "
            "it)\n");
  EXPECT_EQ(run({"timer", "start", "--client", "1", "--project", "1", "--task", "1"}), 1);
  EXPECT_EQ(bytes("HOURDESK.DAT"), table);
  EXPECT_EQ(bytes("TIMER.$$$"), timer);
  clock_fix_local(2026, 12, 20, 10, 0, 0);
  ASSERT_EQ(run({"timer", "stop"}), 0) << io_.err;
  // An existing card: its time is where the timer starts.
  ASSERT_EQ(run({"timer", "start", "--card", "4"}), 0) << io_.err;
  EXPECT_EQ(io_.out, "4,2026-12-04,7,Zo\xC3\xAB,2,Caf\xC3\xA9 Noir,2,Ledger,1,Design,45,0.75,0,0,note of four\r\n");
  clock_fix_local(2026, 12, 20, 10, 15, 0);
  ASSERT_EQ(run({"timer", "--format", "json"}), 0);
  EXPECT_NE(io_.out.find("\"base_minutes\": 45, \"running_minutes\": 15, \"minutes\": 60"), std::string::npos)
      << io_.out;
  ASSERT_EQ(run({"timer", "stop"}), 0) << io_.err;
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const Case refusals[] = {
      {{"timer", "start", "--card", "99"}, 1},
      {{"timer", "start", "--card", "x"}, 2},
      {{"timer", "start", "--card", "3", "--task", "1"}, 2},
      {{"timer", "start", "--client", "1", "--project", "1"}, 2},
      {{"timer", "--client", "1"}, 2},
      {{"timer", "stop", "--card", "1"}, 2},
  };
  table = bytes("HOURDESK.DAT");
  for (const Case& c : refusals) {
    EXPECT_EQ(run(c.args), c.status) << c.args.back();
    EXPECT_EQ(io_.out, "");
  }
  EXPECT_EQ(bytes("HOURDESK.DAT"), table);
  EXPECT_FALSE(std::filesystem::exists(path("TIMER.$$$")));
  // An erased card is not timed.
  {
    reset_engine();
    reset_tc_database();
    ASSERT_TRUE(tc_open_database());
    Timecard card;
    ASSERT_TRUE(tc_read_into_slot(2, card));
    ASSERT_EQ(tc_erase_card(card), DbStatus::Ok);
    ASSERT_EQ(tc_close_database(), DbStatus::Ok);
  }
  EXPECT_EQ(run({"timer", "start", "--card", "2"}), 1);
  EXPECT_EQ(io_.err, "hourdesk timer: timecard 2 is erased\n");
  clock_release();
}

// --period and the ISO forms choose the cards' dates; a bad or clashing
// one is a usage error.
TEST_F(CommandsTest, CardsAndReportTakePeriods) {
  clock_fix_local(2026, 12, 5, 9, 0, 0);  // a Saturday: this week is 11/30 to 12/06
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string dates;  // the dates listed, in order
  };
  const Case cases[] = {
      {{"--period", "week"}, 0, "2026-12-01 2026-12-03 2026-12-04 2026-12-06 "},
      {{"--period", "today"}, 0, ""},
      {{"--period", "lastweek"}, 0, ""},
      {{"--period", "2026-W49"}, 0, "2026-12-01 2026-12-03 2026-12-04 2026-12-06 "},
      {{"--period", "2026-12"}, 0, "2026-12-01 2026-12-03 2026-12-04 2026-12-06 "},
      {{"--from", "20261203", "--to", "2026-12-04"}, 0, "2026-12-03 2026-12-04 "},
      {{"--from", "2026-12", "--to", "2026-12"}, 0, "2026-12-01 2026-12-03 2026-12-04 2026-12-06 "},
      {{"--from", "Y", "--to", "2026-W49"}, 0, "2026-12-04 2026-12-06 "},
      {{"--period", "week", "--from", "T"}, 2, ""},
      {{"--period", "fortnight"}, 2, ""},
      {{"--from", "1979-12-31"}, 2, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"cards"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    ASSERT_EQ(run(args), c.status) << io_.err;
    std::string dates;
    // Each row after the heading: the id, then the date.
    for (std::size_t at = io_.out.find("\r\n"); at + 2 < io_.out.size(); at = io_.out.find("\r\n", at + 2))
      dates += io_.out.substr(io_.out.find(',', at) + 1, 10) + " ";
    EXPECT_EQ(dates, c.dates);
    if (c.status == 2) {
      EXPECT_NE(io_.err.find(c.args[0]), std::string::npos) << io_.err;
    }
  }
  EXPECT_NE(io_.err.find("outside 1980-01-01 to 2079-12-31"), std::string::npos) << io_.err;
  // The report counts the same range.
  ASSERT_EQ(run({"report", "--period", "2026-W49", "--format", "json"}), 0) << io_.err;
  EXPECT_NE(io_.out.find("\"count\": 6"), std::string::npos) << io_.out;
  EXPECT_NE(io_.out.find("\"from\": \"2026-11-30\", \"to\": \"2026-12-06\""), std::string::npos) << io_.out;
  ASSERT_EQ(run({"report", "--period", "20261203", "--format", "json"}), 0) << io_.err;
  EXPECT_NE(io_.out.find("\"minutes\": 600, \"hours\": 10.00, \"count\": 1"), std::string::npos) << io_.out;
  clock_release();
}

// The commands that write as they read give the same bytes as when they
// collect everything, and a write that fails on the way fails the command.
TEST_F(CommandsTest, StreamedOutputIsTheCollectedOutput) {
  const std::vector<std::vector<std::string>> cases = {
      {"cards", "--all", "--format", "csv"},
      {"cards", "--all", "--erased", "--format", "json"},
      {"cards", "--all", "--format", "json", "--from", "2030-01-01"},
      {"report", "--by", "employee,client", "--notes", "--format", "text"},
      {"report", "--by", "client", "--notes", "--format", "csv"},
      {"report", "--by", "employee,task", "--notes", "--percent", "--format", "json"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0] + " " + args.back());
    ASSERT_EQ(run(args, nullptr, SIZE_MAX), 0) << io_.err;
    std::string collected = io_.out;
    ASSERT_GT(collected.size(), 2u);
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(run(args, file), 0) << io_.err;
    ASSERT_TRUE(flush_command_output(io_, true));
    std::fflush(file);
    std::string streamed(static_cast<std::size_t>(std::ftell(file)), '\0');
    std::rewind(file);
    ASSERT_EQ(std::fread(streamed.data(), 1, streamed.size(), file), streamed.size());
    std::fclose(file);
    EXPECT_EQ(streamed, collected);

    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    std::setvbuf(full, nullptr, _IONBF, 0);
    // Either the command stops at the failed write, or the rest that the
    // program writes when the command ends fails.
    int status = run(args, full);
    bool rest_written = flush_command_output(io_, true);
    EXPECT_TRUE(status == 1 || (status == 0 && !rest_written));
    EXPECT_TRUE(io_.stream_failed);
    std::fclose(full);
  }
}

// Pipes between a test and a writer it forked: the writer says when its
// commit is held open, the test says when it may go on.
int g_midway_said = -1;
int g_midway_go = -1;
int g_midway_pauses = 0;  // commits still to hold open in the writer

void hold_commit_open() {
  if (g_midway_pauses == 0) return;
  --g_midway_pauses;
  char c = 'm';
  (void)!write(g_midway_said, &c, 1);
  (void)!read(g_midway_go, &c, 1);
}

// True once process pid waits for a flock (a "->" line of /proc/locks).
bool waits_for_a_lock(pid_t pid) {
  std::ifstream locks("/proc/locks");
  std::string line;
  const std::string id = " " + std::to_string(pid) + " ";
  while (std::getline(locks, line))
    if (line.find("->") != std::string::npos && line.find(id) != std::string::npos) return true;
  return false;
}

// Reads one byte, waiting at most 20 s: false when none came.
bool read_within(int fd, char* c) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 20000) == 1 && ::read(fd, c, 1) == 1;
}

// Polls until pid waits for a lock, at most 20 s.
bool until_waiting(pid_t pid) {
  for (int i = 0; i < 20000; ++i) {
    if (waits_for_a_lock(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// A reader and a commit exclude each other. A writer in another process
// holds each of its commits open after the first file is written (the
// journal on the disk, the table changed, the indexes not yet): a reading
// command started then waits, and reads the whole new state once the commit
// ends. A commit that starts while a command reads waits for it, before
// it writes even its journal. A journal left by a save cut short is
// refused at once.
TEST_F(CommandsTest, ReadersAndCommitsExcludeEachOther) {
  int said[2], go[2];
  ASSERT_EQ(pipe(said), 0);
  ASSERT_EQ(pipe(go), 0);
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    g_midway_said = said[1];
    g_midway_go = go[0];
    g_midway_pauses = 2;
    int holder = 0;
    g_tcdb.hooks.ask_yes_no = [] { return 'Y'; };
    g_tcdb.journal = true;
    if (!acquire_data_lock(g_settings.data_dir, holder) || !tc_open_database()) _exit(3);
    g_engine.commit_midway = hold_commit_open;
    // Two saves held open, then one that must wait for a reader; each
    // starts when the test says so.
    for (const char* date : {"20261209", "20261210", "20261211"}) {
      char c = 0;
      if (::read(go[0], &c, 1) != 1) _exit(6);
      if (add_card(7, date, 1) == 0 || tc_commit_save() != DbStatus::Ok) _exit(4);
    }
    _exit(tc_close_database() == DbStatus::Ok ? 0 : 5);
  }
  close(said[1]);
  close(go[0]);
  struct KillOnFailure {
    pid_t pid;
    ~KillOnFailure() {
      if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
  } guard{writer};
  char c = 's';
  for (const char* date : {"2026-12-09", "2026-12-10"}) {
    SCOPED_TRACE(date);
    ASSERT_EQ(::write(go[1], &c, 1), 1);    // the next save starts
    ASSERT_TRUE(read_within(said[0], &c));  // and is held open
    int status = -1;
    std::thread reader([&] { status = run({"cards", "--all"}); });
    EXPECT_TRUE(until_waiting(getpid()));
    ASSERT_EQ(::write(go[1], &c, 1), 1);
    reader.join();
    EXPECT_EQ(status, 0) << io_.err;
    EXPECT_NE(io_.out.find(date), std::string::npos) << io_.out;
    EXPECT_NE(io_.out.find("2026-12-06"), std::string::npos) << io_.out;
  }
  // The third save starts while a reader reads: it waits, untouched files.
  ASSERT_TRUE(begin_reading(dir_ + "/"));
  const std::string table = bytes("HOURDESK.DAT");
  ASSERT_EQ(::write(go[1], &c, 1), 1);
  EXPECT_TRUE(until_waiting(writer));
  EXPECT_EQ(bytes("HOURDESK.DAT"), table);
  EXPECT_FALSE(std::filesystem::exists(path("HOURDESK.JNL")));
  end_reading();
  int exit_status = -1;
  ASSERT_EQ(waitpid(writer, &exit_status, 0), writer);
  guard.pid = 0;
  EXPECT_TRUE(WIFEXITED(exit_status) && WEXITSTATUS(exit_status) == 0) << exit_status;
  ASSERT_EQ(run({"cards", "--all"}), 0) << io_.err;
  EXPECT_NE(io_.out.find("2026-12-11"), std::string::npos);
  close(said[0]);
  close(go[1]);

  write("HOURDESK.JNL", "left by a crash");
  EXPECT_EQ(run({"cards", "--all"}), 1);
  EXPECT_NE(io_.err.find("unfinished"), std::string::npos) << io_.err;
  EXPECT_EQ(io_.out, "");
}

// ---- the forgotten timer ------------------------------------------------------------------

TEST_F(CommandsTest, ForgottenTimerNoticeAfterTheSetHours) {
  clock_fix_local(2026, 12, 20, 22, 0, 0);
  Timecard card;
  card.date = "20261220";
  card.client = 2;
  card.project = 1;
  card.task = 2;
  struct Case {
    int warn_hours;
    int run_minutes;
    bool shown;
  };
  const Case cases[] = {{10, 599, false}, {10, 600, true}, {1, 61, true}, {0, 5000, false}};
  for (const Case& c : cases) {
    g_timer.record = 1;
    g_timer.base_minutes = 30;
    g_timer.start = clock_now() - c.run_minutes * 60 - 59;
    std::string notice = forgotten_timer_notice(card, c.warn_hours);
    EXPECT_EQ(!notice.empty(), c.shown) << c.warn_hours << " " << c.run_minutes;
    if (c.shown) {
      EXPECT_EQ(notice, "THE TIMER HAS BEEN RUNNING FOR " + hours_minutes(c.run_minutes) +
                            " ON THE TIMECARD OF 12/20/26 (Caf\xC3\xA9 Noir / Website / Coding)");
    }
  }
}

// With passwords on the notice waits for the sign-on and is shown only to
// the timer's person (7 here) or the administrator; with passwords off it
// comes at start-up to whoever starts the program.
TEST_F(CommandsTest, ForgottenTimerNoticeRespectsThePasswords) {
  clock_fix_local(2026, 12, 20, 22, 0, 0);
  ASSERT_TRUE(tc_open_database());
  g_timer.record = 3;  // Zoë's card
  g_timer.base_minutes = 600;
  g_timer.start = clock_now() - 11 * 3600;
  struct Case {
    bool passwords;
    bool after_sign_on;
    int person;
    bool admin;
    bool shown;
  };
  const Case cases[] = {
      {false, false, 0, false, true}, {false, true, 7, false, false}, {true, false, 0, false, false},
      {true, true, 8, false, false},  {true, true, 7, false, true},   {true, true, 8, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.passwords << c.after_sign_on << c.person << c.admin);
    g_tables.passwords_on = c.passwords ? 1 : 0;
    g_person.id = c.person;
    g_person.admin_rights = c.admin ? 1 : 0;
    term_.keys.assign({'x'});
    clear_screen();
    EXPECT_EQ(show_forgotten_timer_notice(c.after_sign_on), c.shown);
    EXPECT_EQ(term_.keys.empty(), c.shown);  // the notice waits for its key
    std::string page;
    for (int r = 0; r < 25; ++r) page += row_text(r);
    EXPECT_EQ(page.find("THE TIMER HAS BEEN RUNNING FOR 11:00") != std::string::npos, c.shown);
  }
  ASSERT_EQ(tc_close_database(), DbStatus::Ok);
}

// `hourdesk timer` for a prompt: the line or the json of the running
// timer, and nothing at all on standard output when none runs.
TEST_F(CommandsTest, TimerForAPrompt) {
  clock_fix_local(2026, 12, 20, 9, 30, 0);
  TimerState timer;
  timer.record = 3;
  timer.base_minutes = 600;
  timer.start = clock_now() - 83 * 60;
  auto bytes = encode_timer(timer);
  write("TIMER.$$$", std::string(bytes.begin(), bytes.end()));
  ASSERT_EQ(run({"timer"}), 0) << io_.err;
  EXPECT_EQ(io_.out, "2026-12-03  Globex / Website / Coding  1:23\n");
  ASSERT_EQ(run({"timer", "--format", "json"}), 0) << io_.err;
  EXPECT_EQ(io_.out.substr(0, io_.out.find("\"started\"")),
            "{\"schema\": 1, \"id\": 3, \"date\": \"2026-12-03\", \"employee_id\": 7, \"employee\": \"Zo\xC3\xAB\", "
            "\"client_code\": 3, \"client\": \"Globex\", \"project_code\": 1, \"project\": \"Website\", "
            "\"task_code\": 2, \"task\": \"Coding\", \"base_minutes\": 600, \"running_minutes\": 83, "
            "\"minutes\": 683, ");
  EXPECT_NE(io_.out.find("\"started\": \"2026-12-20T08:07:00"), std::string::npos) << io_.out;
  EXPECT_EQ(run({"timer", "stop", "--format", "json"}), 2);
  // No timer: the words on standard error only.
  std::filesystem::remove(path("TIMER.$$$"));
  for (const char* format : {"text", "json"}) {
    EXPECT_EQ(run({"timer", "--format", format}), 1);
    EXPECT_EQ(io_.out, "");
    EXPECT_EQ(io_.err, "hourdesk timer: no timer\n");
  }
  clock_release();
}

// A command run against a folder without timecards says where it looked
// instead of finding no timer or no cards.
TEST_F(CommandsTest, AFolderWithoutDataIsNamed) {
  std::string empty = dir_ + "/empty";
  std::filesystem::create_directory(empty);
  write("EMPTY.INI", "DATA=" + empty + "/\r\nSYSTEM=" + empty + "/\r\n");
  for (std::vector<std::string> args :
       std::vector<std::vector<std::string>>{{"cards"}, {"report"}, {"timer"}, {"timer", "stop"}}) {
    args.insert(args.begin() + 1, {"--config", path("EMPTY.INI")});
    io_ = CommandIo{};
    reset_settings();
    reset_paths();
    EXPECT_EQ(run_command(args, io_), 1) << args[0];
    EXPECT_EQ(io_.out, "");
    EXPECT_EQ(io_.err, "hourdesk " + args[0] + ": no HOURDESK data in " + empty + " (set HOURDESK_INI or --config)\n");
  }
  EXPECT_FALSE(std::filesystem::exists(empty + "/HOURDESK.LCK"));
}

// ---- report ---------------------------------------------------------------------------------

namespace report_cases {

struct Case {
  std::vector<std::string> options;  // command options
  std::vector<int> levels;           // the same report as criteria
  int time_format;
  bool percents;
  bool notes;
  std::vector<int> clients;  // selected client codes; empty: all
  std::int64_t total;        // minutes of the grand total
};

}  // namespace report_cases

TEST_F(CommandsTest, ReportGivesTheDiskFileAndTotalsThatAgree) {
  using report_cases::Case;
  clock_fix_local(2026, 12, 20, 9, 30, 0);
  const Case cases[] = {
      {{}, {}, kTimeDecimalHours, false, false, {}, 855},
      {{"--by", "employee,client", "--percent"},
       {kLevelEmployee, kLevelClient},
       kTimeDecimalHours,
       true,
       false,
       {},
       855},
      {{"--by", "Clients,date", "--times", "hh:mm", "--notes"},
       {kLevelClient, kLevelDate},
       kTimeHoursMinutes,
       false,
       true,
       {},
       855},
      {{"--by=task", "--times=mins", "--clients", "1,3", "--from", "2026-12-02"},
       {kLevelTask},
       kTimeMinutes,
       false,
       false,
       {1, 3},
       705},
      {{"--by", "project,employee,date", "--notes", "--percent", "--to", "12/04/26"},
       {kLevelProject, kLevelEmployee, kLevelDate},
       kTimeDecimalHours,
       true,
       true,
       {},
       750},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& o : c.options) shown += o + " ";
    SCOPED_TRACE(shown);
    std::vector<std::string> args = {"report", "-o", path("out.txt")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ASSERT_EQ(run(args), 0) << io_.err;
    EXPECT_EQ(io_.out, "");
    std::string text = bytes("out.txt");

    // The report screen's disk file for the same criteria.
    reset_engine();
    reset_tc_database();
    g_tcdb.hooks.ask_yes_no = [] { return 'N'; };
    ASSERT_TRUE(tc_open_database());
    ReportCriteria criteria;
    criteria.levels = c.levels;
    criteria.time_format = c.time_format;
    criteria.show_percents = c.percents;
    criteria.show_notes = c.notes;
    for (std::size_t i = 0; i + 1 < c.options.size(); ++i) {
      if (c.options[i] == "--from") criteria.from_text = stored_to_display_date(*parse_command_date(c.options[i + 1]));
      if (c.options[i] == "--to") criteria.to_text = stored_to_display_date(*parse_command_date(c.options[i + 1]));
    }
    for (int list = 0; list < kListCount; ++list)
      criteria.selection.flags[static_cast<std::size_t>(list)].assign(static_cast<std::size_t>(list_count(list)), 1);
    if (!c.clients.empty()) {
      auto& flags = criteria.selection.flags[kClientList];
      std::fill(flags.begin(), flags.end(), 0);
      for (int code : c.clients) flags[static_cast<std::size_t>(code - 1)] = 1;
      criteria.selection.all[kClientList] = false;
      criteria.selection.everything = false;
    }
    criteria.work_dir = dir_ + "/";
    StringDevice disk;
    PageWriter writer(disk);
    ASSERT_EQ(run_report(criteria, writer, {}), ReportRun::Done);
    (void)tc_close_database();
    EXPECT_EQ(text, disk.text);
    EXPECT_NE(text.find("GRAND TOTAL ===> " + format_report_time(c.total, c.time_format)), std::string::npos) << text;

    // csv and json carry the same totals.
    args[0] = "report";
    args.erase(args.begin() + 1, args.begin() + 3);
    args.push_back("--format");
    args.push_back("csv");
    ASSERT_EQ(run(args), 0) << io_.err;
    EXPECT_EQ(io_.out.find("\r\ntotal,"), io_.out.find("\r\n")) << io_.out;
    std::string total_row = io_.out.substr(io_.out.find("\r\ntotal,") + 2);
    total_row = total_row.substr(0, total_row.find("\r\n"));
    EXPECT_NE(total_row.find("," + std::to_string(c.total) + ","), std::string::npos) << total_row;
    std::int64_t outer = 0;
    std::size_t at = 0;
    std::string outer_rows = c.levels.empty() ? "" : std::string("\r\ngroup,") + level_word(c.levels[0]) + ",";
    while (!c.levels.empty() && (at = io_.out.find(outer_rows, at)) != std::string::npos) {
      at += 2;
      std::string row = io_.out.substr(at, io_.out.find("\r\n", at) - at);
      // minutes follow kind, level, label and the nine dimension columns
      // (the fixture's names hold no comma).
      std::size_t start = 0;
      for (int field = 0; field < 12; ++field) start = row.find(',', start) + 1;
      outer += std::stoll(row.substr(start));
    }
    if (!c.levels.empty()) {
      EXPECT_EQ(outer, c.total);
    }
    args.back() = "json";
    ASSERT_EQ(run(args), 0) << io_.err;
    EXPECT_NE(io_.out.find("\"minutes\": " + std::to_string(c.total) + ", \"hours\""), std::string::npos) << io_.out;
  }
}

TEST_F(CommandsTest, ReportOfAPersonWithoutRightsCoversTheirOwnCards) {
  reset_tables();
  {
    CommandIo io;
    ASSERT_TRUE(load_tables_for_command(io, "test"));
  }
  g_tables.passwords_on = 1;
  g_tables.admin_index = 1;
  g_tables.passwords[1] = "pw";
  ASSERT_EQ(save_tables(), 1);
  g_commands.ask_password = [](const std::string&) { return std::optional<std::string>(); };
  ASSERT_EQ(run({"report", "--format", "csv"}), 0) << io_.err;
  EXPECT_NE(io_.out.find("\r\ntotal" + std::string(12, ',') + "810,13.50,4,"), std::string::npos)
      << io_.out;  // person 7's four cards
  EXPECT_EQ(run({"report", "--people", "8"}), 1);
  EXPECT_EQ(io_.out, "");
  g_commands.ask_password = [](const std::string&) { return std::optional<std::string>("PW"); };
  ASSERT_EQ(run({"report", "--people", "all", "--format", "csv"}), 0) << io_.err;
  EXPECT_NE(io_.out.find("\r\ntotal" + std::string(12, ',') + "855,14.25,6,"), std::string::npos) << io_.out;
}

}  // namespace

namespace {

TEST_F(CommandsTest, ReportLevelsTakeTheRenamedCategoryNames) {
  reset_tables();
  {
    CommandIo io;
    ASSERT_TRUE(load_tables_for_command(io, "test"));
  }
  // The same keys before and after the rename; only the labels follow it.
  auto keys_of = [this](std::vector<std::string> args) {
    EXPECT_EQ(run(args), 0) << io_.err;
    std::string keys;
    for (std::size_t at = io_.out.find('"'); at != std::string::npos; at = io_.out.find('"', at + 1)) {
      std::size_t end = io_.out.find('"', at + 1);
      if (io_.out.compare(end + 1, 1, ":") == 0) keys += io_.out.substr(at + 1, end - at - 1) + " ";
      at = end;
    }
    return args.back() == "csv" ? io_.out.substr(0, io_.out.find("\r\n")) : keys;
  };
  const std::vector<std::vector<std::string>> outputs = {
      {"cards", "--format", "csv"},
      {"cards", "--format", "json"},
      {"report", "--by", "client,employee", "--notes", "--format", "csv"},
      {"report", "--by", "client,employee", "--notes", "--format", "json"}};
  std::vector<std::string> before;
  for (const auto& args : outputs) before.push_back(keys_of(args));
  EXPECT_EQ(before[2],
            "kind,level,label,date,employee_id,employee,client_code,client,project_code,project,task_code,task,"
            "minutes,hours,count,percent,id,note");
  EXPECT_NE(io_.out.find("\"level\": \"client\", \"label\": \"Clients\", \"client_code\": 1, \"client\": \"Acme\""),
            std::string::npos)
      << io_.out;
  g_tables.category_names[kClientList] = "Customers";
  ASSERT_EQ(save_tables(), 1);
  for (std::size_t i = 0; i < outputs.size(); ++i) EXPECT_EQ(keys_of(outputs[i]), before[i]) << outputs[i][0];
  EXPECT_NE(io_.out.find("\"level\": \"client\", \"label\": \"Customers\", \"client_code\": 1"), std::string::npos)
      << io_.out;
  EXPECT_NE(io_.out.find("\"client\": \"Customers\""), std::string::npos) << io_.out;  // the labels
  ASSERT_EQ(run({"report", "--by", "customers,Employee", "--format", "csv"}), 0) << io_.err;
  EXPECT_NE(io_.out.find("\r\ngroup,client,Customers,,,,1,Acme,"), std::string::npos) << io_.out;
  EXPECT_EQ(run({"report", "--by", "clients"}), 0) << io_.err;  // the level's own word still works
  EXPECT_EQ(run({"report", "--by", "Clientele"}), 2);
  EXPECT_EQ(io_.err, "hourdesk report: unknown level 'Clientele' (see hourdesk report --help)\n");
}

}  // namespace

namespace {

// A damaged or foreign file's bytes never reach the terminal raw: a message
// that quotes them keeps to one line of printable ASCII, other bytes shown
// as \xNN, so no escape sequence of the file runs in the user's terminal.
TEST_F(CommandsTest, MessagesQuotingAFilesBytesKeepToOnePrintableLine) {
  struct Case {
    const char* what;
    const char* file;
    std::string bytes;
    std::vector<std::string> args;
    const char* shown;  // a piece the message must hold
  };
  const std::string tables = bytes("HOURDESK.TBL");
  const std::vector<Case> cases = {
      {"configuration line with an escape sequence",
       "HOURDESK.INI",
       "DATA\x1b[2J\x82\r\n",
       {"cards"},
       "DATA\\x1B[2J\\x82"},
      {"tables file cut inside an accented name",
       "HOURDESK.TBL",
       tables.substr(0, tables.find("Caf") + 4),
       {"cards"},
       "END OF TABLE FILE - \\x82 "},
      {"the same in check",
       "HOURDESK.TBL",
       tables.substr(0, tables.find("Caf") + 4),
       {"check"},
       "END OF TABLE FILE - \\x82 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string saved = bytes(c.file);
    write(c.file, c.bytes);
    std::vector<std::string> args = c.args;
    if (std::string(c.file) == "HOURDESK.INI") {
      io_ = CommandIo{};
      reset_settings();
      reset_paths();
      args.insert(args.begin() + 1, {"--config", path("HOURDESK.INI")});
      EXPECT_NE(run_command(args, io_), 0);
    } else {
      EXPECT_NE(run(args), 0);
    }
    std::string said = io_.out + io_.err;
    EXPECT_NE(said.find(c.shown), std::string::npos) << said;
    for (char ch : said) {
      auto u = static_cast<unsigned char>(ch);
      EXPECT_TRUE(ch == '\n' || (u >= 0x20 && u < 0x7F)) << "byte " << static_cast<int>(u) << " in: " << said;
    }
    write(c.file, saved);
  }
}

}  // namespace
