// The data folder's lock: one program (or one writing command) at a time
// on the same timecard files. An exclusive flock on HOURDESK.LCK in the
// DATA folder, held from before the first timecard file is opened until the
// process ends; the file holds the holder's process id as text. The kernel
// drops the lock when the process dies, so a killed program never blocks
// the next one.
#pragma once

#include <string>

// The message shown when another process holds the lock.
std::string data_lock_message(int holder_pid);

// Takes the lock on HOURDESK.LCK in data_dir (a DOS-style folder prefix as
// in the DATA setting; "" is the current folder). True when this process
// holds it (also when it already did). False when another process holds
// it: holder_pid is then its process id as the file gives it (0 when
// unreadable), or -1 when the lock file cannot be made at all.
bool acquire_data_lock(const std::string& data_dir, int& holder_pid);

// Lets go of the lock (the file stays; only the lock matters).
void release_data_lock();
