// SHA-256 of a file with the digest of our own (base/sha256_digest.h): the program loads no
// cryptography library at start-up for the one report field that needs it.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/sha256.h"
#include "base/sha256_digest.h"
#include "base/unique_fd.h"

namespace tuflash {

std::string sha256_of_file(const std::string& path, std::string* error) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    *error = std::strerror(errno);
    return "";
  }
  Sha256Digest digest;
  unsigned char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = std::strerror(errno);
      return "";
    }
    if (n == 0) break;
    digest.update(buf, static_cast<std::size_t>(n));
  }
  return digest.hex_digest();
}

}  // namespace tuflash
