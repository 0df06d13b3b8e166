// Writing a whole buffer to a descriptor: write(2) and pwrite(2) may take part of it, or be
// interrupted by a signal before taking any. These loops retry until all is written and
// stop at the first real failure. They call nothing but the system call, so a signal
// handler may use write_all.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "base/file_io.h"

namespace tuflash {

namespace write_detail {

// The one loop: `write_at(p, n, done)` writes up to `n` bytes from `p`, `done` bytes into
// the buffer, and returns what write(2) would. Returns how many bytes were written.
template <typename WriteAt>
std::size_t write_loop(const void* data, std::size_t n, WriteAt write_at) {
  const char* p = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < n) {
    const ssize_t w = write_at(p + done, n - done, done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    done += static_cast<std::size_t>(w);
  }
  return done;
}

}  // namespace write_detail

// Writes as much of the `n` bytes at `data` to `fd` as it takes now, retrying EINTR and
// partial writes, and returns how many it took: fewer than `n` when a write fails (errno
// says why; EAGAIN for a non-blocking `fd` that is full) or takes nothing. `calls`, when
// given, counts the write calls made.
inline std::size_t write_some(int fd, const void* data, std::size_t n,
                              std::uint64_t* calls = nullptr) {
  return write_detail::write_loop(data, n, [&](const char* p, std::size_t left, std::size_t) {
    if (calls != nullptr) ++*calls;
    return ::write(fd, p, left);
  });
}

// Writes the `n` bytes at `data` to `fd`. False at the first write that fails or takes
// nothing; errno says why (for a failure), and what went before stays written. A
// non-blocking `fd` that is full fails with EAGAIN.
inline bool write_all(int fd, const void* data, std::size_t n) {
  return write_some(fd, data, n) == n;
}

// The same at file offset `offset`, leaving the file position as it was.
inline bool pwrite_all(int fd, const void* data, std::size_t n, off_t offset) {
  return write_detail::write_loop(data, n, [&](const char* p, std::size_t left, std::size_t done) {
           return ::pwrite(fd, p, left, offset + static_cast<off_t>(done));
         }) == n;
}

}  // namespace tuflash
