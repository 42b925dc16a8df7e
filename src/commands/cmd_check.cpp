// `hourdesk check [--repair]`: the integrity check of the data folder.
#include <array>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "commands/command_support.h"
#include "db/file_layer.h"
#include "db/timecards/tc.h"
#include "db/timecards/tc_rebuild.h"
#include "platform/clock.h"
#include "platform/data_lock.h"
#include "platform/paths.h"
#include "platform/regular_file.h"
#include "platform/settings.h"
#include "screen/screen.h"
#include "timecards/db_check.h"
#include "timecards/tables.h"

namespace {

constexpr const char* kName = "check";
constexpr const char* kTimerFile = "TIMER.$$$";
constexpr const char* kLastFile = "LASTEMP.$$$";

constexpr std::array<OptionSpec, 2> kOptions = {{{"config", true}, {"repair", false}}};

constexpr const char* kHelp =
    "Usage: hourdesk check [--repair] [--config FILE]\n"
    "Checks every file of the data folder: the timecard table's header against\n"
    "its size and fields, every record (dates, codes in their lists, minutes,\n"
    "flags, note references), each index (page structure, key order, every card\n"
    "keyed exactly once, no key without its card), the notes file, the tables\n"
    "file, TIMER.$$$ and LASTEMP.$$$, and reports a save left unfinished\n"
    "(HOURDESK.JNL). Prints one line per problem and a summary.\n"
    "Exit status: 0 all is well, 1 problems found, 2 a file cannot be opened.\n"
    "\n"
    "  --repair       first copy the data files to a dated folder beside them,\n"
    "                 undo a save left unfinished, then rebuild the four indexes\n"
    "                 and the table's record count from the table; no card is\n"
    "                 ever removed. Refused while HOURDESK runs on the same\n"
    "                 files.\n"
    "  --config FILE  configuration file to read (default HOURDESK.INI)\n"
    "  --help         show this text\n";

const CommandSpec kSpec{kName, kOptions, kHelp};

// The files of the data folder, by DOS-style name.
std::vector<std::string> data_file_names() {
  std::vector<std::string> names = {tc_data_path(kTcTableFile)};
  for (const IndexSlot& slot : g_tcdb.index_slots) names.push_back(tc_data_path(slot.file_name));
  names.push_back(tc_data_path(kTcNotesFile));
  names.push_back(tables_file_name());
  names.push_back(tc_data_path(kTimerFile));
  names.push_back(tc_data_path(kLastFile));
  names.push_back(tc_data_path(kTcJournalFile));
  return names;
}

// A small file of the folder, read as the program reads it (a link is
// refused, as it is for the program's own files); nullopt when it is
// missing or cannot be read. A FIFO, a device, a folder or a link under
// the name puts the name in *not_regular.
std::optional<std::string> read_dos(const std::string& dos, std::vector<std::string>* not_regular) {
  if (!path_exists(dos)) return std::nullopt;
  std::string bytes;
  const RegularRead got = read_regular_file(find_existing(dos), &bytes, Links::Refuse);
  if (got == RegularRead::NotRegular && not_regular) not_regular->push_back(name_of(host_path(dos)));
  if (got != RegularRead::Ok) return std::nullopt;
  return bytes;
}

// A file of the folder read where it lies, piece by piece.
class OpenSource final : public CheckSource {
 public:
  explicit OpenSource(int fd) : fd_(fd) {
    struct stat st {};
    size_ = ::fstat(fd, &st) == 0 ? st.st_size : 0;
  }
  ~OpenSource() override { ::close(fd_); }
  OpenSource(const OpenSource&) = delete;
  OpenSource& operator=(const OpenSource&) = delete;
  std::int64_t size() const override { return size_; }
  long read(std::int64_t at, std::size_t n, char* out) const override {
    std::size_t done = 0;
    while (done < n) {
      ssize_t got = ::pread(fd_, out + done, n - done, static_cast<off_t>(at + static_cast<std::int64_t>(done)));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return -1;
      if (got == 0) break;
      done += static_cast<std::size_t>(got);
    }
    return static_cast<long>(done);
  }

