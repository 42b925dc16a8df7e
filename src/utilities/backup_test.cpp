// Backup and restore: every system file from where it lives (DATA and
// SYSTEM apart), restored byte for byte into empty folders; the path
// prompt's splitting; a file never copied onto itself.
#include "utilities/backup.h"
#include "utilities/disk_kind.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "db/failing_files_testing.h"
#include "db/power_cut_testing.h"
#include "db/timecards/tc_crash_run_testing.h"
#include "platform/flags.h"
#include "timecards/tables.h"
#include "utilities/disk_operation.h"
#include "utilities/utilities_fixture_testing.h"

namespace {

TEST(SplitPathTest, DrivesFoldersAndLastComponents) {
  struct Case {
    const char* text;
    bool ok;
    const char* drive;
    const char* directory;
    const char* name;
    const char* extension;
  } cases[] = {
      {"A:", true, "A:", "", "", ""},
      {"C:\\SAVE", true, "C:", "", "SAVE", ""},
      {"C:\\SAVE.93", true, "C:", "\\", "SAVE", "93"},
      {"  b:\\x\\y\\  ", true, "b:", "\\x\\y\\", "", ""},
      {"/media/usb/backups", true, "", "/media/usb/", "backups", ""},
      {"/media/usb/Backup Folder 2026", true, "", "/media/usb/", "Backup Folder 2026", ""},
      {"/media/usb/", true, "", "/media/usb/", "", ""},
      {"C:\\SAVE:2", false, "", "", "", ""},
      {"AB:\\SAVE", false, "", "", "", ""},
      {"/tmp/..", false, "", "", "", ""},
  };
  for (const Case& c : cases) {
    std::string drive, directory, name, extension;
    ASSERT_EQ(split_path(c.text, drive, directory, name, extension), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(drive, c.drive) << c.text;
    EXPECT_EQ(name, c.name) << c.text;
    EXPECT_EQ(extension, c.extension) << c.text;
  }
  std::string d0, dir0, n0, e0;
  EXPECT_FALSE(split_path("/tmp/" + std::string(300, 'n'), d0, dir0, n0, e0));
  // The folder part of C:\SAVE.93 is the leading '\' (the name follows it).
  std::string d, dir, n, e;
  ASSERT_TRUE(split_path("C:\\SAVE", d, dir, n, e));
  EXPECT_EQ(dir, "\\");
}

class BackupTest : public UtilitiesFixture {
 protected:
  BackupTest() : UtilitiesFixture("backup") {}

  // Points the settings at folders under the scratch folder.
  void place(const std::string& tag) {
    for (const char* sub : {"data", "sys", "cfg", "ark"}) std::filesystem::create_directories(path(tag + sub));
    g_settings.data_dir = path(tag + "data") + "/";
    g_settings.system_dir = path(tag + "sys") + "/";
    g_flags.config_file_name = path(tag + "cfg") + "/HOURDESK.INI";
    g_settings.archive_file = path(tag + "ark") + "/HOURDESK.ARK";
  }
  std::vector<std::string> files(const std::string& tag) {
    return {tag + "cfg/HOURDESK.INI", tag + "data/HOURDESK.DAT", tag + "sys/HOURDESK.TBL",
            tag + "data/HD_DATE.NDX", tag + "data/HD_CUST.NDX",  tag + "data/HD_PROJ.NDX",
            tag + "data/HD_TASK.NDX", tag + "data/HOURDESK.NTS", tag + "ark/HOURDESK.ARK"};
  }
};

TEST_F(BackupTest, RestoreIntoEmptyFoldersGivesEveryFileByteForByte) {
  ASSERT_EQ(tc_close_database(), DbStatus::Ok);
  place("one/");
  ASSERT_TRUE(open_database());
  for (int k = 1; k <= 5; ++k) add_noted(7, day(k), k * 10, {"note " + std::to_string(k)});
  ASSERT_EQ(tc_commit_save(), DbStatus::Ok);
  ASSERT_EQ(save_tables(), 1);
  write_file("one/cfg/HOURDESK.INI", "DATA=one\\data\r\n");
  write_file("one/ark/HOURDESK.ARK", "DISK: ARCHIVED\r\n");
  ASSERT_EQ(tc_close_database(), DbStatus::Ok);
  std::filesystem::create_directories(path("bak"));
  keys({'x'});
  ASSERT_EQ(backup_or_restore(kDiskBackup, path("bak") + "/"), 1);
  EXPECT_TRUE(on_page("BACKUP COMPLETED"));
  for (const char* name : {"HOURDESK.INI", "HOURDESK.DAT", "HOURDESK.TBL", "HD_TASK.NDX", "HOURDESK.ARK"})
    EXPECT_TRUE(exists(std::string("bak/") + name)) << name;

  // A second backup asks before each file it would overwrite; N keeps it.
  write_file("bak/HOURDESK.TBL", "older");
  keys({'x', 'Y', 'Y', 'N', 'Y', 'Y', 'Y', 'Y', 'Y', 'Y'});
  ASSERT_EQ(backup_or_restore(kDiskBackup, path("bak") + "/"), 1);
  EXPECT_EQ(file_bytes("bak/HOURDESK.TBL"), "older");
  keys({'x', 'Y', 'Y', 'Y', 'Y', 'Y', 'Y', 'Y', 'Y', 'Y'});
  ASSERT_EQ(backup_or_restore(kDiskBackup, path("bak") + "/"), 1);

  place("two/");
  keys({'x'});
  ASSERT_EQ(backup_or_restore(kDiskRestore, path("bak") + "/"), 1);
  EXPECT_TRUE(on_page("RESTORE COMPLETED"));
  const std::vector<std::string> one = files("one/"), two = files("two/");
  for (std::size_t i = 0; i < one.size(); ++i) {
    EXPECT_FALSE(file_bytes(one[i]).empty()) << one[i];
    EXPECT_EQ(file_bytes(two[i]), file_bytes(one[i])) << two[i];
  }
  for (const auto& e : std::filesystem::recursive_directory_iterator(path("two")))
    EXPECT_EQ(e.path().string().find(".$$$"), std::string::npos) << e.path();
  ASSERT_TRUE(tc_open_database());
  EXPECT_EQ(tc_record_count(g_tcdb.tc_table), 5);
  EXPECT_EQ(note_of(record(3)), "note 3");
}

TEST_F(BackupTest, CopyOntoItselfAndMissingFilesAreSaid) {
  ASSERT_EQ(tc_commit_save(), DbStatus::Ok);
  ASSERT_EQ(tc_close_database(), DbStatus::Ok);
  const std::string before = file_bytes("HOURDESK.DAT");
  keys({'x', 'Y', kKeyEnter});
  EXPECT_EQ(backup_or_restore(kDiskBackup, dir + "/"), 0);
  EXPECT_TRUE(ever_shown("CANNOT COPY A FILE ONTO ITSELF"));
  EXPECT_EQ(file_bytes("HOURDESK.DAT"), before);

  std::filesystem::create_directories(path("bak"));
  keys({'x'});
  EXPECT_EQ(backup_or_restore(kDiskBackup, path("bak") + "/"), 1);
  EXPECT_TRUE(on_page("HOURDESK.ARK NOT FOUND, NOT COPIED"));
}

TEST_F(BackupTest, PathPromptRebuildsTheTypedPath) {
  struct Case {
    const char* typed;
    std::vector<int> more;
    bool ok;
    const char* path;
  } cases[] = {
      {"A:", {}, true, "A:"},
      {"C:\\SAVE", {}, true, "C:\\SAVE\\"},
      {"C:\\SAVE.93", {}, true, "C:\\SAVE.93\\"},
      {"/media/usb/My Backups", {}, true, "/media/usb/My Backups/"},
      {"/media/caf\x82", {}, true, "/media/caf\xC3\xA9/"},  // CP437 typed, UTF-8 kept
      {"A:\\Long Backup Name", {}, true, "A:\\Long Backup Name\\"},
      {"X:Y:Z", {'N'}, false, ""},
  };
  for (const Case& c : cases) {
    g_settings.backup_dir = "";
    term.keys.clear();
    type(c.typed);
    keys({kKeyEnter});
    for (int k : c.more) keys({k});
    std::string got;
    EXPECT_EQ(ask_backup_path(kDiskBackup, got), c.ok) << c.typed;
    if (c.ok) {
      EXPECT_EQ(got, c.path);
    }
  }
  EXPECT_TRUE(on_page("Invalid path specified - try again? (Y/N)"));

  // The preset shows the setting's letters in CP437.
  g_settings.backup_dir = "/media/caf\xC3\xA9/";
  term.keys.clear();
  keys({kKeyEnter});
  std::string got;
  EXPECT_TRUE(ask_backup_path(kDiskBackup, got));
  EXPECT_TRUE(on_page("/media/caf\x82/"));
  EXPECT_EQ(got, "/media/caf\xC3\xA9/");
}

// A folder that does not exist is named as such, and every message quoting
// a path keeps its prompt on the row by cutting the path from the left.
TEST_F(BackupTest, AMissingFolderIsSaidAndLongPathsAreCutFromTheLeft) {
  ASSERT_EQ(tc_commit_save(), DbStatus::Ok);
  const std::string before = file_bytes("HOURDESK.DAT");
  keys({'x'});
  EXPECT_EQ(backup_or_restore(kDiskBackup, path("nosuch/deeper") + "/"), 0);
  EXPECT_TRUE(ever_shown("DOES NOT EXIST. Press any key"));
  EXPECT_TRUE(ever_shown("BACKUP FOLDER "));
  EXPECT_FALSE(exists("nosuch"));
  EXPECT_EQ(file_bytes("HOURDESK.DAT"), before);

  // A bare drive without its own folder line is made when written to.
  const auto old_dir = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  keys({'x'});
  EXPECT_EQ(backup_or_restore(kDiskBackup, "B:"), 1);
  std::filesystem::current_path(old_dir);
  EXPECT_TRUE(exists("B/HOURDESK.DAT"));

  // The table's copy fails: a folder holds its name there.
  const std::string deep = path(std::string(60, 'd') + "/" + std::string(20, 'e'));
  std::filesystem::create_directories(deep + "/HOURDESK.DAT");
  keys({'x', kKeyEnter});
  EXPECT_EQ(backup_or_restore(kDiskBackup, deep + "/"), 0);
  std::string message;
  for (const TextPage& p : term.pages)
    if (page_row(p, 24).find("ERROR COPYING TO FILE") != std::string::npos) message = page_row(p, 24);
  ASSERT_FALSE(message.empty()) << "no copy failure shown";
  EXPECT_NE(message.find("eeee/HOURDESK.DAT. Press any key"), std::string::npos) << message;
  EXPECT_NE(message.find("..."), std::string::npos) << message;
}

}  // namespace

namespace {

// Every file under a folder by its path below it, leaving out the
// temporaries a copy cut short leaves beside its target (a name, ".", six
// letters or digits), which the start-up cleanup removes.
std::map<std::string, std::string> tree(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    const std::string name = e.path().filename().string();
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && name.size() - dot == 7 && name.find('.') < dot) continue;
    out[std::filesystem::relative(e.path(), root).string()] = read_file_bytes(e.path().string());
  }
  return out;
}
void put_tree(const std::string& root, const std::map<std::string, std::string>& files) {
  std::filesystem::remove_all(root);
  for (const auto& [name, bytes] : files) {
    const std::string p = root + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::FILE* f = std::fopen(p.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  std::filesystem::permissions(root + "/sys/HOURDESK.TBL",
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

class RestoreFixture : public BackupTest {
 protected:
  // A database in one/ (DATA, SYSTEM, configuration, archive apart) backed
  // up to bak/ and then changed: the trees of one/ as backed up and now.
  void prepare(std::map<std::string, std::string>& backed_up, std::map<std::string, std::string>& current) {
    ASSERT_EQ(tc_close_database(), DbStatus::Ok);
    place("one/");
    ASSERT_TRUE(open_database());
    for (int k = 1; k <= 5; ++k) add_noted(7, day(k), k * 10, {"note " + std::to_string(k)});
    ASSERT_EQ(tc_commit_save(), DbStatus::Ok);
    ASSERT_EQ(save_tables(), 1);
    write_file("one/cfg/HOURDESK.INI", "DATA=one\\data\r\n");
    write_file("one/ark/HOURDESK.ARK", "DISK: ARCHIVED\r\n");
    ASSERT_EQ(tc_close_database(), DbStatus::Ok);
    std::filesystem::create_directories(path("bak"));
    keys({'x'});
    ASSERT_EQ(backup_or_restore(kDiskBackup, path("bak") + "/"), 1);
    backed_up = tree(path("one"));
    // The current state: more cards, another list, another archive.
    ASSERT_TRUE(open_database());
    for (int k = 6; k <= 9; ++k) add_noted(8, day(k), k * 10, {});
    ASSERT_EQ(tc_commit_save(), DbStatus::Ok);
    ASSERT_GT(append_list_entry(kClientList, "  9Later client"), 0);
    ASSERT_EQ(save_tables(), 1);
    write_file("one/ark/HOURDESK.ARK", "DISK: ARCHIVED AGAIN\r\n");
    ASSERT_EQ(tc_close_database(), DbStatus::Ok);
    current = tree(path("one"));
    ASSERT_NE(current, backed_up);
  }
  long restore() {
    term.keys.clear();
    keys({'x'});
    for (int i = 0; i < 12; ++i) keys({'Y'});
    for (int i = 0; i < 4; ++i) keys({kKeyEnter});
    return long{backup_or_restore(kDiskRestore, path("bak") + "/")};
  }
};

class RestoreCrashTest : public RestoreFixture, public testing::WithParamInterface<CrashInterruption> {};

// A restore replaces the files of DATA, SYSTEM, the configuration and the
// archive as one: stopped at any call that changes a file, the next open
// finds every file as before the restore or every one as in the backup,
// never the backup's table with the current indexes.
TEST_P(RestoreCrashTest, EveryInterruptionLeavesAllCurrentOrAllRestoredFiles) {
  const CrashInterruption how = GetParam();
  std::map<std::string, std::string> backed_up, current;
  prepare(backed_up, current);
  auto restore = [this] { return RestoreFixture::restore(); };
  CrashFiles counter;
  put_tree(path("one"), current);
  g_engine.files = &counter;
  ASSERT_EQ(restore(), 1);
  g_engine.files = nullptr;
  ASSERT_EQ(tree(path("one")), backed_up);
  const int total = counter.calls;
  ASSERT_GT(total, 10);
  std::set<bool> reached;
  for (int n = 1; n <= total; ++n) {
    SCOPED_TRACE(testing::Message() << how.name << " at " << n << " of " << total);
    put_tree(path("one"), current);
    static_cast<void>(run_interrupted(how, n, restore));
    reset_engine();
    g_tcdb.hooks.ask_yes_no = [] { return int{'N'}; };
    ASSERT_TRUE(tc_open_database());
    ASSERT_EQ(tc_close_database(), DbStatus::Ok);
    const auto now = tree(path("one"));
    EXPECT_TRUE(now == current || now == backed_up) << "a mix of restored and current files";
    reached.insert(now == backed_up);
    if (HasFailure()) return;
  }
  if (how.kills) {
    EXPECT_EQ(reached.size(), 2u);
  }
}

// A power cut at any point of a restore: every state the disks may be left
// in opens without a question with every file as before the restore or
// every one as in the backup, never an index of 0 bytes.
TEST_F(RestoreFixture, PowerCutAtAnyPointLeavesAllCurrentOrAllRestoredFiles) {
  std::map<std::string, std::string> backed_up, current;
  prepare(backed_up, current);
  put_tree(path("one"), current);
  PowerCutFiles cut({path("one/data"), path("one/sys"), path("one/cfg"), path("one/ark")});
  cut.start();
  g_engine.files = &cut;
  ASSERT_EQ(restore(), 1);
  g_engine.files = nullptr;
  ASSERT_EQ(tree(path("one")), backed_up);
  const auto states = cut.states();
  std::set<bool> reached;
  for (std::size_t i = 0; i < states.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "state " << i << " of " << states.size());
    put_power_cut_state(states[i]);
    EXPECT_FALSE(power_cut_empty_index(states[i])) << "an index of 0 bytes";
    reset_engine();
    g_tcdb.hooks.ask_yes_no = [] { return int{'N'}; };
    ASSERT_TRUE(tc_open_database());
    ASSERT_EQ(tc_close_database(), DbStatus::Ok);
    const auto now = tree(path("one"));
    EXPECT_TRUE(now == current || now == backed_up) << "a mix of restored and current files";
    reached.insert(now == backed_up);
    if (HasFailure()) return;
  }
  EXPECT_EQ(reached.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Restore, RestoreCrashTest, testing::ValuesIn(kCrashInterruptions),
                         [](const testing::TestParamInfo<CrashInterruption>& p) { return std::string(p.param.name); });

// Backup and restore copies keep the mode of the file they copy: the tables
// file, which holds the passwords, stays readable by its owner only.
TEST_F(BackupTest, CopiesKeepTheModeOfTheFileTheyCopy) {
  ASSERT_EQ(tc_close_database(), DbStatus::Ok);
  place("one/");
  ASSERT_TRUE(open_database());
  ASSERT_EQ(save_tables(), 1);
  ASSERT_EQ(tc_close_database(), DbStatus::Ok);
  namespace fs = std::filesystem;
  const auto owner_only = fs::perms::owner_read | fs::perms::owner_write;
  ASSERT_EQ(fs::status(path("one/sys/HOURDESK.TBL")).permissions() & fs::perms::mask, owner_only);
  fs::permissions(path("one/data/HOURDESK.DAT"), owner_only | fs::perms::group_read);
  fs::create_directories(path("bak"));
  keys({'x'});
  ASSERT_EQ(backup_or_restore(kDiskBackup, path("bak") + "/"), 1);
  EXPECT_EQ(fs::status(path("bak/HOURDESK.TBL")).permissions() & fs::perms::mask, owner_only);
  EXPECT_EQ(fs::status(path("bak/HOURDESK.DAT")).permissions() & fs::perms::mask, owner_only | fs::perms::group_read);
  place("two/");
  keys({'x'});
  ASSERT_EQ(backup_or_restore(kDiskRestore, path("bak") + "/"), 1);
  EXPECT_EQ(fs::status(path("two/sys/HOURDESK.TBL")).permissions() & fs::perms::mask, owner_only);
  EXPECT_EQ(fs::status(path("two/data/HOURDESK.DAT")).permissions() & fs::perms::mask,
            owner_only | fs::perms::group_read);
}

// With passwords on, Restore is the administrator's: anyone else gets the
// setup gate's message before any question, and no file changes; Backup
// stays open to everyone.
TEST_F(BackupTest, RestoreNeedsTheAdministratorWithPasswordsOn) {
  ASSERT_EQ(tc_commit_save(), DbStatus::Ok);
  std::filesystem::create_directories(path("bak"));
  write_file("bak/HOURDESK.DAT", "not a table");
  const std::string before = file_bytes("HOURDESK.DAT");
  g_tables.passwords_on = 1;
  g_person.admin_rights = 0;
  keys({'x'});  // the key after the operation
  run_disk_operation(kDiskRestore);
  EXPECT_TRUE(ever_shown("Only the designated Administrator may change the system Setup."));
  EXPECT_FALSE(ever_shown("Enter [drive:path] to read backup files from:"));
  EXPECT_EQ(file_bytes("HOURDESK.DAT"), before);
  term.pages.clear();
  keys({kKeyEsc, 'x'});
  run_disk_operation(kDiskBackup);
  EXPECT_TRUE(ever_shown("Enter [drive:path] to write backup files to:"));
  g_tables.passwords_on = 0;
}

// A restore onto files that are there asks once for each of them, naming
// it, and N keeps that one as it was.
TEST_F(BackupTest, RestoreOntoExistingFilesAsksOncePerFile) {
  ASSERT_EQ(tc_commit_save(), DbStatus::Ok);
  ASSERT_EQ(save_tables(), 1);
  std::filesystem::create_directories(path("bak"));
  keys({'x'});
  ASSERT_EQ(backup_or_restore(kDiskBackup, path("bak") + "/"), 1);
  std::set<std::string> backed_up;
  for (const auto& e : std::filesystem::directory_iterator(path("bak"))) backed_up.insert(e.path().filename());
  ASSERT_GE(backed_up.size(), 7u);
  const std::string notes_before = file_bytes("HOURDESK.NTS");
  write_file("bak/HOURDESK.NTS", "from the backup");
  term.pages.clear();
  keys({'x'});
  // The questions come in the order the files are restored.
  for (const char* name : {"HOURDESK.INI", "HOURDESK.DAT", "HOURDESK.TBL", "HD_DATE.NDX", "HD_CUST.NDX", "HD_PROJ.NDX",
                           "HD_TASK.NDX", "HOURDESK.NTS", "HOURDESK.ARK"})
    if (backed_up.count(name)) keys({std::string(name) == "HOURDESK.NTS" ? int{'N'} : int{'Y'}});
  ASSERT_EQ(backup_or_restore(kDiskRestore, path("bak") + "/"), 1);
  std::map<std::string, int> asked;
  for (const TextPage& p : term.pages)
    for (int r = 0; r < 25; ++r) {
      const std::string row = page_row(p, r);
      const std::size_t at = row.find(" already exists. Overwrite it? (Y/N)");
      if (at == std::string::npos) continue;
      const std::size_t slash = row.find_last_of('/', at);
      ++asked[row.substr(slash + 1, at - slash - 1)];
      break;
    }
  EXPECT_EQ(asked.size(), backed_up.size());
  for (const auto& [name, times] : asked) {
    EXPECT_TRUE(backed_up.count(name)) << name;
    EXPECT_EQ(times, 1) << name;
  }
  EXPECT_EQ(file_bytes("HOURDESK.NTS"), notes_before);
  EXPECT_TRUE(term.keys.empty());
}

// A restore whose copying fails at any write, first file or a later one
// (or the marker of its renames): it ends with its message, every file of
// the data folder is as it was and no copy is left beside them; when no
// write fails, the backup's files are in place.
TEST_F(BackupTest, ARestoreThatFailsHalfWayLeavesEveryFileInPlace) {
  ASSERT_EQ(tc_commit_save(), DbStatus::Ok);
  std::filesystem::create_directories(path("bak"));
  keys({'x'});
  ASSERT_EQ(backup_or_restore(kDiskBackup, path("bak") + "/"), 1);
  add_card(7, "20261215", 1, 1, 1, 45);  // the data folder moves on from the backup
  ASSERT_EQ(tc_commit_save(), DbStatus::Ok);
  ASSERT_EQ(tc_close_database(), DbStatus::Ok);
  auto folder = [&](const std::string& sub) {
    std::map<std::string, std::string> bytes;
    for (const auto& e : std::filesystem::directory_iterator(sub.empty() ? dir : path(sub)))
      if (e.is_regular_file()) bytes[e.path().filename()] = read_file_bytes(e.path());
    return bytes;
  };
  const auto before = folder("");
  bool failed_once = false;
  for (int nth = 1; nth <= 40; ++nth) {
    SCOPED_TRACE(nth);
    FailingFiles files;
    files.fail_write = nth;
    g_engine.files = &files;
    term.keys.clear();
    keys({'x'});
    for (int i = 0; i < 12; ++i) keys({'Y'});
    keys({kKeyEnter});
    const int done = backup_or_restore(kDiskRestore, path("bak") + "/");
    g_engine.files = nullptr;
    static_cast<void>(tc_close_database());
    if (done == 1) {
      EXPECT_GT(nth, 1);
      for (const auto& [name, bytes] : folder("bak")) EXPECT_EQ(file_bytes(name), bytes) << name;
      break;
    }
    failed_once = true;
    EXPECT_EQ(folder(""), before);
  }
  EXPECT_TRUE(failed_once);
}

}  // namespace
