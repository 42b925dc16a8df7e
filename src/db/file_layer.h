// The file layer: every call by which the program opens, changes, renames,
// removes or syncs a file of its own goes through one FileLayer, so that
// tests can stop or fail any of them (crash matrices, power-cut states,
// full disks). The program uses posix_files(); the engine puts the rollback
// journal on top while a commit is being gathered (engine_files()), and a
// test puts its own layer under it (g_engine.files, see base_files()).
//
// Reads and writes are positioned (pread/pwrite): there is no separate
// seek. Every call returns -1 on failure with errno set where the system
// set it. Only open_rw, create, read_at, write_at, size and close must be
// given by a layer; the others default to the POSIX calls, so a test layer
// over real descriptors need not repeat them (and one that must see them,
// like the journal and the crash layers, overrides them).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct FileLayer {
  virtual ~FileLayer() = default;
  // Opens an existing file for reading and writing: a descriptor, or -1.
  // The POSIX layer opens only a regular file, never through a symlink.
  virtual int open_rw(const char* path) = 0;
  // Creates or truncates a file, open for reading and writing: a
  // descriptor, or -1. The POSIX layer never through a symlink either.
  virtual int create(const char* path) = 0;
  // Reads up to n bytes at offset: the count read (0 at the end), or -1.
  virtual long read_at(int fd, std::int64_t offset, void* buf, std::size_t n) = 0;
  // Writes n bytes at offset: the count written, or -1.
  virtual long write_at(int fd, std::int64_t offset, const void* buf, std::size_t n) = 0;
  // The file's length in bytes, or -1.
  virtual std::int64_t size(int fd) = 0;
  // Closes the descriptor: 0, or -1.
  virtual int close(int fd) = 0;

  // Brings the file's data to the disk (fdatasync): 0, or -1.
  virtual int sync(int fd);
  // Cuts or extends the file to length bytes: 0, or -1.
  virtual int truncate(int fd, std::int64_t length);
  // Creates a new file that must not exist yet (O_EXCL: never through an
  // existing name or a symlink), open for reading and writing, with the
  // permission bits mode (less the umask): a descriptor, or -1.
  virtual int create_new(const char* path, mode_t mode);
  // Opens path with the open(2) flags given (O_CLOEXEC is always added;
  // mode for a file O_CREAT makes): a descriptor, or -1. For the files
  // whose opening needs more than open_rw and create say, such as
  // O_NOFOLLOW, O_NONBLOCK, O_APPEND or read-only. A layer that counts
  // changes counts this call as one when flags hold O_CREAT or O_TRUNC.
  virtual int open_with(const char* path, int flags, mode_t mode);
  // Renames from over to (rename(2), atomic in one folder): 0, or -1.
  virtual int rename(const char* from, const char* to);
  // Removes a file: 0, or -1 (a missing file is -1 as well).
  virtual int remove(const char* path);
  // Sets the file's permission bits (fchmod): 0, or -1.
  virtual int set_mode(int fd, mode_t mode);
  // The file's permission bits (st_mode & 07777), or -1.
  virtual int mode_of(int fd);
  // Brings the folder's entries (files created, renamed or removed) to the
  // disk: 0, or -1.
  virtual int sync_dir(const char* dir);

  // Opens an existing file for reading and writing without following a
  // symlink in its last component (O_NOFOLLOW): a descriptor, or -1.
  int open_rw_nofollow(const char* path);
  // Creates a new file under a unique name beside `beside` (beside +
  // ".XXXXXX", six letters or digits), exclusively, with mode: a
  // descriptor, or -1; *made gets the name. Never opens an existing name.
  int create_temp(const std::string& beside, mode_t mode, std::string* made);
  // Writes all n bytes at offset: true when every byte was written.
  bool write_all(int fd, std::int64_t offset, const void* buf, std::size_t n);
};

// The plain POSIX file layer (pread/pwrite, no seek calls).
FileLayer& posix_files();

// The file layer in use: the rollback journal while one is active, else
// base_files(). Untracked descriptors pass through the journal untouched,
// so every file of the program may use it.
FileLayer& engine_files();
// The layer under the journal: g_engine.files, or posix_files().
FileLayer& base_files();

// The folder part of a host path ("." for a bare name, "/" for a file in
// the root), and the last component.
std::string folder_of(const std::string& path);
std::string name_of(const std::string& path);

// Whole-file rewrites of small files (the tables file, TIMER.$$$,
// LASTEMP.$$$ ...): data goes to a new temporary beside host (created
// exclusively, mode given), is synced, renamed over host, and host's folder
// is synced. False on any failure; the temporary is then gone and host
// untouched. Every call goes through files.
bool replace_file(FileLayer& files, const std::string& host, std::string_view data, mode_t mode);
// The same through engine_files() with mode 0600.
bool replace_file(const std::string& host, std::string_view data);

// Copies the whole of file `from` into a new temporary beside `to`
// (exclusively, with from's permission bits), syncs it and puts its name
// in *temp: true when all of it was written. On failure the temporary is
// removed. Nothing is renamed: the caller commits it.
bool copy_to_temp(FileLayer& files, const std::string& from, const std::string& to, std::string* temp);