 private:
  int fd_;
  std::int64_t size_ = 0;
};

// A large file of the folder, opened for the check; null when it is
// missing or cannot be opened. The open does not wait (a FIFO under the
// name would block it), and only a regular file is checked: anything else
// puts the name in *not_regular.
CheckFile open_dos(const std::string& dos, std::vector<std::string>* not_regular) {
  if (!path_exists(dos)) return nullptr;
  const int fd = ::open(find_existing(dos).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    // ENXIO: a socket, or a device with nothing behind it.
    if (errno == ENXIO) not_regular->push_back(name_of(host_path(dos)));
    return nullptr;
  }
  struct stat st {};
  const bool stated = ::fstat(fd, &st) == 0;
  if (stated && !S_ISREG(st.st_mode)) not_regular->push_back(name_of(host_path(dos)));
  if (!stated || !S_ISREG(st.st_mode) || ::fcntl(fd, F_SETFL, 0) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::make_shared<OpenSource>(fd);
}

CheckFiles read_files() {
  CheckFiles f;
  f.table = open_dos(tc_data_path(kTcTableFile), &f.not_regular);
  for (int i = 0; i < kTcIndexCount; ++i)
    f.indexes[static_cast<std::size_t>(i)] =
        open_dos(tc_data_path(g_tcdb.index_slots[static_cast<std::size_t>(i)].file_name), &f.not_regular);
  f.notes = open_dos(tc_data_path(kTcNotesFile), &f.not_regular);
  f.tables = read_dos(tables_file_name(), &f.not_regular);
  f.timer = read_dos(tc_data_path(kTimerFile), &f.not_regular);
  // The program writes LASTEMP.$$$ anew over whatever stands there.
  f.last_person = read_dos(tc_data_path(kLastFile), nullptr);
  f.password_key = g_settings.password_key;
  f.journal_left = path_exists(tc_data_path(kTcJournalFile));
  f.journal_aside = path_exists(tc_data_path(kTcJournalAside));
  return f;
}

std::string data_folder_host() {
  if (g_settings.data_dir.empty()) return ".";
  return find_existing(g_settings.data_dir);
}

void print_report(const CheckReport& report, CommandIo& io) {
  for (const std::string& line : report.problems) io.out += line + "\n";
  if (report.problems.empty()) {
    io.out += "no problems found: " + std::to_string(report.records) + " timecards, " + std::to_string(kTcIndexCount) +
              " indexes, the notes, the tables file\n";
  } else {
    io.out +=
        std::to_string(report.problems.size()) + (report.problems.size() == 1 ? " problem" : " problems") + " found\n";
  }
}

int status_of(const CheckReport& report) {
  if (report.unreadable) return 2;
  return report.problems.empty() ? 0 : 1;
}

// Copies every data file there is into a new folder REPAIR-YYYYMMDD-HHMMSS
// beside them. Its host path, or "" with *error set.
std::string back_up(std::string* error) {
  std::tm t = clock_local();
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "REPAIR-%04d%02d%02d-%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec);
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path folder = fs::path(data_folder_host()) / stamp;
  for (int n = 2; fs::exists(folder, ec); ++n)
    folder = fs::path(data_folder_host()) / (std::string(stamp) + "-" + std::to_string(n));
  if (!fs::create_directory(folder, ec)) {
    *error = "cannot make the backup folder " + folder.string() + ": " + ec.message();
    return std::string();
  }
  for (const std::string& dos : data_file_names()) {
    if (!path_exists(dos)) continue;
    fs::path from = find_existing(dos);
    if (!fs::copy_file(from, folder / from.filename(), ec)) {
      *error = "cannot copy " + from.string() + " to " + folder.string() + ": " + ec.message();
      return std::string();
    }
  }
  return folder.string();
}

// Sets the table header's record count to the records the file holds.
bool fix_record_count(std::int32_t records) {
  DbfHandle* table = nullptr;
  if (dbf_open(find_existing(tc_data_path(kTcTableFile)), &table) != DbStatus::Ok) return false;
  table->record_count = records;
  table->header_changed = 1;
  return dbf_close(table) == DbStatus::Ok;
}

// True when the index opens as the program opens it.
bool index_opens(const std::string& dos) {
  NdxHandle* ndx = nullptr;
  if (!path_exists(dos) || ndx_open(find_existing(dos), &ndx) != DbStatus::Ok) return false;
  return ndx_close(ndx) == DbStatus::Ok;
}

int repair(CheckReport before, CommandIo& io) {
  const bool journal_left = path_exists(tc_data_path(kTcJournalFile));
  if (before.unreadable && !journal_left)
    return command_failed(io, kName, "cannot repair: the table or the tables file cannot be read", 2);
  std::string error;
  std::string folder = back_up(&error);
  if (folder.empty()) return command_failed(io, kName, error);
  io.out += "the data files are copied to " + folder + "\n";
  // A save cut short is undone first, as the program's start does: the
  // files are then as the last whole save left them, and only what is
  // still wrong after that is repaired.
  if (journal_left) {
    const bool aside_before = path_exists(tc_data_path(kTcJournalAside));
    if (!tc_recover_journal())
      return command_failed(io, kName,
                            "the unfinished save in " + tc_data_path(kTcJournalFile) + " cannot be undone (" +
                                std::to_string(g_engine.db_error) + "); the backup is in " + folder);
    if (!aside_before && path_exists(tc_data_path(kTcJournalAside)))
      io.out += tc_data_path(kTcJournalFile) + " does not match these files or is damaged: not applied, kept as " +
                tc_data_path(kTcJournalAside) + "\n";
    else
      io.out += "the unfinished save in " + tc_data_path(kTcJournalFile) + " is undone\n";
    before = check_files(read_files());
    if (before.unreadable)
      return command_failed(io, kName, "cannot repair: the table or the tables file cannot be read", 2);
    if (before.problems.empty()) {
      print_report(before, io);
      return 0;
    }
  }
  if (before.header_count != before.records && !fix_record_count(before.records))
    return command_failed(io, kName, "cannot set the record count (" + std::to_string(g_engine.db_error) + ")");
  // An index the program cannot open is built anew with the others; the
  // copy in the backup folder keeps it.
  for (const IndexSlot& slot : g_tcdb.index_slots) {
    std::string dos = tc_data_path(slot.file_name);
    if (!index_opens(dos)) remove_every_case(dos);
  }
  HeadlessTerminal terminal;
  set_terminal(&terminal);
  std::string said;
  bool rebuilt_at_open = false;
  quiet_tc_hooks(said, [&rebuilt_at_open] {
    rebuilt_at_open = true;
    return 'Y';
  });
  bool ok = tc_open_database();
  DbStatus st = DbStatus::Ok;
  if (ok && !rebuilt_at_open) st = tc_rebuild_indexes(0xF);
  if (ok && st == DbStatus::Ok) st = tc_commit_save();
  DbStatus closed = tc_close_database();
  set_terminal(nullptr);
  if (!ok || st != DbStatus::Ok || closed != DbStatus::Ok) {
    for (char& c : said)
      if (c == '\n') c = ' ';
    return command_failed(io, kName,
                          "the indexes could not be rebuilt (" + std::to_string(g_engine.db_error) + ")" + said +
                              "; the backup is in " + folder);
  }
  io.out += "the indexes and the record count are rebuilt from the table\n";
  CheckReport after = check_files(read_files());
  if (!after.problems.empty()) io.out += "still found:\n";
  print_report(after, io);
  return status_of(after);
}

}  // namespace

int check_command(const std::vector<std::string>& args, CommandIo& io) {
  ParsedOptions options;
  int status = 0;
  if (!start_command(kSpec, args, &options, io, &status)) return status;
  if (!options.operands.empty()) return usage_error(io, kName, "unknown argument '" + options.operands[0] + "'");
  bool repairing = options.has("repair");
  if (repairing && !lock_for_writing(io, kName, &status)) return status;
  // A check waits for a commit in progress and keeps commits out while it
  // reads, so a journal it finds was left by a save cut short (--repair
  // holds the folder's lock: no save runs). Without the readers' lock it
  // waits a moment for a journal to go.
  if (!repairing) start_reading();
  if (!repairing && !g_commands.reading)
    for (int waited_ms = 0; waited_ms < 2000 && path_exists(tc_data_path(kTcJournalFile)); ++waited_ms) usleep(1000);
  CheckReport report = check_files(read_files());
  print_report(report, io);
  if (!repairing) return status_of(report);
  if (report.problems.empty()) {
    release_data_lock();
    return 0;
  }
  status = repair(report, io);
  release_data_lock();
  return status;
}
