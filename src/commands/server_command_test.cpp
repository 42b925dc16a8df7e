// `hourdesk push` and `hourdesk pull` against a real PostgreSQL server that
// each test starts in a folder of its own and stops at the end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>

#include "commands/command_support.h"
#include "db/db_testing.h"
#include "platform/data_lock.h"
#include "server/pg_testing.h"
#include "server/schema.h"
#include "server/server.h"
#include "timecards/scratch_state_testing.h"
#include "timecards/timer.h"

namespace {

// Writes small installations to disk, runs push, pull and other commands on them inside the test
// process, and compares what reaches the server and the pulled folders with the source. The
// fixture gives a test its own database and scratch folder; make_home builds a home from a
// HomeSpec, and run executes one command from freshly reset globals. Server contents are compared
// through dump and folder contents through snapshot, taken before and after an action. A home has
// to be pushed before a pull can find its cards, and io_ has to be read before the next run
// replaces it.
struct CardSpec {
  const char* date;
  int person, client, project, task, minutes;
  const char* note;
  // An erased card is added first and then marked, so it keeps its record number and the cards
  // after it keep theirs.
  bool erased;
};

// One installation's folder: its lists, people and cards.
struct HomeSpec {
  // A text's code is its position counted from 1: with {"Acme", "Globex"} a card whose client is 2
  // belongs to Globex.
  std::vector<std::string> clients, projects, tasks;
  // People carry their own IDs, which may have gaps and may mean someone else in another home.
  std::vector<std::pair<int, std::string>> people;
  std::vector<CardSpec> cards;
};

// The form feed parts the note's two lines, and \x82 is é in CP437. The literal is split after
// \x0C because a hex escape would otherwise swallow the letters "caf" as further digits.
const HomeSpec kHomeA = {{"Acme", "Globex"},
                         {"Website", "Audit"},
                         {"Design", "Coding"},
                         {{7, "Ann Smith"}, {8, "Bob Jones"}},
                         {{"20261201", 7, 1, 1, 1, 90,
                           "Met the client\x0C"
                           "caf\x82 au lait",
                           false},
                          {"20261202", 8, 2, 2, 2, 30, "", false},
                          {"20261203", 7, 2, 1, 2, 45, "", true},
                          {"20261204", 7, 1, 2, 1, 15, "", false}}};

// Shares Globex and Ann Smith with A; its person 8 is another person.
const HomeSpec kHomeB = {{"Zeta", "Globex", "Acme Ltd"},
                         {"Audit"},
                         {"Coding", "Meeting"},
                         {{7, "Ann Smith"}, {8, "Carl Berg"}},
                         {{"20261205", 7, 2, 1, 1, 60, "", false},
                          {"20261206", 8, 1, 1, 2, 120, "B's note", false},
                          {"20261207", 8, 3, 1, 1, 10, "", false}}};

class ServerCommandTest : public PgSuiteTest {
 protected:
  void SetUp() override {
    // Nothing has been made yet at this point. GoogleTest still calls TearDown after a skip, which
    // then finds scratch_ and homes_ empty.
    if (!start_or_skip()) return;
    std::string error;
    // Static, so the number runs on from test to test in one process and no two tests share a
    // database name: office1, office2 and so on.
    static int databases = 0;
    db_ = "office" + std::to_string(++databases);
    ASSERT_TRUE(server_->sql("postgres", "CREATE DATABASE " + db_, &error)) << error;
    scratch_ = make_scratch_dir("server");
    ASSERT_FALSE(scratch_.empty());
    // Names the server alone, without DATA or SYSTEM, because a pull gets its target folder as an
    // argument.
    office_ini_ = scratch_ + "/office.ini";
    write_text(office_ini_, "SERVER=" + server_->conninfo(db_) + "\r\n");
  }
  void TearDown() override {
    // Hooks set by a test can hold references to its local variables, which are gone by now, so
    // they are dropped before the rest of the cleanup.
    reset_server();
    release_scratch_state(scratch_);
    for (const std::string& dir : homes_) std::filesystem::remove_all(dir);
  }

