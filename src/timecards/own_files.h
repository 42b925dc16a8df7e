// The files the program keeps: the timecard table, its indexes and notes,
// the journal, the lock files (HOURDESK.LCK, HDREAD.LCK), the pulled-folder
// mark and the installation identity, the tables file, the rates file, the
// configuration, TIMER.$$$, LASTEMP.$$$ and the archive. A report file, a listing file and
// `hourdesk report -o` are user-named and may be reached through a link,
// but never one of these: writing a report over the open table would lose
// every card. Files are told apart by device and inode, so that a second
// name, a link or another letter case of one of them is caught too.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

// The one message of a refused report, listing or `report -o` target.
inline constexpr const char* kOwnFileRefusal = "CANNOT WRITE A REPORT OVER A HOURDESK FILE";

// The DOS-style names of the program's files under the settings in force
// (those that do not exist included).
std::vector<std::string> own_file_names();

// True when st (from fstat of an open file, or stat) is one of the
// program's files that exist now.
bool is_own_file(const struct stat& st);

// True when the host path names (after following links) one of the
// program's files; false when nothing is there.
bool names_own_file(const std::string& host_path);

// Opens a report or listing file (host path; links followed, as a shell
// redirection would) for writing from its start, or nullptr. Nothing of an
// existing file is cut before it is known not to be one of the program's
// files: then *own is true, the file is untouched and nullptr comes back.
std::FILE* open_report_file(const std::string& host_path, bool* own);

// At start-up, with the folder's lock held and any interrupted commit,
// pack or restore finished: removes what the program's own operations
// leave behind when they are stopped: temporaries of its files (NAME plus
// "." and six letters or digits, the form whole-file rewrites, restores
// and journals write), the index rebuild's HD_*.$$$, the pack's new files,
// IO.NDX and _TEMP_.ARK. Only regular files of exactly these names go;
// outside the DATA folder (the tables file's, the archive's, the
// configuration's folder, which another installation may share) only
// those older than a minute. Nothing while PACKDONE.$$$ still asks for
// its renames. The count removed.
int remove_stale_temporaries();
