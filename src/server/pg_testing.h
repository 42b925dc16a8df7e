// Test support: a real PostgreSQL server of the test's own. initdb into a
// fresh folder under /tmp, started by pg_ctl on a Unix socket in that
// folder (no TCP listener at all), stopped by its pid at the end. When the
// test runs as root the server runs as the postgres user (or nobody),
// since it refuses root. A guardian process stops the server and removes
// the folder when the test process ends in any way, a crash included.
// Header-only; no test framework inside (the benchmarks use it too).
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <memory>

#include "db/db_testing.h"
#include "platform/temp_dir_testing.h"
#include "server/pg.h"

// The folder of initdb, pg_ctl and postgres: HD_PG_BIN, else the newest
// /usr/lib/postgresql/N/bin that has them; "" when none is installed.
inline std::string find_pg_binaries() {
  if (const char* env = std::getenv("HD_PG_BIN"); env && *env) return env;
  std::string best;
  int best_version = -1;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
    const std::string bin = entry.path().string() + "/bin";
    if (::access((bin + "/initdb").c_str(), X_OK) != 0 || ::access((bin + "/pg_ctl").c_str(), X_OK) != 0) continue;
    const int version = std::atoi(entry.path().filename().c_str());
    if (version > best_version) {
      best_version = version;
      best = bin;
    }
  }
  return best;
}

class PgTestServer {
 public:
  PgTestServer() = default;
  PgTestServer(const PgTestServer&) = delete;
  PgTestServer& operator=(const PgTestServer&) = delete;
  ~PgTestServer() { stop(); }

  // Starts the server. False with *why set: no server binaries (missing
  // is then true) or a step that failed (the log's tail in *why). Tests
  // run it without syncing to disk; durable keeps the server's defaults
  // (benchmarks).
  bool start(std::string* why, bool* missing, bool durable = false) {
    *missing = false;
    bin_ = find_pg_binaries();
    if (bin_.empty()) {
      *missing = true;
      *why = "no PostgreSQL server binaries (initdb, pg_ctl) under /usr/lib/postgresql";
      return false;
    }
    dir_ = make_temp_dir("hd_pg_");
    if (dir_.empty()) return *why = "cannot make a folder under /tmp", false;
    if (::getuid() == 0) {
      const passwd* pw = ::getpwnam("postgres");
      if (!pw) pw = ::getpwnam("nobody");
      if (!pw) return *why = "no unprivileged user to run the server as", false;
      uid_ = pw->pw_uid;
      gid_ = pw->pw_gid;
      if (::chown(dir_.c_str(), uid_, gid_) != 0) return *why = "cannot give the folder to the server's user", false;
    }
    start_guardian();
    const std::string data = dir_ + "/data";
    if (!run_as_server(
            {bin_ + "/initdb", "-D", data, "-U", "tester", "--auth=trust", "-E", "UTF8", "--locale=C", "--no-sync"},
            dir_ + "/initdb.log"))
      return *why = "initdb failed: " + tail(dir_ + "/initdb.log"), false;
    // The tester connects freely; every other role needs its password.
    if (!write_text(data + "/pg_hba.conf", "local all tester trust\nlocal all all scram-sha-256\n"))
      return *why = "cannot write pg_hba.conf", false;
    std::string options = "-k " + dir_ + " -c listen_addresses= -p 5432";
    if (!durable) options += " -c fsync=off -c full_page_writes=off";
    if (!run_as_server(
            {bin_ + "/pg_ctl", "-D", data, "-l", dir_ + "/server.log", "-w", "-t", "120", "-o", options, "start"},
            dir_ + "/pg_ctl.log"))
      return *why = "pg_ctl start failed: " + tail(dir_ + "/server.log"), false;
    pid_ = read_pid(data + "/postmaster.pid");
    if (pid_ <= 0) return *why = "no postmaster.pid", false;
    return true;
  }

  // Stops the server by its pid (fast shutdown, then a kill) and removes
  // the folder. Safe to call twice, and after a start that failed half way.
  void stop() {
    if (pid_ <= 0 && !dir_.empty()) pid_ = read_pid(dir_ + "/data/postmaster.pid");
    if (pid_ > 0) {
      ::kill(pid_, SIGINT);
      for (int waited = 0; waited < 3000 && ::kill(pid_, 0) == 0; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (::kill(pid_, 0) == 0) ::kill(pid_, SIGKILL);
      pid_ = -1;
    }
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
      dir_.clear();
    }
    if (guard_fd_ >= 0) {
      ::close(guard_fd_);
      guard_fd_ = -1;
    }
    if (guardian_ > 0) {
      ::waitpid(guardian_, nullptr, 0);
      guardian_ = -1;
    }
  }