  static void write_text(const std::string& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }

  // Writes (or rewrites) an installation's folder; its configuration
  // names the test's server and the installation.
  std::string make_home(const std::string& name, const HomeSpec& spec, std::string dir = "") {
    // Without a dir a new home is made and noted for removal; with one, that home is rewritten in
    // place and is already on the list.
    if (dir.empty()) {
      dir = make_scratch_dir("home");
      homes_.push_back(dir);
    }
    // HOURDESK.UID is not among the files removed, so a rewritten home stays the same installation
    // to the server and its next push replaces the earlier one.
    for (const char* file :
         {"HOURDESK.DAT", "HOURDESK.NTS", "HD_DATE.NDX", "HD_CUST.NDX", "HD_PROJ.NDX", "HD_TASK.NDX"})
      std::filesystem::remove(dir + "/" + file);
    reset_scratch_state(term_, dir);
    const std::vector<std::string>* lists[3] = {&spec.clients, &spec.projects, &spec.tasks};
    // The code comes from the current length of the list, so this relies on the reset above having
    // emptied the lists: the first text gets 1, the second 2.
    for (int l = 0; l < 3; ++l)
      for (const std::string& text : *lists[l]) append_list_entry(l, list_code(list_count(l) + 1) + text);
    for (const auto& [id, person] : spec.people) append_list_entry(kEmployeeList, list_code(id) + person);
    // The table was just removed, so a question that opening it raises has to be answered without
    // a keyboard.
    g_tcdb.hooks.ask_yes_no = [] { return 'Y'; };
    EXPECT_TRUE(tc_open_database());
    for (const CardSpec& c : spec.cards) {
      const std::int32_t r = add_card(c.person, c.date, c.client, c.project, c.task, c.minutes, "", c.note);
      EXPECT_NE(r, 0);
      if (c.erased) {
        EXPECT_EQ(dbf_erase(g_tcdb.tc_table, r), DbStatus::Ok);
      }
    }
    EXPECT_EQ(tc_commit_save(), DbStatus::Ok);
    // The commands under test open the folder themselves, so the cards are committed and the
    // database closed before any of them runs.
    EXPECT_EQ(tc_close_database(), DbStatus::Ok);
    EXPECT_EQ(save_tables(), 1);
    write_text(dir + "/HOURDESK.INI", "DATA=" + dir + "/\r\nSYSTEM=" + dir + "/\r\nSERVER=" + server_->conninfo(db_) +
                                          "\r\nINSTALLATION=" + name + "\r\n");
    set_terminal(nullptr);
    return dir;
  }

  // Runs a command as the program would, with the given configuration.
  int run(std::vector<std::string> args, const std::string& config) {
    args.insert(args.begin() + 1, {"--config", config});
    io_ = CommandIo{};
    // The program keeps its state in globals; resetting them makes a run start like a new process.
    // g_server is left out on purpose of the tests: hooks and copy_chunk set before a push must
    // still act during it.
    reset_engine();
    reset_tc_database();
    reset_tables();
    reset_settings();
    reset_paths();
    reset_timer();
    reset_commands();
    return run_command(args, io_);
  }
  int push(const std::string& home) { return run({"push"}, home + "/HOURDESK.INI"); }
  // A pull runs with the office configuration, not with that of a home.
  int pull(const std::string& dir) { return run({"pull", dir}, office_ini_); }

