// Backup and restore of every system file: the configuration file, the
// timecard table, the tables file, the four indexes, the notes file and
// the archive file, each copied from the folder it really lives in (the
// configuration file as it was opened, the tables file from SYSTEM, the
// archive as the ARCHIVE setting names it) to a backup drive or folder
// under its own name, and back. Every copy goes to a temporary name in
// the target folder and is renamed over the target after a checked write,
// sync and close; a restore puts its files in place only once every copy
// succeeded, with the timecard files closed.
#pragma once

#include <string>

// Splits a typed path into drive ("X:" or empty), folder (up to and with
// the last '\' or '/') and the last component's name and extension. False
// when a ':' stands anywhere but second, or the last component is neither
// a DOS 8.3 name nor a valid name of a host file (letter case kept).
bool split_path(const std::string& text, std::string& drive, std::string& directory, std::string& name,
                std::string& extension);

// The prompt for the backup drive or folder: false when cancelled; path
// ends in '\' or ':' (or is empty) so file names can be appended.
bool ask_backup_path(int kind, std::string& path);

// Copies every system file to (backup) or from (restore) path: 1 when all
// were handled, 0 when stopped.
int backup_or_restore(int kind, const std::string& path);

// Copies the host file source to the host file target through a temporary
// file beside the target (renamed over it when rename_now): 0 on success.
// Without rename_now the temporary's host path is left in *temp.
int copy_file(const std::string& source, const std::string& target, bool rename_now, std::string* temp);