  // A connection string to database db as user (the password, if any,
  // comes from PGPASSWORD or a pgpass file, as for any libpq program).
  std::string conninfo(const std::string& db, const std::string& user = "tester") const {
    return "host=" + dir_ + " port=5432 dbname=" + db + " user=" + user;
  }
  const std::string& socket_dir() const { return dir_; }
  pid_t pid() const { return pid_; }

  // Runs SQL statements as the tester on db (";"-separated commands in one
  // call are allowed). False with *error set.
  bool sql(const std::string& db, const std::string& text, std::string* error = nullptr,
           std::vector<PgRow>* rows = nullptr) const {
    PgConnection c;
    if (!c.connect(conninfo(db)) || !c.exec(text, {}, rows)) {
      if (error) *error = c.error();
      return false;
    }
    return true;
  }

 private:
  // Runs argv as the server's user with output to log; true on status 0.
  bool run_as_server(const std::vector<std::string>& argv, const std::string& log) const {
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
      const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
      }
      const int null = ::open("/dev/null", O_RDONLY);
      if (null >= 0) ::dup2(null, 0);
      if (::getuid() == 0) {
        if (fd >= 0 && ::fchown(fd, uid_, gid_) != 0) _exit(126);
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid_) != 0 || ::setuid(uid_) != 0) _exit(126);
      }
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      _exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  // A child that waits for the test process to end (its pipe closes) and
  // then stops the server and removes the folder, should stop() not have.
  void start_guardian() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    const std::string dir = dir_;
    const pid_t child = ::fork();
    if (child < 0) {
      ::close(fds[0]);
      ::close(fds[1]);
      return;
    }
    if (child == 0) {
      // A session of its own: a kill of the test's process group (a
      // harness stopping a test that hangs) leaves the guardian to clean up.
      ::setsid();
      for (int sig : {SIGHUP, SIGINT, SIGTERM, SIGQUIT}) ::signal(sig, SIG_IGN);
      ::close(fds[1]);
      char byte;
      for (;;) {
        const ssize_t n = ::read(fds[0], &byte, 1);
        if (n == 0 || (n < 0 && errno != EINTR)) break;
      }
      const pid_t server = read_pid(dir + "/data/postmaster.pid");
      if (server > 0 && ::kill(server, SIGINT) == 0)
        for (int waited = 0; waited < 3000 && ::kill(server, 0) == 0; ++waited) ::usleep(10000);
      if (server > 0) ::kill(server, SIGKILL);
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
      _exit(0);
    }
    ::close(fds[0]);
    guard_fd_ = fds[1];
    guardian_ = child;
  }

  static pid_t read_pid(const std::string& file) {
    std::FILE* f = std::fopen(file.c_str(), "r");
    if (!f) return -1;
    long pid = -1;
    if (std::fscanf(f, "%ld", &pid) != 1) pid = -1;
    std::fclose(f);
    return static_cast<pid_t>(pid);
  }

  static bool write_text(const std::string& file, const std::string& text) {
    std::FILE* f = std::fopen(file.c_str(), "w");
    if (!f) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
  }

  static std::string tail(const std::string& file) {
    std::FILE* f = std::fopen(file.c_str(), "r");
    if (!f) return "(no log)";
    std::string text;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
    return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
  }

  std::string bin_, dir_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  pid_t pid_ = -1;
  pid_t guardian_ = -1;
  int guard_fd_ = -1;
};

// A test suite on a server of its own, started once before the suite's
// first test and stopped after its last. Each test's SetUp calls
// start_or_skip() first: without the server binaries the test is skipped,
// or fails under CI, where they must be installed.
class PgSuiteTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<PgTestServer>();
    if (!server_->start(&start_error_, &missing_)) server_->stop();
  }
  static void TearDownTestSuite() { server_.reset(); }
  // False when the test is to end here (skipped or failed).
  bool start_or_skip() {
    if (missing_) [&] { HD_PEER_MISSING(start_error_); }();
    if (IsSkipped() || HasFailure()) return false;
    [&] { ASSERT_TRUE(start_error_.empty()) << start_error_; }();
    return !HasFailure();
  }

  static inline std::unique_ptr<PgTestServer> server_;
  static inline std::string start_error_;
  static inline bool missing_ = false;
};