  // Every row the server holds for hourdesk but the push times, in order.
  std::string dump() const {
    // Each query's rows end with a "--" line, so a row cannot pass for one of another table.
    // concat_ws skips NULL, which is why a card without a note ends right after its erased flag.
    std::string text, error;
    for (const char* sql :
         {"SELECT version::text FROM hourdesk_schema",
          "SELECT id || ' ' || name || ' ' || card_count || ' ' || client_category FROM hourdesk_installations "
          "ORDER BY id",
          "SELECT installation || ' ' || list || ' ' || code || ' ' || text FROM hourdesk_lists "
          "ORDER BY installation, list, code",
          "SELECT installation || ' ' || id || ' ' || name FROM hourdesk_people ORDER BY installation, id",
          "SELECT concat_ws(' ', installation, recno, work_date, person, client, project, task, minutes, exported, "
          "erased, note) FROM hourdesk_timecards ORDER BY installation, recno"}) {
      std::vector<PgRow> rows;
      // A failed query returns its error as the text, so a comparison with a good dump fails and
      // shows the reason.
      if (!server_->sql(db_, sql, &error, &rows)) return "(" + error + ")";
      for (const PgRow& row : rows) text += row[0].value_or("NULL") + "\n";
      text += "--\n";
    }
    return text;
  }

  // The names and bytes of a folder's files (but its configuration,
  // which the tests rewrite), as one text to compare.
  static std::string snapshot(const std::string& dir) {
    // Directory iteration has no fixed order; the map sorts by name so that equal folders give
    // equal texts.
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      if (entry.path().filename() != "HOURDESK.INI")
        files[entry.path().filename().string()] = read_file_bytes(entry.path().string());
    std::string text;
    // The hash stands in for the bytes to keep a failure message short. It need only agree within
    // one run of the tests, as snapshots are not stored.
    for (const auto& [name, bytes] : files) text += name + " " + std::to_string(std::hash<std::string>{}(bytes)) + "\n";
    return text;
  }

  // Minutes per client of `hourdesk report --by client --format csv` (the
  // fixture's texts hold no comma or quote).
  std::map<std::string, long> client_totals(const std::string& config) {
    std::map<std::string, long> totals;
    // This runs a command of its own, so whatever io_ held before the call is lost.
    EXPECT_EQ(run({"report", "--by", "client", "--format", "csv"}, config), 0) << io_.err;
    std::istringstream in(io_.out);
    auto fields = [](const std::string& line) {
      std::vector<std::string> out;
      std::istringstream row(line);
      // Splitting this way drops an empty field at the end of a line, so a row can have fewer
      // fields than the header; the loop below checks the size before indexing.
      for (std::string f; std::getline(row, f, ',');) out.push_back(f);
      return out;
    };
    std::string line;
    std::getline(in, line);
    const std::vector<std::string> header = fields(line);
    // A name the header lacks yields header.size(), an index past the last column, and the size
    // check then skips the rows instead of reading beyond them.
    const auto column = [&](const char* name) {
      return static_cast<std::size_t>(std::find(header.begin(), header.end(), name) - header.begin());
    };
    const std::size_t client = column("client"), minutes = column("minutes");
    while (std::getline(in, line)) {
      const std::vector<std::string> f = fields(line);
      // Adds up the rows marked "group" and passes over other kinds, so a line that sums several
      // clients would not be counted twice.
      if (f.size() > std::max(client, minutes) && f[0] == "group") totals[f[client]] += std::stol(f[minutes]);
    }
    return totals;
  }

