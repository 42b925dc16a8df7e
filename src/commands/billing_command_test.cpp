// `hourdesk rates`, and --billing of `report` and `cards`, against a data
// folder with a rates file.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "commands/commands.h"
#include "db/timecards/tc_testing.h"
#include "reports/rates.h"
#include "timecards/scratch_state_testing.h"

namespace {

// Runs the `rates`, `report` and `cards` commands in-process against real files in a scratch
// folder and checks exit codes, output and error text. SetUp fills the lists and opens an empty
// card database. A test then adds its cards, calls finish_folder() to put everything on disk and
// close it, writes a rates file if it needs one, and calls run(). Cards have to come before
// finish_folder(), while HOURDESK.RAT may change between runs, because run() drops the state in
// memory first. io_ holds the output of the latest run only.
constexpr const char* kRates =
    "CURRENCY=EUR\n"
    "client=Acme; rate=120.00; round=up 15\n"
    "client=Acme; project=Ledger; rate=99.99; round=nearest 6\n"
    "client=Caf\xC3\xA9 Noir; person=8; rate=0.07\n";

class BillingCommandTest : public ::testing::Test {
 public:
  void SetUp() override {
    dir_ = make_scratch_dir("billingcmd");
    ASSERT_FALSE(dir_.empty());
    reset_scratch_state(term_, dir_);
    reset_commands();
    // Codes follow from the order here, as each new entry gets the list's count plus one: Acme is
    // 1, Caf\x82 Noir 2, Globex 3. The lists hold é as the single byte 82 hex, whereas the rates
    // file spells it in UTF-8, so a rule for this client matches only if the names are converted.
    for (const char* c : {"Acme", "Caf\x82 Noir", "Globex"})
      append_list_entry(kClientList, list_code(list_count(kClientList) + 1) + c);
    for (const char* p : {"Website", "Ledger"})
      append_list_entry(kProjectList, list_code(list_count(kProjectList) + 1) + p);
    append_list_entry(kTaskList, list_code(1) + "Design");
    append_list_entry(kEmployeeList, list_code(7) + "Zo\x89");
    append_list_entry(kEmployeeList, list_code(8) + "Bob");
    g_tcdb.hooks.ask_yes_no = [] { return 'Y'; };
    ASSERT_TRUE(tc_open_database());
  }
  void TearDown() override { release_scratch_state(dir_); }

