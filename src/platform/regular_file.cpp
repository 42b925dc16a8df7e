#include "platform/regular_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

RegularRead read_regular_file(const std::string& host, std::string* out, Links links) {
  out->clear();
  // O_NONBLOCK: opening a FIFO without a writer returns at once; the
  // non-regular file is then refused before anything is read from it.
  int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  if (links == Links::Refuse) flags |= O_NOFOLLOW;
  const int fd = ::open(host.c_str(), flags);
  if (fd < 0) {
    if (errno == ENOENT) return RegularRead::Missing;
    // ELOOP: a symlink under O_NOFOLLOW; ENXIO: a socket, or a device with
    // nothing behind it.
    if (errno == ELOOP || errno == ENXIO || errno == EISDIR) return RegularRead::NotRegular;
    return RegularRead::Failed;
  }
  struct stat st {};
  RegularRead result = RegularRead::Ok;
  if (::fstat(fd, &st) != 0) {
    result = RegularRead::Failed;
  } else if (!S_ISREG(st.st_mode)) {
    result = RegularRead::NotRegular;
  } else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    // Once it is known to be a regular file, it is read as any other.
    result = RegularRead::Failed;
  } else {
    // Straight into room for all of it and one byte more, so that the end
    // is met without growing; a file that grew meanwhile goes on piece by
    // piece.
    out->resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t have = 0;
    for (;;) {
      if (have == out->size()) out->resize(have + 65536);
      const ssize_t n = ::read(fd, out->data() + have, out->size() - have);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        result = RegularRead::Failed;
        break;
      }
      if (n == 0) break;
      have += static_cast<std::size_t>(n);
    }
    out->resize(have);
  }
  ::close(fd);
  if (result != RegularRead::Ok) out->clear();
  return result;
}