  std::string db_, scratch_, office_ini_;
  std::vector<std::string> homes_;
  MemoryTerminal term_;
  CommandIo io_;
};

// Globex is in both homes and merges by its text, so the office has four clients: Acme 1, Acme Ltd
// 2, Globex 3, Zeta 4. Alpha's cards for client 2 must therefore arrive with client 3, and the 4 +
// 3 cards, the erased one included, make 7.
TEST_F(ServerCommandTest, TwoInstallationsPullIntoOneFolderThatReportsTheirSum) {
  const std::string a = make_home("alpha", kHomeA), b = make_home("beta", kHomeB);
  ASSERT_EQ(push(a), 0) << io_.err;
  EXPECT_EQ(io_.out.find("pushed 4 cards of alpha to '" + db_ + "' on " + server_->socket_dir()), 0u) << io_.out;
  ASSERT_EQ(push(b), 0) << io_.err;
  const std::string folder = scratch_ + "/office";
  ASSERT_EQ(pull(folder), 0) << io_.err;
  EXPECT_NE(io_.out.find("pulled 7 cards of 2 installations"), std::string::npos) << io_.out;
  // Person 8 is Bob at alpha and Carl at beta: Carl gets an ID nobody uses.
  EXPECT_EQ(io_.err,
            "hourdesk pull: person 8 is 'Bob Jones' on alpha but 'Carl Berg' on beta: 'Carl Berg' gets ID 1\n");

  // The lists merged by text and numbered alphabetically; the people by ID.
  ASSERT_EQ(run({"check"}, folder + "/HOURDESK.INI"), 0) << io_.out << io_.err;
  // Takes no folder: it loads the tables of the one that the check command just ran on.
  ASSERT_TRUE(load_tables_for_command(io_, "test"));
  // An entry holds its code padded to three characters, followed directly by the text.
  std::vector<std::string> clients, tasks, people;
  for (int i = 0; i < list_count(kClientList); ++i) clients.push_back(g_tables.lists[kClientList].entries[i]);
  for (int i = 0; i < list_count(kTaskList); ++i) tasks.push_back(g_tables.lists[kTaskList].entries[i]);
  for (int i = 0; i < list_count(kEmployeeList); ++i) people.push_back(g_tables.lists[kEmployeeList].entries[i]);
  EXPECT_EQ(clients, (std::vector<std::string>{"  1Acme", "  2Acme Ltd", "  3Globex", "  4Zeta"}));
  EXPECT_EQ(tasks, (std::vector<std::string>{"  1Coding", "  2Design", "  3Meeting"}));
  EXPECT_EQ(people, (std::vector<std::string>{"  1Carl Berg", "  7Ann Smith", "  8Bob Jones"}));

  // Each client's total over the office is the sum of the two reports.
  std::map<std::string, long> expected = client_totals(a + "/HOURDESK.INI");
  for (const auto& [client, minutes] : client_totals(b + "/HOURDESK.INI")) expected[client] += minutes;
  EXPECT_EQ(client_totals(folder + "/HOURDESK.INI"), expected);
  // Alpha's card of 2 December gives 30 and beta's of 5 December 60. Alpha's erased Globex card of
  // 45 minutes must stay out of both sides.
  EXPECT_EQ(expected["Globex"], 30 + 60);

  // An independent dBASE reader reads the folder's table and notes.
  if (const char* src = std::getenv("HD_SOURCE_DIR")) {
    // Standard error is joined to the output so that a Python failure shows up in the test's
    // message.
    const std::string command = "/usr/bin/python3 " + std::string(src) + "/tests/dbase/dbfread_dump.py --timecards " +
                                folder + "/HOURDESK.DAT " + folder + "/HOURDESK.NTS 2>&1";
    std::string text;
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[4096];
    while (std::fgets(buf, sizeof buf, p)) text += buf;
    const int status = pclose(p);
    // Exit status 3 fails the test on CI alone; elsewhere these checks are passed over. Any other
    // status has to be 0.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
      if (running_on_ci()) ADD_FAILURE() << text;
    } else {
      EXPECT_EQ(status, 0) << text;
      // One line more than the seven cards, the erased one among them.
      EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + 7) << text;
      // Codes as renumbered by the merge: Acme stays 1, Website goes from 1 to 2 behind Audit, and
      // Design from 1 to 2 behind Coding.
      EXPECT_NE(text.find("\n 20261201|7|1|2|2|90|0|Met the client"), std::string::npos) << text;
      // dBASE marks an erased record with '*' where a live one has a blank, so the pull has to
      // carry the flag over and not drop the card.
      EXPECT_NE(text.find("\n*20261203|7|3|2|1|45|0|"), std::string::npos) << text;
    }
  }

  // Every card, its person, codes, flags and note, in the listing of cards.
  ASSERT_EQ(run({"cards", "--all", "--erased"}, folder + "/HOURDESK.INI"), 0) << io_.err;
  EXPECT_NE(io_.out.find("2026-12-01,7,Ann Smith,1,Acme,2,Website,2,Design,90,1.50,0,0,\"Met the client\ncafé au "
                         "lait\"\r\n"),
            std::string::npos)
      << io_.out;
  // 45 minutes are 0.75 hours, and the 1 before the empty note is the erased flag.
  EXPECT_NE(io_.out.find("2026-12-03,7,Ann Smith,3,Globex,2,Website,1,Coding,45,0.75,0,1,\r\n"), std::string::npos);
  // This card changed most: person 8 became 1, client 1 became 4 and task 2 became 3, while the
  // names still have to be beta's.
  EXPECT_NE(io_.out.find("2026-12-06,1,Carl Berg,4,Zeta,1,Audit,3,Meeting,120,2.00,0,0,B's note\r\n"),
            std::string::npos);
}

