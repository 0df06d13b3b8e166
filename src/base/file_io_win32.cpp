// pread and pwrite for the Windows C runtime: a seek to the offset, the transfer, and a
// seek back. The tool never shares a descriptor between threads, so nothing can move the
// position in between.
#include <cerrno>
#include <climits>

#include "base/file_io.h"

namespace {

template <typename Transfer>
ssize_t at_offset(int fd, off_t offset, Transfer transfer) {
  const __int64 was = _lseeki64(fd, 0, SEEK_CUR);
  if (was < 0 || _lseeki64(fd, offset, SEEK_SET) < 0) return -1;
  const int done = transfer();
  const int saved = errno;
  _lseeki64(fd, was, SEEK_SET);
  errno = saved;
  return done;
}

unsigned clamp(std::size_t n) { return n > INT_MAX ? INT_MAX : static_cast<unsigned>(n); }

}  // namespace

ssize_t pread(int fd, void* buf, std::size_t n, off_t offset) {
  return at_offset(fd, offset, [&] { return _read(fd, buf, clamp(n)); });
}

ssize_t pwrite(int fd, const void* buf, std::size_t n, off_t offset) {
  return at_offset(fd, offset, [&] { return _write(fd, buf, clamp(n)); });
}
