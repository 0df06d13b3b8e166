// Writing a whole buffer to a descriptor: write(2) and pwrite(2) may take part of it, or be
// interrupted by a signal before taking any. These loops retry until all is written and
// stop at the first real failure. They call nothing but the system call, so a signal
// handler may use write_all.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace tuflash {

// Writes the `n` bytes at `data` to `fd`, retrying EINTR. False at the first write that
// fails or takes nothing; errno says why (for a failure), and what went before stays
// written. A non-blocking `fd` that is full fails with EAGAIN.
inline bool write_all(int fd, const void* data, std::size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// The same at file offset `offset`, leaving the file position as it was.
inline bool pwrite_all(int fd, const void* data, std::size_t n, off_t offset) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t w = ::pwrite(fd, p, n, offset);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
    offset += w;
  }
  return true;
}

}  // namespace tuflash
