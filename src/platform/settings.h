// Program settings: where the files live, the printer command and the key
// that scrambles the passwords in the tables file. Filled once at start-up
// from the configuration file (platform/config.h) before any file is opened;
// every layer reads them, nothing changes them afterwards.
//
// Directory settings are prefixes: a file's path is the setting followed
// directly by its name. Values from the configuration file end in '\' (or
// '/'); the defaults are used as they stand. Drive folders of `X:=folder`
// lines live in the path layer (platform/paths.h).
#pragma once

#include <cstdint>
#include <string>

// The password key used when the configuration names none.
inline constexpr std::uint8_t kDefaultPasswordKey = 0x35;

// The code of the bytes sent to the printer: the files' CP437 as they are,
// or UTF-8, which a spooler's text filter expects.
enum class PrintCode : std::uint8_t {
  Automatic,  // UTF-8 to a spooler command, CP437 to a device or file
  Cp437,
  Utf8,
};

struct Settings {
  std::string data_dir;                             // DATA: timecard files, LASTEMP.$$$, TIMER.$$$
  std::string system_dir;                           // SYSTEM: the tables file HOURDESK.TBL
  std::string id_dir;                               // ID: read and kept, used by nothing
  std::string backup_dir = "A:";                    // BACKUP: drive or folder of backups
  std::string export_file = "A:XFER.DAT";           // EXPORT: full name of the transfer file
  std::string archive_file = "HOURDESK.ARK";        // ARCHIVE: full name of the archive file
  std::string printer = "lp";                       // PRINTER: spooler command, or a device/file path
  PrintCode print_code = PrintCode::Automatic;      // PRINTCODE: CP437 or UTF-8 overrides the choice
  std::uint8_t password_key = kDefaultPasswordKey;  // PWKEY: scrambling key of stored passwords, 0-255
  int timer_warn_hours = 10;                        // TIMERWARN: hours after which a running timer is named
                                                    // at start-up and by `hourdesk timer`; 0 never
  std::string server;                               // SERVER: libpq connection string or URI of the office
                                                    // server (push and pull); empty: the PG* variables
  std::string installation;                         // INSTALLATION: this installation's name on the server;
                                                    // empty: the host name
};
extern Settings g_settings;

// Puts every setting back to its default.
void reset_settings();
