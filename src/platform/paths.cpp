/*
 * Turns DOS-style paths into host paths and finds files whatever the letter case of their names.
 * host_path() works on text alone, using the drive folders in g_paths; resolve() then walks the
 * result on disk, folder by folder. Lookup, existence test and write path are built from these
 * two, while deletion resolves only the parent and then takes every matching name. Drive folders
 * must be set before the paths that use them are converted. The remaining functions prepare paths
 * for messages and the screen.
 */
#include "platform/paths.h"

#include "platform/cp437.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <vector>

PathState g_paths;

namespace {

// Only a-z change, whatever the locale. The bytes of a UTF-8 letter stay as they are, so accented
// letters match only in the same case.
char upper_ascii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (upper_ascii(a[i]) != upper_ascii(b[i])) return false;
  return true;
}

// Only a letter counts as a drive, so "1:X" remains an ordinary file name.
bool is_drive_prefix(std::string_view p) {
  return p.size() >= 2 && p[1] == ':' && upper_ascii(p[0]) >= 'A' && upper_ascii(p[0]) <= 'Z';
}

// '\' becomes '/', runs of separators count once, a trailing separator is
// dropped (except for the root itself).
std::string normalise(std::string_view p) {
  std::string out;
  out.reserve(p.size());
  for (char c : p) {
    if (c == '\\') c = '/';
    // Both separators are '/' by now, so a mixed run such as "\/" also shrinks to one.
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// An empty dir means the current directory and adds no '/', which would turn a relative name into
// one at the root.
std::string join(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  if (dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

bool exists(const std::string& host) {
  struct stat st;
  // lstat does not follow links, so a link whose target is gone still counts as an existing name.
  return lstat(host.empty() ? "." : host.c_str(), &st) == 0;
}

bool is_directory(const std::string& host) {
  struct stat st;
  return stat(host.empty() ? "." : host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The names in dir that equal name ignoring letter case, in name order.
std::vector<std::string> names_ignoring_case(const std::string& dir, std::string_view name) {
  std::vector<std::string> found;
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return found;
  while (dirent* e = readdir(d)) {
    std::string_view entry = e->d_name;
    if (entry == "." || entry == "..") continue;
    if (same_ignoring_case(entry, name)) found.emplace_back(entry);
  }
  closedir(d);
  // readdir gives no fixed order. Sorting makes the choice repeatable, and byte order puts
  // HOURDESK.TBL before hourdesk.tbl.
  std::sort(found.begin(), found.end());
  return found;
}

struct Resolved {
  std::string path;  // folders (and the last name when found) as they are on disk
  bool found;        // the last component exists
};

// Walks the host path folder by folder, taking the exact name where it
// exists and else a name that differs only in case.
Resolved resolve(const std::string& host) {
  // found starts true and is cleared only by a component that matches nothing, so an empty path,
  // the current directory, counts as found.
  Resolved r{"", true};
  std::string_view rest = host;
  if (!rest.empty() && rest.front() == '/') {
    r.path = "/";
    rest.remove_prefix(1);
  }
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    bool last = slash == std::string_view::npos;
    rest = last ? std::string_view() : rest.substr(slash + 1);
    std::string exact = join(r.path, part);
    // "." and ".." are taken as they are, since names_ignoring_case() skips them.
    if (part == "." || part == ".." || exists(exact)) {
      r.path = exact;
      continue;
    }
    std::vector<std::string> names = names_ignoring_case(r.path, part);
    if (!names.empty()) {
      r.path = join(r.path, names.front());
      continue;
    }
    // Not there under any case: the rest stays as given.
    r.path = exact;
    // The folders matched so far keep their names on disk: with a folder "data", "DATA/NEW/X"
    // becomes "data/NEW/X".
    if (!rest.empty()) r.path = join(r.path, rest);
    r.found = false;
    return r;
  }
  return r;
}

}  // namespace

void reset_paths() { g_paths = PathState{}; }

void set_drive_folder(char letter, std::string_view folder) {
  char l = upper_ascii(letter);
  if (l < 'A' || l > 'Z') return;
  // An empty folder removes the entry, and the drive goes back to the folder named after its
  // letter.
  g_paths.drive_folders[static_cast<std::size_t>(l - 'A')] = normalise(folder);
}

std::string host_path(std::string_view dos_path) {
  if (!is_drive_prefix(dos_path)) return normalise(dos_path);
  char letter = upper_ascii(dos_path[0]);
  // is_drive_prefix() has made sure of a letter, so the index stays within 0-25.
  std::string folder = g_paths.drive_folders[static_cast<std::size_t>(letter - 'A')];
  if (folder.empty()) folder = std::string(1, letter);
  std::string_view rest = dos_path.substr(2);
  while (!rest.empty() && (rest.front() == '\\' || rest.front() == '/')) rest.remove_prefix(1);
  if (rest.empty()) return folder;
  // A drive folder of "/" gives "//etc" here, which normalise() reduces to "/etc".
  return normalise(folder + "/" + std::string(rest));
}

std::string find_existing(std::string_view dos_path) {
  std::string host = host_path(dos_path);
  Resolved r = resolve(host);
  // On a miss the caller gets the path as converted, not the partly matched one in r.path.
  return r.found ? r.path : host;
}

bool path_exists(std::string_view dos_path) { return resolve(host_path(dos_path)).found; }

std::string path_for_write(std::string_view dos_path) {
  if (is_drive_prefix(dos_path)) {
    char letter = upper_ascii(dos_path[0]);
    if (g_paths.drive_folders[static_cast<std::size_t>(letter - 'A')].empty()) {
      std::string folder(1, letter);
      // The lookup ignores case so that an existing "c" is used instead of adding "C". The result
      // of mkdir is not checked here; a failure shows when the caller opens the file.
      if (names_ignoring_case("", folder).empty()) mkdir(folder.c_str(), 0777);
    }
  }
  return resolve(host_path(dos_path)).path;
}

bool remove_every_case(std::string_view dos_path) {
  std::string host = host_path(dos_path);
  std::size_t slash = host.rfind('/');
  // For a name directly under the root the slash itself is kept, as an empty parent would mean the
  // current directory.
  std::string parent = slash == std::string::npos ? std::string() : host.substr(0, slash == 0 ? 1 : slash);
  std::string name = slash == std::string::npos ? host : host.substr(slash + 1);
  if (!parent.empty()) {
    Resolved p = resolve(parent);
    if (!p.found) return true;  // no folder, so no file either
    parent = p.path;
  }
  if (!is_directory(parent)) return true;
  bool all_gone = true;
  for (const std::string& entry : names_ignoring_case(parent, name)) {
    std::string victim = join(parent, entry);
    // A file that vanished in the meantime (ENOENT) counts as gone. A folder of that name is left
    // in place and makes the result false, but the other matches are still tried.
    if (is_directory(victim) || (unlink(victim.c_str()) != 0 && errno != ENOENT)) all_gone = false;
  }
  return all_gone;
}

std::string folder_for_message(std::string_view dos_dir) {
  std::string host = dos_dir.empty() ? std::string(".") : find_existing(dos_dir);
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(host, ec);
  if (ec) p = host;
  // Normalising "/home/x/." leaves "/home/x/", so the trailing separator is removed afterwards,
  // except from the root.
  std::string text = p.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

bool path_to_screen(std::string_view host_text, std::string& shown) {
  shown.clear();
  return utf8_to_cp437(host_text, &shown, true);
}

std::string path_on_screen(std::string_view host_text) {
  std::string shown;
  static_cast<void>(utf8_to_cp437(host_text, &shown, true));
  return shown;
}

std::string path_from_screen(std::string_view typed) { return cp437_to_utf8(typed); }

std::string shorten_path(std::string_view shown, int width) {
  // Below 4 columns there is no room for the mark and a character, so the start is cut plainly; a
  // negative width gives an empty string. With width 10, "/srv/hours/X.TBL" becomes "...s/X.TBL".
  if (width < 4 || static_cast<int>(shown.size()) <= width) return std::string(shown.substr(0, std::max(width, 0)));
  return "..." + std::string(shown.substr(shown.size() - static_cast<std::size_t>(width - 3)));
}