  // Ends the set-up: the cards added so far are the folder's.
  void finish_folder() {
    ASSERT_EQ(tc_commit_save(), DbStatus::Ok);
    ASSERT_EQ(tc_close_database(), DbStatus::Ok);
    ASSERT_EQ(save_tables(), 1);
    // The explicit length keeps the second byte, since a plain C string would end at the NUL.
    write("LASTEMP.$$$", std::string("\x07\x00", 2));
    write("HOURDESK.INI", "DATA=" + dir_ + "/\r\nSYSTEM=" + dir_ + "/\r\n");
    // The database was opened by the fixture itself; clearing that state leaves the commands
    // nothing but the saved files to work from.
    reset_engine();
    reset_tc_database();
  }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  void write(const std::string& name, const std::string& data) {
    std::FILE* f = std::fopen(path(name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
  }
  // Runs one command as a fresh program start would. args[0] must be the command's name, because
  // --config goes in right behind it. The resets make every run read settings, lists and cards
  // from disk again, and a new CommandIo keeps one run's text out of the next run's checks.
  int run(std::vector<std::string> args) {
    args.insert(args.begin() + 1, {"--config", path("HOURDESK.INI")});
    io_ = CommandIo{};
    reset_engine();
    reset_tc_database();
    reset_tables();
    reset_settings();
    reset_paths();
    return run_command(args, io_);
  }

  // The csv rows of the output, split at commas (the fixture's names hold none).
  std::vector<std::vector<std::string>> rows() const {
    std::vector<std::vector<std::string>> out;
    std::istringstream in(io_.out);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::vector<std::string> fields;
      std::size_t start = 0;
      for (;;) {
        const std::size_t comma = line.find(',', start);
        fields.push_back(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
      out.push_back(fields);
    }
    return out;
  }
  // "1234.56" as cents.
  static std::int64_t cents(const std::string& text) {
    const std::size_t dot = text.find('.');
    EXPECT_EQ(dot, text.size() - 3) << text;
    return std::stoll(text.substr(0, dot)) * 100 + std::stoll(text.substr(dot + 1));
  }

  std::string dir_;
  MemoryTerminal term_;
  CommandIo io_;
};

TEST_F(BillingCommandTest, RatesListsTheRulesAndCheckNamesEveryBadLine) {
  finish_folder();
  EXPECT_EQ(run({"rates"}), 0);
  EXPECT_NE(io_.out.find("no rates file"), std::string::npos) << io_.out;  // absent: no billing, no error

  write("HOURDESK.RAT", kRates);
  EXPECT_EQ(run({"rates"}), 0) << io_.err;
  EXPECT_NE(io_.out.find("rate (EUR)"), std::string::npos) << io_.out;
  EXPECT_NE(io_.out.find("    3  1 Acme" + std::string(17, ' ') + "2 Ledger"), std::string::npos) << io_.out;
  EXPECT_NE(io_.out.find("8 Bob"), std::string::npos) << io_.out;
  EXPECT_NE(io_.out.find("Caf\xC3\xA9 Noir"), std::string::npos) << io_.out;  // UTF-8 out
  EXPECT_NE(io_.out.find("99.99  nearest 6"), std::string::npos) << io_.out;
  EXPECT_EQ(run({"rates", "--check"}), 0);
  EXPECT_EQ(io_.out, path("HOURDESK.RAT") + ": 3 rules, no errors\n");

  write("HOURDESK.RAT",
        "CURRENCY=EUR\n"
        "client=Acme Crop; rate=10\n"
        "client=Acme; rate=10\n"
        "client=acme; rate=11\n"
        "client=Globex; rate=12,50\n"
        "client=Globex; rate=12.50; round=up 15\n");
  const std::string file = path("HOURDESK.RAT");
  const std::string expected = file + ":2: unknown client 'Acme Crop'\n" + file +
                               ":4: duplicate rule: the same client, project, task and person as line 3\n" + file +
                               ":5: bad rate '12,50' (a number of at most 999999.99 with up to 2 decimals)\n";
  // With --check the errors are the result and go to the output; the plain listing sends the same
  // text to the error stream.
  EXPECT_EQ(run({"rates", "--check"}), 1);
  EXPECT_EQ(io_.out, expected);
  EXPECT_EQ(run({"rates"}), 1);
  EXPECT_EQ(io_.err, expected);  // the good rules are still listed
  EXPECT_NE(io_.out.find("12.50  up 15"), std::string::npos) << io_.out;
}

TEST_F(BillingCommandTest, ReportTotalsEqualTheirCardsToTheCent) {
  // 10,000 cards at rates whose amounts fall between cents.
  for (int i = 0; i < 10000; ++i) {
    const std::string date = "202611" + std::string(i % 30 < 9 ? "0" : "") + std::to_string(i % 30 + 1);
    ASSERT_NE(add_card(i % 4 ? 7 : 8, date, 1 + i % 3, 1 + i % 2, 1, 1 + (i * 53) % 479), 0);
  }
  finish_folder();
  write("HOURDESK.RAT",
        "CURRENCY=EUR\n"
        "client=1; rate=123.47; round=nearest 6\n"
        "client=2; rate=87.13\n"
        "client=3; rate=0.07; round=up 15\n"
        "client=3; person=8; rate=1.99; round=down 30\n");
  ASSERT_EQ(run({"report", "--billing", "--notes", "--by", "client,employee", "--format", "csv"}), 0) << io_.err;
  EXPECT_EQ(io_.err, "");  // every card has a rule
  const auto table = rows();
  ASSERT_GE(table.size(), 2u);
  const std::vector<std::string>& head = table[0];
  ASSERT_EQ(head.back(), "amount");
  ASSERT_EQ(head[head.size() - 3], "billed_minutes");
  const std::size_t amount = head.size() - 1;
  std::int64_t card_sum = 0;
  std::int64_t group_sum = 0;
  // No sum of amounts can reach -1, so a missing total row fails the comparisons below.
  std::int64_t total = -1;
  int cards = 0;
  for (std::size_t r = 1; r < table.size(); ++r) {
    const std::vector<std::string>& row = table[r];
    ASSERT_EQ(row.size(), head.size()) << r;
    if (row[0] == "total") total = cents(row[amount]);
    // Only the outer level is added; the employee groups lie inside the client groups and would
    // count the same cards twice.
    if (row[0] == "group" && row[1] == "client") group_sum += cents(row[amount]);
    if (row[0] == "card") {
      card_sum += cents(row[amount]);
      ++cards;
    }
  }
  EXPECT_EQ(cards, 10000);
  EXPECT_EQ(card_sum, total);
  EXPECT_EQ(group_sum, total);

  // The text form prints the same grand total in its amount column.
  ASSERT_EQ(run({"report", "--billing", "--by", "client,employee"}), 0) << io_.err;
  const std::size_t grand = io_.out.find("GRAND TOTAL ===>");
  ASSERT_NE(grand, std::string::npos);
  const std::string line = io_.out.substr(grand, io_.out.find('\r', grand) - grand);
  const std::string amount_text = cents_text(total) + " EUR";
  EXPECT_EQ(line.substr(line.size() - amount_text.size()), amount_text) << line;
  EXPECT_EQ(line.size() + 1, 79u) << line;  // the amount ends at the page's right edge
}

TEST_F(BillingCommandTest, CardsWithoutARuleAreBilledAtZeroAndNamed) {
  add_card(7, "20261201", 1, 2, 1, 50);   // record 1: Acme, Ledger: nearest 6 -> 48 at 99.99
  add_card(7, "20261202", 3, 1, 1, 30);   // record 2: Globex: no rule
  add_card(8, "20261203", 2, 1, 1, 125);  // record 3: Café Noir, Bob: 125 at 0.07
  // The only rule for this client is limited to person 8, so the same client is billed for Bob but
  // not for employee 7.
  add_card(7, "20261204", 2, 1, 1, 10);   // record 4: Café Noir, Zoë: no rule
  finish_folder();
  write("HOURDESK.RAT", kRates);
  ASSERT_EQ(run({"cards", "--all", "--billing"}), 0) << io_.err;
  const auto table = rows();
  ASSERT_EQ(table.size(), 5u);
  const std::vector<std::string> tail = {"billed_minutes", "rate", "amount"};
  EXPECT_EQ(std::vector<std::string>(table[0].end() - 3, table[0].end()), tail);
  // Row 0 is the header, so row r is record r here.
  auto billed = [&](std::size_t r) { return std::vector<std::string>(table[r].end() - 3, table[r].end()); };
  EXPECT_EQ(billed(1), (std::vector<std::string>{"48", "99.99", "79.99"}));
  EXPECT_EQ(billed(2), (std::vector<std::string>{"0", "", "0.00"}));
  EXPECT_EQ(billed(3), (std::vector<std::string>{"125", "0.07", "0.15"}));  // 0.1458 cents up
  EXPECT_EQ(billed(4), (std::vector<std::string>{"0", "", "0.00"}));
  EXPECT_EQ(io_.err, "hourdesk cards: warning: 2 cards have no rate and are billed at 0: records 2, 4\n");

  ASSERT_EQ(run({"report", "--billing", "--by", "client", "--format", "json"}), 0) << io_.err;
  EXPECT_NE(io_.out.find("\"currency\": \"EUR\""), std::string::npos) << io_.out;
  EXPECT_NE(
      io_.out.find("\"client\": \"Globex\", \"minutes\": 30, \"hours\": 0.50, \"count\": 1, \"billed_minutes\": 0, "
                   "\"rate\": null, \"amount\": 0.00"),
      std::string::npos)
      << io_.out;
  EXPECT_EQ(io_.err, "hourdesk report: warning: 2 cards have no rate and are billed at 0: records 2, 4\n");

  // An erased card listed with --erased is not billed, as no report counts it.
  std::string table_bytes = read_file_bytes(path("HOURDESK.DAT"));
  // A dBASE record begins with its deletion flag, a space for a live record and '*' for an erased
  // one. Changing the byte on disk is enough, as the next run reads the file afresh.
  table_bytes[290] = '*';  // record 1's deletion flag
  write("HOURDESK.DAT", table_bytes);
  ASSERT_EQ(run({"cards", "--all", "--erased", "--billing"}), 0) << io_.err;
  const auto erased = rows();
  ASSERT_EQ(erased.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(erased[1].end() - 3, erased[1].end()),
            (std::vector<std::string>{"0", "", "0.00"}));
  // Record 1 now shows the same empty rate as 2 and 4, yet it must not join the warning: it is
  // unbilled because it is erased, not for want of a rule.
  EXPECT_EQ(io_.err, "hourdesk cards: warning: 2 cards have no rate and are billed at 0: records 2, 4\n");
}

// `rates` accepts a missing file and lists the good rules of a faulty one, but billing stops in
// both cases. The empty output shows that no partial report comes out before the refusal.
TEST_F(BillingCommandTest, BillingRefusesAMissingOrBadRatesFile) {
  add_card(7, "20261201", 1, 1, 1, 50);
  finish_folder();
  for (const char* command : {"report", "cards"}) {
    EXPECT_EQ(run({command, "--billing"}), 1) << command;
    EXPECT_NE(io_.err.find("--billing needs the rates file"), std::string::npos) << io_.err;
    EXPECT_EQ(io_.out, "") << command;
  }
  write("HOURDESK.RAT", "client=Acme; rate=1\nclient=Nobody; rate=2\n");
  for (const char* command : {"report", "cards"}) {
    EXPECT_EQ(run({command, "--billing"}), 1) << command;
    EXPECT_NE(io_.err.find(path("HOURDESK.RAT") + ":2: unknown client 'Nobody'"), std::string::npos) << io_.err;
    EXPECT_EQ(io_.out, "") << command;
  }
  // The faulty file is still in place here, so success shows that it plays no part in a plain
  // report.
  EXPECT_EQ(run({"report"}), 0);  // without --billing the file is not read
}

// The output path names the very file that billing reads. The bytes are compared after each
// format, since an exit code of 1 alone would not show that the file was left untouched.
TEST_F(BillingCommandTest, NoReportIsWrittenOverTheRatesFile) {
  add_card(7, "20261201", 1, 1, 1, 50);
  finish_folder();
  write("HOURDESK.RAT", kRates);
  for (const char* format : {"text", "html"}) {
    EXPECT_EQ(run({"report", "--billing", "--format", format, "-o", path("HOURDESK.RAT")}), 1) << format;
    EXPECT_EQ(read_file_bytes(path("HOURDESK.RAT")), kRates) << format;
  }
}

}  // namespace
