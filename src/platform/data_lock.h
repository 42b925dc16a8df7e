// One program per data folder: an advisory lock (flock, exclusive) on the
// file HOURDESK.LCK in the DATA folder, held from before the timecard files
// are opened until the process ends. The file holds the holder's process
// id as text. The kernel drops the lock when the holder dies, however it
// dies, so a killed program never blocks the next start; the file itself
// is left in place (removing it would let two programs lock two different
// files of the same name).
#pragma once

#include <string>
#include <string_view>

inline constexpr const char* kDataLockName = "HOURDESK.LCK";

// Readers and commits: a reading command (report, cards, check, timer)
// holds HDREAD.LCK in the DATA folder shared for the whole of its reading;
// the program holding the folder's lock takes it exclusively for the
// moments a commit changes the files. A reader therefore waits for a
// commit in progress and a commit waits for the readers: a reader always
// sees whole saves.
inline constexpr const char* kReadLockName = "HDREAD.LCK";

// Takes the lock of data_dir (the DATA setting: a DOS-style or host folder
// path ending in a separator, "" for the current folder). True when this
// process holds it afterwards (taking it again is a no-op). False when it
// cannot be had: holder_pid is then the process id the holder wrote, or 0
// when the lock file cannot be created or opened at all (a folder that is
// missing or not writable).
bool acquire_data_lock(const std::string& data_dir, int& holder_pid);

// Gives the lock up (closing the file ends it); nothing when none is held.
void release_data_lock();

// Around the file changes of a commit: readers are kept out (waiting for
// those already reading) from the first call to the matching end. Calls
// nest. Nothing without the folder's lock (or when HDREAD.LCK could not be
// made beside it).
void begin_commit_exclusion();
void end_commit_exclusion();

// Holds a commit's exclusion for a scope.
struct CommitExclusion {
  CommitExclusion() { begin_commit_exclusion(); }
  ~CommitExclusion() { end_commit_exclusion(); }
  CommitExclusion(const CommitExclusion&) = delete;
  CommitExclusion& operator=(const CommitExclusion&) = delete;
};

// A reading command: waits until no commit is in progress in data_dir (as
// for acquire_data_lock) and keeps commits out until end_reading(). False
// when the lock file cannot be opened (a folder the reader may not write
// that holds none): the caller then reads without it.
bool begin_reading(const std::string& data_dir);
void end_reading();

// The process id a lock file's text names (decimal digits after optional
// blanks, up to the first other character); 0 when it names none.
int parse_lock_holder(std::string_view text);