TEST_F(ServerCommandTest, ThePushMirrorsTheFolderAndTwoPushesChangeNothing) {
  const std::string a = make_home("alpha", kHomeA);
  ASSERT_EQ(push(a), 0) << io_.err;
  const std::string first = dump();
  EXPECT_NE(first.find(" 7 Ann Smith\n"), std::string::npos) << first;
  EXPECT_NE(first.find(" 1 2026-12-01 7 1 1 1 90 f f Met the client\ncafé au lait\n"), std::string::npos) << first;
  EXPECT_NE(first.find(" 3 2026-12-03 7 2 1 2 45 f t\n"), std::string::npos) << first;
  const std::string uid = read_file_bytes(a + "/HOURDESK.UID");
  // The first 36 bytes are the id that the server's rows carry, as the substr below uses them; one
  // more byte follows.
  ASSERT_EQ(uid.size(), 37u);
  // Taken after the first push, so HOURDESK.UID is part of what the second push must leave alone.
  const std::string files = snapshot(a);
  ASSERT_EQ(push(a), 0) << io_.err;
  EXPECT_EQ(dump(), first);
  EXPECT_EQ(snapshot(a), files);
  EXPECT_EQ(read_file_bytes(a + "/HOURDESK.UID"), uid);

  // Packed and renumbered at home: one card less, other codes.
  HomeSpec changed = kHomeA;
  // Swaps the codes: Globex is now 1 and Acme 2, and the cards below follow. Rows 3 and 4 of the
  // first push have no successor and must vanish from the server.
  changed.clients = {"Globex", "Acme"};
  changed.cards = {{"20261201", 7, 2, 1, 1, 90, "", false}, {"20261202", 8, 1, 2, 2, 30, "", false}};
  make_home("alpha", changed, a);
  ASSERT_EQ(push(a), 0) << io_.err;
  const std::string id = uid.substr(0, 36);
  // Compares the whole dump, so a row left over from the first push would fail it. Lists 0, 1 and
  // 2 are clients, projects and tasks.
  EXPECT_EQ(dump(), std::to_string(kSchemaVersion) + "\n--\n" + id + " alpha 2 Clients\n--\n" + id + " 0 1 Globex\n" +
                        id + " 0 2 Acme\n" + id + " 1 1 Website\n" + id + " 1 2 Audit\n" + id + " 2 1 Design\n" + id +
                        " 2 2 Coding\n--\n" + id + " 7 Ann Smith\n" + id + " 8 Bob Jones\n--\n" + id +
                        " 1 2026-12-01 7 2 1 1 90 f f\n" + id + " 2 2026-12-02 8 1 2 2 30 f f\n--\n");
}

