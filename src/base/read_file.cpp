/*
 * Reads a file through one descriptor, 4096 bytes at a time, repeating a read that a signal
 * interrupted. A read that fails midway leaves the bytes gathered so far in the string.
 */
#include "base/read_file.h"

#include <cerrno>

#include "base/file_io.h"
#include "base/unique_fd.h"

namespace tuflash {

bool read_file(const std::string& path, std::string* text) {
  text->clear();
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return false;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    text->append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace tuflash
