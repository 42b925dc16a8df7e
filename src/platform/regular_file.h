// Reading the small files the program keeps beside its database (the
// configuration, the tables file, TIMER.$$$, LASTEMP.$$$). A FIFO or a
// device put under such a name must never hang the program, and a symlink
// planted in a shared folder must never be read for the program's own
// file: the file is opened without blocking, and only a regular file is
// read.
#pragma once

#include <string>

enum class RegularRead {
  Ok,          // the whole file is in *out
  Missing,     // no file of that name (ENOENT)
  NotRegular,  // a FIFO, device, folder or socket; or a symlink where links are refused
  Failed,      // it exists but cannot be read (permission, an I/O error, a path through a non-folder)
};

// Whether a link in the last component of the name is followed.
enum class Links { Follow, Refuse };

// Reads the file at host path into *out (replacing its contents). Never
// blocks on a FIFO or a device, never reads one; with Links::Refuse a
// symlink is NotRegular.
RegularRead read_regular_file(const std::string& host, std::string* out, Links links);