// The push reads the folder under the readers' lock and lets it go before
// it connects: the program's saves never wait for the server.
TEST_F(ServerCommandTest, APushKeepsNoSaveWaitingForTheServer) {
  const std::string a = make_home("alpha", kHomeA);
  // Starts out false, so the test also fails if the push never reaches the copy.
  bool free = false;
  g_server.hooks.at_step = [&](PushStep at, int) {
    if (at != PushStep::DuringCopy) return;
    // flock locks belong to the open file, not to the process, so this separate open would
    // conflict with a lock the push still held. LOCK_NB makes that a failed attempt instead of a
    // wait that could not end.
    const int fd = open((a + "/" + kReadLockName).c_str(), O_RDWR | O_CLOEXEC);
    free = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0) close(fd);
  };
  ASSERT_EQ(push(a), 0) << io_.err;
  EXPECT_TRUE(free);
}

// A push stopped at any moment leaves the server with the previous push.
TEST_F(ServerCommandTest, AKilledPushLeavesThePreviousPushWhole) {
  const std::string a = make_home("alpha", kHomeA);
  ASSERT_EQ(push(a), 0) << io_.err;
  const std::string before = dump();
  HomeSpec more = kHomeA;
  // The 400 extra cards make the copy long enough for several pieces of 1024 bytes, so a kill
  // during the copy hits a transfer that is partly done.
  for (int k = 0; k < 400; ++k) more.cards.push_back({"20261210", 8, 1, 1, 1, k, "a note", false});
  make_home("alpha", more, a);
  for (PushStep step : {PushStep::Connected, PushStep::BeforeCopy, PushStep::DuringCopy, PushStep::BeforeCommit}) {
    SCOPED_TRACE(static_cast<int>(step));
    // The push runs in a child because SIGKILL ends the whole process at once, without destructors
    // or a rollback. The hook and copy_chunk are set after the fork and so do not touch the
    // parent.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      g_server.copy_chunk = 1024;
      g_server.hooks.at_step = [step](PushStep at, int) {
        if (at == step) raise(SIGKILL);
      };
      push(a);
      // Reached when the step never came; the parent then sees a normal exit and fails at
      // WIFSIGNALED. _exit keeps the child from running the parent's exit handlers.
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(dump(), before);
  }
  // A whole push must still go through after the killed ones, and its different dump shows that
  // the cards really had changed.
  ASSERT_EQ(push(a), 0) << io_.err;
  EXPECT_NE(dump(), before);
}

