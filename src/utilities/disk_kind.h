// The six disk operations by number, as the utilities menu starts them
// and as export, import, backup and restore are told which one they run.
#pragma once

enum DiskKind : int {
  kDiskExport = 1,
  kDiskArchive = 2,
  kDiskImport = 3,
  kDiskUnarchive = 4,
  kDiskBackup = 5,
  kDiskRestore = 6,
};
