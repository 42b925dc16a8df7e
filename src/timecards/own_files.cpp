#include "timecards/own_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string_view>

#include "db/file_layer.h"
#include "db/timecards/tc.h"
#include "db/timecards/tc_rebuild.h"
#include "platform/data_lock.h"
#include "platform/flags.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "timecards/person.h"
#include "timecards/tables.h"
#include "timecards/timer.h"

std::vector<std::string> own_file_names() {
  std::vector<std::string> names = {tc_data_path(kTcTableFile),         tc_data_path(kTcNotesFile),
                                    tc_data_path(kTcJournalFile),       tc_data_path(kDataLockName),
                                    tc_data_path(kReadLockName),        tc_data_path(kTcPulledFile),
                                    tc_data_path(kTcInstallationIdFile)};
  for (const IndexSlot& slot : g_tcdb.index_slots)
    if (slot.file_name) names.push_back(tc_data_path(slot.file_name));
  names.push_back(tables_file_name());
  names.push_back(g_settings.system_dir + "HOURDESK.RAT");  // the billing rates (reports/rates.h), hand-written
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

namespace {

// A regular report file is written through the file layer (so the crash
// tests reach it): a stdio stream whose writes are the layer's.
struct LayerStream {
  int fd = -1;
  std::int64_t at = 0;  // where the next write goes
};

ssize_t layer_write(void* cookie, const char* buf, size_t n) {
  auto* s = static_cast<LayerStream*>(cookie);
  const long put = engine_files().write_at(s->fd, s->at, buf, n);
  if (put < 0) return -1;
  s->at += put;
  return put;
}

int layer_close(void* cookie) {
  auto* s = static_cast<LayerStream*>(cookie);
  const int closed = engine_files().close(s->fd);
  delete s;
  return closed;
}

}  // namespace

std::FILE* open_report_file(const std::string& host_path, bool* own) {
  *own = false;
  FileLayer& files = engine_files();
  // No O_TRUNC: the file is cut only once its identity is known.
  const int fd = files.open_with(host_path.c_str(), O_WRONLY | O_CREAT | O_NOCTTY, 0666);
  if (fd < 0) return nullptr;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  if (ok && is_own_file(st)) {
    *own = true;
    ok = false;
  }
  if (ok && S_ISREG(st.st_mode)) {
    ok = files.truncate(fd, 0) == 0;
    auto* stream = ok ? new LayerStream{fd, 0} : nullptr;
    std::FILE* f = stream
                       ? ::fopencookie(stream, "wb", cookie_io_functions_t{nullptr, layer_write, nullptr, layer_close})
                       : nullptr;
    if (f) return f;
    delete stream;
    files.close(fd);
    return nullptr;
  }
  // A pipe or a device, as a shell redirection would reach it.
  std::FILE* f = ok ? ::fdopen(fd, "wb") : nullptr;
  if (!f) files.close(fd);
  return f;
}

namespace {

// A temporary of base as create_temp names them: base, '.', six letters or digits.
bool temporary_name_of(std::string_view name, std::string_view base) {
  if (name.size() != base.size() + 7 || name.substr(0, base.size()) != base || name[base.size()] != '.') return false;
  for (char c : name.substr(base.size() + 1))
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  return true;
}

// The absolute form of a folder, "" when it is not there.
std::string real_folder(const std::string& folder) {
  char* real = ::realpath(folder.c_str(), nullptr);
  if (!real) return {};
  std::string out = real;
  std::free(real);
  return out;
}

struct StaleSweep {
  std::string data_folder;  // absolute DATA folder
  std::time_t now = std::time(nullptr);
  int removed = 0;

  // Removes the regular file folder/name (a file in DATA at once, others
  // after a minute).
  void remove(const std::string& folder, const std::string& name) {
    const std::string path = folder + "/" + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    if (real_folder(folder) != data_folder && now - st.st_mtime < 60) return;
    if (posix_files().remove(path.c_str()) == 0) ++removed;
  }

  // The temporaries of the file at DOS path dos, in its folder.
  void temporaries_of(const std::string& dos) {
    const std::string host = find_existing(dos);
    const std::string folder = folder_of(host), base = name_of(host);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir))
      if (temporary_name_of(e->d_name, base)) names.emplace_back(e->d_name);
    ::closedir(dir);
    for (const std::string& n : names) remove(folder, n);
  }

  // A work file of a fixed name.
  void work_file(const std::string& dos) {
    const std::string host = find_existing(dos);
    if (path_exists(dos)) remove(folder_of(host), name_of(host));
  }
};

}  // namespace

int remove_stale_temporaries() {
  if (path_exists(tc_data_path(kTcReplaceMarker))) return 0;
  StaleSweep sweep;
  sweep.data_folder = real_folder(folder_of(find_existing(tc_data_path(kTcTableFile))));
  if (sweep.data_folder.empty()) return 0;
  std::vector<std::string> names = own_file_names();
  names.push_back(tc_data_path(kTcReplaceMarker));
  for (const std::string& dos : names) sweep.temporaries_of(dos);
  for (const IndexSlot& slot : g_tcdb.index_slots) {
    if (!slot.file_name) continue;
    std::string rebuilt = slot.file_name;
    rebuilt.replace(rebuilt.rfind('.'), std::string::npos, ".$$$");
    sweep.work_file(tc_data_path(rebuilt));
  }
  for (const TcReplacement& r : kTcReplacements) sweep.work_file(tc_data_path(r.temp_name));
  sweep.work_file(tc_data_path("IO.NDX"));
  const std::string archive = find_existing(g_settings.archive_file);
  sweep.work_file(folder_of(archive) + "/_TEMP_.ARK");
  return sweep.removed;
}