// Each failure: one line naming the server and the reason, status 1, the
// server as before and the folder untouched.
TEST_F(ServerCommandTest, FailuresSayWhyAndChangeNothing) {
  std::string error;
  ASSERT_TRUE(server_->sql(db_, "CREATE ROLE secured LOGIN PASSWORD 'right'", &error)) << error;
  const std::string a = make_home("alpha", kHomeA);
  ASSERT_EQ(push(a), 0) << io_.err;
  HomeSpec more = kHomeA;
  for (int k = 0; k < 400; ++k) more.cards.push_back({"20261210", 8, 1, 1, 1, k, "", false});
  make_home("alpha", more, a);
  const std::string before = dump();
  const auto files = snapshot(a);
  const std::string name = "'" + db_ + "' on " + server_->socket_dir() + ":5432: ";
  struct Case {
    const char* what;
    std::string server;    // the SERVER setting
    const char* password;  // PGPASSWORD, or null
    // May be empty; it is tested before the call.
    std::function<void()> prepare;
    std::string message;  // the start of the line after the server's name
  };
  const std::string pg = server_->socket_dir();
  const Case cases[] = {
      {"no server", "host=" + pg + "/none dbname=" + db_, nullptr, nullptr,
       "hourdesk push: server '" + db_ + "' on " + pg + "/none:5432: No such file or directory (Is the server"},
      {"wrong password", "host=" + pg + " dbname=" + db_ + " user=secured", "wrong", nullptr,
       "hourdesk push: server " + name + "password authentication failed for user \"secured\""},
      {"newer schema", server_->conninfo(db_), nullptr,
       [&] { ASSERT_TRUE(server_->sql(db_, "UPDATE hourdesk_schema SET version = 9", &error)) << error; },
       "hourdesk push: server " + name + "the server's schema is version 9; this hourdesk knows up to version " +
           std::to_string(kSchemaVersion) + ": upgrade hourdesk"},
      {"dropped connection", server_->conninfo(db_), nullptr,
       [&] {
         // Puts back the version that the case before raised, or this push would be refused before
         // it copied anything. The cases depend on their order here.
         ASSERT_TRUE(
             server_->sql(db_, "UPDATE hourdesk_schema SET version = " + std::to_string(kSchemaVersion), &error))
             << error;
         g_server.copy_chunk = 1024;
         // The hook gets the backend's process ID, and a second connection ends that backend in
         // the middle of the copy.
         g_server.hooks.at_step = [this](PushStep at, int pid) {
           if (at == PushStep::DuringCopy)
             server_->sql(db_, "SELECT pg_terminate_backend(" + std::to_string(pid) + ")");
         };
       },
       "hourdesk push: server " + name},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_text(a + "/HOURDESK.INI", "DATA=" + a + "/\r\nSYSTEM=" + a + "/\r\nSERVER=" + c.server + "\r\n");
    if (c.prepare) c.prepare();
    if (c.password) setenv("PGPASSWORD", c.password, 1);
    // Taken after prepare, which may itself change the schema version that the dump shows.
    const std::string saved = dump();
    EXPECT_EQ(push(a), 1);
    unsetenv("PGPASSWORD");
    // Drops the hook and the small copy_chunk, so a later push is not cut off as well.
    reset_server();
    // Checks just the start of the line, as the wording after it may come from libpq or the
    // server.
    EXPECT_EQ(io_.err.rfind(c.message, 0), 0u) << io_.err;
    EXPECT_EQ(std::count(io_.err.begin(), io_.err.end(), '\n'), 1) << io_.err;
    EXPECT_EQ(io_.out, "");
    EXPECT_EQ(dump(), saved);
    EXPECT_EQ(snapshot(a), files);
  }
  // Equal again to the dump from before the cases, because the last prepare restored the schema
  // version.
  EXPECT_EQ(dump(), before);
  // A password in the SERVER setting would sit in the clear in the file.
  write_text(a + "/HOURDESK.INI",
             "DATA=" + a + "/\r\nSYSTEM=" + a + "/\r\nSERVER=" + server_->conninfo(db_) + " password=right\r\n");
  EXPECT_EQ(push(a), 1);
  EXPECT_EQ(io_.err,
            "hourdesk push: the SERVER setting holds a password; keep it in ~/.pgpass (or PGPASSFILE) instead\n");
  // The password file applies, as for any libpq program.
  ASSERT_TRUE(server_->sql("postgres", "CREATE DATABASE " + db_ + "x OWNER secured", &error)) << error;
  const std::string pgpass = scratch_ + "/pgpass";
  write_text(pgpass, pg + ":5432:*:secured:right\n");
  // libpq ignores a password file that group or others can read.
  chmod(pgpass.c_str(), 0600);
  setenv("PGPASSFILE", pgpass.c_str(), 1);
  // The host goes into the query part of the URI because a socket folder holds slashes, which the
  // host's usual place cannot take unescaped.
  write_text(a + "/HOURDESK.INI", "DATA=" + a + "/\r\nSYSTEM=" + a + "/\r\nSERVER=postgresql://secured@" + "/" + db_ +
                                      "x?host=" + pg + "\r\nINSTALLATION=alpha\r\n");
  EXPECT_EQ(push(a), 0) << io_.err;
  unsetenv("PGPASSFILE");
}

