#include "timecards/own_files.h"

#include <fcntl.h>
#include <unistd.h>

#include "db/timecards/tc.h"
#include "platform/data_lock.h"
#include "platform/flags.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "timecards/person.h"
#include "timecards/tables.h"
#include "timecards/timer.h"

std::vector<std::string> own_file_names() {
  std::vector<std::string> names = {tc_data_path(kTcTableFile), tc_data_path(kTcNotesFile),
                                    tc_data_path(kTcJournalFile), tc_data_path(kDataLockName),
                                    tc_data_path(kReadLockName)};
  for (const IndexSlot& slot : g_tcdb.index_slots)
    if (slot.file_name) names.push_back(tc_data_path(slot.file_name));
  names.push_back(tables_file_name());
  names.push_back(timer_file_name());
  names.push_back(last_person_file_name());
  names.push_back(g_flags.config_file_name);
  names.push_back(g_settings.archive_file);
  return names;
}

bool is_own_file(const struct stat& st) {
  for (const std::string& dos : own_file_names()) {
    struct stat own {};
    if (::stat(find_existing(dos).c_str(), &own) == 0 && own.st_dev == st.st_dev && own.st_ino == st.st_ino)
      return true;
  }
  return false;
}

bool names_own_file(const std::string& host_path) {
  struct stat st {};
  return ::stat(host_path.c_str(), &st) == 0 && is_own_file(st);
}

std::FILE* open_report_file(const std::string& host_path, bool* own) {
  *own = false;
  // No O_TRUNC: the file is cut only once its identity is known.
  const int fd = ::open(host_path.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  if (ok && is_own_file(st)) {
    *own = true;
    ok = false;
  }
  if (ok && S_ISREG(st.st_mode)) ok = ::ftruncate(fd, 0) == 0;
  std::FILE* f = ok ? ::fdopen(fd, "wb") : nullptr;
  if (!f) ::close(fd);
  return f;
}
