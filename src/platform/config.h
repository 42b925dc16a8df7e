// The configuration file: key=value lines that say where the files live.
// Read once at start-up, before any other file is opened; it fills
// g_settings (platform/settings.h) and the drive folders of the path layer
// (platform/paths.h). A missing file is normal: every setting has a default.
//
// Lines end in CR LF (a last line without an ending counts). A line whose
// first character is Ctrl-Z is ignored; a line that is empty or starts with
// '*' after trimming is a comment; every other line is KEY=VALUE, both sides
// trimmed of spaces, the key compared without regard to case:
//   DATA, SYSTEM, ID, BACKUP  directories: a '\' is appended unless the
//                             value already ends in '\' or '/'
//   X:  (one letter)          the folder drive X stands for (a directory)
//   EXPORT, ARCHIVE           file names, kept as they stand
//   PRINTER                   spooler command, or a device or file path
//   PRINTCODE                 CP437 or UTF-8: the code of the printed bytes
//                             (default UTF-8 to a command, CP437 to a
//                             device or file)
//   PWKEY                     password key of the tables file, 0-255
//                             (decimal, or hexadecimal after 0x)
//   TIMERWARN                 hours after which a running timer is named
//                             at start-up, 0-9999 (0: never; default 10)
// Other keys, and keys longer than 29 characters, are ignored. Lines are
// read whole, however long.
#pragma once

#include <string>
#include <string_view>

enum class ConfigStatus {
  Ok,          // the file was read; its settings are in place
  Missing,     // no such file (or unreadable): the defaults stay
  BadLine,     // a line without '=', or a PWKEY, TIMERWARN or PRINTCODE out of range; see message
  NotRegular,  // a FIFO, a device or a folder: nothing read; see message
};

// Reads the configuration file file_name and applies it. On BadLine,
// *message holds the text to print on the plain console
// ("\nINVALID LINE ITEM IN .INI FILE:\n  Line='...'"); the caller then ends
// the program with exit code 0 without the shutdown sequence. Settings of
// the lines before the bad one are applied. On NotRegular *message holds
// "\nCONFIGURATION FILE name IS NOT A REGULAR FILE"; the caller ends with
// status 1.
ConfigStatus read_config(std::string_view file_name, std::string* message);

// Applies the lines of a whole file's text; as read_config() after opening.
ConfigStatus apply_config_text(std::string_view text, std::string* message);
