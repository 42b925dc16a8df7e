// The path layer: every file the program opens, creates or deletes goes
// through it. Settings and prompts hold DOS-style paths; this turns them
// into host paths:
//   - '\' and '/' both separate folders (repeated separators count once);
//   - a drive prefix "X:" (either case) stands for the folder that the
//     configuration line `X:=folder` names, else for a folder named X (upper
//     case) in the current directory, created when a file is first written
//     there; "X:NAME" and "X:\NAME" both name a file in that folder;
//   - a path that starts with a separator starts at the root.
// The host file system is case-sensitive, the program's names are not:
// looking up an existing file accepts a name that differs only in letter
// case when no file has the exact name. Files the program creates keep the
// names they are given (the program's own names are upper case).
#pragma once

#include <array>
#include <string>
#include <string_view>

struct PathState {
  std::array<std::string, 26> drive_folders;  // host folder of drive A-Z from `X:=folder`; "" none
};
extern PathState g_paths;

// Forgets every drive folder.
void reset_paths();

// Makes drive letter (A-Z, either case) stand for folder (a host or
// DOS-style path, a trailing separator allowed). Other characters are
// ignored.
void set_drive_folder(char letter, std::string_view folder);

// The host path of a DOS-style path, without looking at the disk.
std::string host_path(std::string_view dos_path);

// The host path of an existing file or folder: the exact name where it
// exists, else, folder by folder, an entry whose name differs only in
// letter case (the first in name order). When nothing matches, the result
// is host_path(), so that opening it fails in the ordinary way.
std::string find_existing(std::string_view dos_path);

// True when find_existing() names something that exists.
bool path_exists(std::string_view dos_path);

// The host path to create or rewrite a file at: an existing file under any
// letter case is the one rewritten (no second copy appears beside it);
// otherwise the name as given, in the folders found as find_existing()
// finds them. A drive folder in the current directory is created here when
// it is missing.
std::string path_for_write(std::string_view dos_path);

// Deletes the file under every letter case that find_existing() could
// find. True when afterwards no such file remains.
bool remove_every_case(std::string_view dos_path);

// The folder of a directory setting (DOS-style, ending in a separator; ""
// the current folder) as an absolute host path without a trailing '/', for
// messages that name it.
std::string folder_for_message(std::string_view dos_dir);

// Paths on the page: host names are UTF-8, the page and the keyboard give
// CP437 bytes. The text of a host path as the page shows it; false when a
// letter of it has no CP437 form (shown as '?'), so that a prompt does not
// preset a name it could not give back.
bool path_to_screen(std::string_view host_text, std::string& shown);
// The text of a host path for a message (a letter without CP437 form as '?').
std::string path_on_screen(std::string_view host_text);
// A path as typed on the page (CP437 bytes) in the host's UTF-8.
std::string path_from_screen(std::string_view typed);
// A path for a message of at most width characters: cut from the left,
// "..." marking the cut, so that its end (the file's name) stays.
std::string shorten_path(std::string_view shown, int width);