TEST_F(ServerCommandTest, APulledFolderRefusesEveryWrite) {
  ASSERT_EQ(push(make_home("alpha", kHomeA)), 0) << io_.err;
  const std::string folder = scratch_ + "/office";
  ASSERT_EQ(pull(folder), 0) << io_.err;
  const auto files = snapshot(folder);
  const std::string ini = folder + "/HOURDESK.INI";
  // The part the messages share; a case puts the command's name before it and its own ending after
  // it.
  const std::string refused = ": this folder is a read-only copy of the office's cards (hourdesk pull)";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"timer", "stop"}, "hourdesk timer" + refused + "\n"},
      {{"check", "--repair"}, "hourdesk check" + refused + "\n"},
      {{"push"}, "hourdesk push" + refused + "; push from the installation that keeps the cards\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.args, ini), 1);
    EXPECT_EQ(io_.err, c.message);
  }
  // One comparison after all the cases covers every refused command, as a change made by any of
  // them would remain.
  EXPECT_EQ(snapshot(folder), files);
}

TEST_F(ServerCommandTest, APullReplacesOnlyAFolderAPullMade) {
  const std::string a = make_home("alpha", kHomeA);
  ASSERT_EQ(push(a), 0) << io_.err;
  const std::string folder = scratch_ + "/office";
  ASSERT_EQ(pull(folder), 0) << io_.err;
  ASSERT_EQ(push(make_home("beta", kHomeB)), 0) << io_.err;
  ASSERT_EQ(pull(folder), 0) << io_.err;
  EXPECT_NE(io_.out.find("pulled 7 cards of 2 installations"), std::string::npos);
  ASSERT_EQ(run({"check"}, folder + "/HOURDESK.INI"), 0) << io_.out;
  // Only the new folder is left beside it.
  int entries = 0;
  // Adds 1 for a directory and 0 for a file, so office.ini does not count and a work folder left
  // behind would.
  for (const auto& entry : std::filesystem::directory_iterator(scratch_)) entries += entry.is_directory();
  EXPECT_EQ(entries, 1);
  // A pull that fails leaves the folder as it was, and nothing beside it.
  const std::string pulled = snapshot(folder);
  std::string error;
  ASSERT_TRUE(server_->sql(db_, "UPDATE hourdesk_schema SET version = 99", &error)) << error;
  EXPECT_EQ(pull(folder), 1);
  EXPECT_NE(io_.err.find("the server's schema is version 99"), std::string::npos) << io_.err;
  // From here on the office configuration names a socket folder that does not exist, so the pull
  // fails on connecting, before any schema is read.
  write_text(office_ini_, "SERVER=host=" + server_->socket_dir() + "/none dbname=" + db_ + "\r\n");
  EXPECT_EQ(pull(folder), 1);
  EXPECT_NE(io_.err.find("No such file or directory"), std::string::npos) << io_.err;
  EXPECT_EQ(snapshot(folder), pulled);
  entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(scratch_)) entries += entry.is_directory();
  EXPECT_EQ(entries, 1);
  // A folder of anyone's own files is never replaced.
  const auto home = snapshot(a);
  // The configuration still names the missing server, yet the message is about the folder: the
  // target is checked before connecting.
  EXPECT_EQ(pull(a), 1);
  EXPECT_EQ(io_.err,
            "hourdesk pull: " + a + " holds files that an earlier pull did not make; name a new or empty folder\n");
  EXPECT_EQ(snapshot(a), home);
  // Nothing pushed yet: nothing to pull.
  write_text(office_ini_, "SERVER=" + server_->conninfo("postgres") + "\r\n");
  EXPECT_EQ(pull(scratch_ + "/empty"), 1);
  EXPECT_EQ(io_.err, "hourdesk pull: server 'postgres' on " + server_->socket_dir() +
                         ":5432: the server holds no hourdesk schema yet; push first\n");
  // A pull that fails must not leave an empty target folder behind.
  EXPECT_FALSE(std::filesystem::exists(scratch_ + "/empty"));
}

}  // namespace
