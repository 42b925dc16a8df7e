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
  } else {
    out->reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) != 0) {
      if (n < 0) {
        if (errno == EINTR) continue;
        result = RegularRead::Failed;
        break;
      }
      out->append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  if (result != RegularRead::Ok) out->clear();
  return result;
}
