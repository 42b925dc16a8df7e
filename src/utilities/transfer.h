// Export, import, archive and unarchive: timecards move between
// installations and to and from the archive file in the transfer file
// format (utilities/transfer_file.h).
//
// Every batch of database writes is one commit (tc_commit_save): import's
// and unarchive's appends every g_utilities.transfer_batch cards and at the end,
// archive's erasing and export's flag rewrite likewise; a failure stops at
// the last whole commit and the count says which cards went in. Export
// writes its file under a temporary name beside the target and renames it
// over; the archive block reaches the disk before any card is erased;
// unarchive rewrites the archive through a temporary file renamed over it.
#pragma once

#include <cstdint>
#include <string>

struct TransferRequest {
  int kind = 0;               // DiskKind: export, archive, import or unarchive
  std::string file;           // DOS-style name of the transfer or archive file
  std::string from, to;       // FROM and TO as typed (MM/DD/YY), empty: no bound
  bool archive_done = false;  // archive: the block was written and the cards erased
};

// "Enter STARTING DATE: " and "Enter ENDING   DATE: " with empty dates
// allowed; false on Esc.
bool ask_date_range(std::string& from, std::string& to);
// Export and archive: the date range and the file; false when cancelled.
bool ask_transfer_file(TransferRequest& request);
// Import and unarchive: the file (unarchive: first the range); false when cancelled.
bool ask_source_file(TransferRequest& request);

// The scan, the warnings and the writing of an export or archive: the
// number of cards found when the operation started, else 0.
long export_or_archive(TransferRequest& request);

// Reads a transfer or archive file into the database: the cards added.
long read_transfer_file(TransferRequest& request);

// The warning box of kind with n cards and the question: 1 to go on.
int confirm_transfer_warning(int kind, long n);

// The stored-date bounds of a typed range ("00000000" / "99999999" for
// empty dates).
void transfer_bounds(const std::string& from, const std::string& to, std::string& lower, std::string& upper);
