#include "utilities/backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dates/dates.h"
#include "db/file_layer.h"
#include "db/timecards/tc.h"
#include "db/timecards/tc_rebuild.h"
#include "platform/flags.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "screen/console.h"
#include "screen/field.h"
#include "screen/screen.h"
#include "screen/strings.h"
#include "screen/window.h"
#include "timecards/tables.h"
#include "utilities/disk_kind.h"
#include "utilities/prompts.h"

namespace {

constexpr int kPathWidth = 35;

// A last path component that names a file on this system: not empty, not
// "." or "..", at most 255 bytes, no control characters (the separators
// were split off already).
bool host_file_name(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.size() > 255) return false;
  for (unsigned char c : name)
    if (c < 32 || c == 127) return false;
  return true;
}

std::string base_name(const std::string& path) {
  std::size_t cut = path.find_last_of("\\/:");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// One file of the list: where the program reads it, and its name.
struct SystemFile {
  std::string local;  // DOS-style path on this system
  std::string name;   // the name on the backup side
};

std::vector<SystemFile> system_files() {
  std::vector<SystemFile> files;
  auto add = [&](const std::string& local) { files.push_back({local, base_name(local)}); };
  add(g_flags.config_file_name);
  add(tc_data_path(kTcTableFile));
  add(tables_file_name());
  for (const IndexSlot& slot : g_tcdb.index_slots) add(tc_data_path(slot.file_name));
  add(tc_data_path(kTcNotesFile));
  add(g_settings.archive_file);
  return files;
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The status row under the READY line.
int s_status_pos = 0;
void status_line(const std::string& text) {
  set_cursor(s_status_pos);
  blank_field(s_status_pos - s_status_pos % 160, 80, kAttrNormal);
  console_write(text);
}

// A row's text that quotes a path: before and after are the fixed parts
// (CP437), path is UTF-8; the path is cut from the left so that the whole
// fits in 79 columns and the prompt after it stays on the row.
std::string quoting(const char* before, const std::string& path, const char* after) {
  const int room = 79 - static_cast<int>(std::strlen(before) + std::strlen(after));
  return before + shorten_path(path_on_screen(path), room) + after;
}

enum class Copy { Done, Skipped, Stop };

// One file: the overwrite question, the copy. temp receives the temporary
// to rename later (restore) or stays empty (backup renames at once).
Copy copy_system_file(const std::string& source_dos, const std::string& target_dos, bool defer, std::string& temp,
                      std::vector<std::string>& missing) {
  if (!path_exists(source_dos) || !file_exists(find_existing(source_dos))) {
    missing.push_back(source_dos);
    return Copy::Skipped;
  }
  const std::string source = find_existing(source_dos);
  const std::string target = path_for_write(target_dos);
  if (same_file(source, target)) {
    show_message("CANNOT COPY A FILE ONTO ITSELF");
    static_cast<void>(read_key());
    return Copy::Stop;
  }
  if (file_exists(target)) {
    status_line("\r" + quoting("File ", target_dos, " already exists. Overwrite it? (Y/N) "));
    if (ask_yes_no() != 'Y') return Copy::Skipped;
  }
  status_line("\r" + quoting("Writing to file ", target_dos, ""));
  if (copy_file(source, target, !defer, &temp) != 0) {
    show_message(quoting("ERROR COPYING TO FILE ", target_dos, ". Press any key"));
    static_cast<void>(read_key());
    return Copy::Stop;
  }
  return Copy::Done;
}

// True when the backup folder exists, or is a bare drive whose folder in
// the current directory is created when the first file is written to it.
bool backup_folder_ready(const std::string& path) {
  struct stat st {};
  if (path.empty() || (::stat(find_existing(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode))) return true;
  const bool bare_drive = path.size() >= 2 && path[1] == ':' && path.find_first_not_of("\\/", 2) == std::string::npos;
  if (!bare_drive) return false;
  const int letter = std::toupper(static_cast<unsigned char>(path[0])) - 'A';
  return letter >= 0 && letter < 26 && g_paths.drive_folders[static_cast<std::size_t>(letter)].empty();
}

}  // namespace

bool split_path(const std::string& text, std::string& drive, std::string& directory, std::string& name,
                std::string& extension) {
  std::string t = text;
  trim(t);
  drive.clear();
  directory.clear();
  name.clear();
  extension.clear();
  std::size_t colon = t.find(':');
  std::size_t at = 0;
  if (colon != std::string::npos) {
    if (colon != 1 || t.find(':', 2) != std::string::npos) return false;
    drive = t.substr(0, 2);
    at = 2;
  }
  std::size_t slash = t.find_last_of("\\/");
  if (slash != std::string::npos && slash >= at) {
    directory = t.substr(at, slash + 1 - at);
    at = slash + 1;
  }
  std::string rest = t.substr(at);
  if (!rest.empty() && bad_dos_file_name(rest) && !host_file_name(rest)) return false;
  std::size_t dot = rest.find_last_of('.');
  if (dot == std::string::npos || dot == 0) {
    name = rest;
  } else {
    name = rest.substr(0, dot);
    extension = rest.substr(dot + 1);
  }
  return true;
}

// The field shows the path's CP437 form and path stays the host's UTF-8;
// a folder typed with '/' gets '/' before the file names, as typed.
bool ask_backup_path(int kind, std::string& path) {
  std::string shown;
  if (!path_to_screen(g_settings.backup_dir, shown) || static_cast<int>(shown.size()) > kPathWidth) shown.clear();
  for (;;) {
    put_text(screen_pos(8, 16),
             kind == kDiskBackup ? "Enter [drive:path] to write backup files to:"
                                 : "Enter [drive:path] to read backup files from:",
             kAttrBright);
    set_cursor(screen_pos(9, 16));
    int start = static_cast<int>(shown.size());
    if (start >= kPathWidth) start = kPathWidth - 1;
    if (edit_field(shown, kPathWidth, kAttrMessage, {kKeyEnter}, kFieldFileName, start, false, true) == kKeyEsc)
      return false;
    path = path_from_screen(shown);
    std::string drive, directory, name, extension;
    if (split_path(path, drive, directory, name, extension)) {
      path = drive + directory;
      const char* separator = path.find('/') != std::string::npos ? "/" : "\\";
      if (!name.empty()) path += name + (extension.empty() ? "" : "." + extension) + separator;
      return true;
    }
    put_text_cursor(screen_pos(10, 16), "Invalid path specified - try again? (Y/N) ", kAttrBright);
    if (ask_yes_no() != 'Y') return false;
  }
}

int backup_or_restore(int kind, const std::string& path) {
  const bool backup = kind == kDiskBackup;
  if (!backup_folder_ready(path)) {
    show_message(quoting("BACKUP FOLDER ", path, " DOES NOT EXIST. Press any key"));
    static_cast<void>(read_key());
    return 0;
  }
  clear_screen();
  console_write(quoting(backup ? "READY TO BACK UP TO " : "READY TO RESTORE FROM ", path, ""));
  console_write("\n\n");
  s_status_pos = get_cursor();
  if (!ask_to_go_on("continue")) return 0;
  if (!backup) {
    // The files about to be replaced are complete and closed.
    static_cast<void>(tc_commit_save());
    static_cast<void>(tc_close_database());
  }
  std::vector<std::string> missing;
  std::vector<std::pair<std::string, std::string>> renames;  // restore: temporary, target
  bool stopped = false;
  for (const SystemFile& f : system_files()) {
    const std::string far = path + f.name;
    const std::string& source = backup ? f.local : far;
    const std::string& target = backup ? far : f.local;
    std::string temp;
    Copy c = copy_system_file(source, target, !backup, temp, missing);
    if (c == Copy::Stop) {
      stopped = true;
      break;
    }
    if (c == Copy::Done && !backup) renames.emplace_back(temp, path_for_write(target));
  }
  if (!backup) {
    if (stopped) {
      for (auto& [temp, target] : renames) engine_files().remove(temp.c_str());
      return 0;
    }
    // Every restored file takes its place in one commit: a crash on the
    // way is finished at the next open, so the files are never a mix of
    // the backup's and the current ones.
    if (!tc_rename_all(renames)) {
      // Without the marker nothing was renamed and the copies go; with it,
      // the next open finishes the renames, so they must stay.
      if (!path_exists(tc_data_path(kTcReplaceMarker)))
        for (auto& [temp, target] : renames) engine_files().remove(temp.c_str());
      show_message("ERROR COPYING THE RESTORED FILES INTO PLACE. Press any key");
      static_cast<void>(read_key());
      stopped = true;
    }
    // The code lists come from the restored tables file from now on.
    if (!stopped) static_cast<void>(load_tables());
  }
  if (stopped) return 0;
  set_cursor(s_status_pos);
  blank_field(s_status_pos - s_status_pos % 160, 80, kAttrNormal);
  console_printf("\r%s COMPLETED", backup ? "BACKUP" : "RESTORE");
  for (const std::string& m : missing) console_write("\n" + quoting("", m, " NOT FOUND, NOT COPIED"));
  return 1;
}

int copy_file(const std::string& source, const std::string& target, bool rename_now, std::string* temp) {
  FileLayer& files = engine_files();
  std::string work;
  // A new file beside the target, made exclusively, with the source's mode.
  if (!copy_to_temp(files, source, target, &work)) return 1;
  if (rename_now &&
      (files.rename(work.c_str(), target.c_str()) != 0 || files.sync_dir(folder_of(target).c_str()) != 0)) {
    files.remove(work.c_str());
    return 1;
  }
  if (temp) *temp = rename_now ? std::string() : work;
  return 0;
}
