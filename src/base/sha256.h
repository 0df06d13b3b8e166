// SHA-256 of a file, for the run report. One small function so that each platform can
// back it as suits it (a small digest of our own here, base/sha256_digest.h; BCrypt on
// Windows).
#pragma once

#include <string>

namespace tuflash {

// The SHA-256 of the file at the host path `path` in 64 lower-case hex digits; "" with the
// OS's or the library's reason in `*error` when it cannot be read.
std::string sha256_of_file(const std::string& path, std::string* error);

}  // namespace tuflash
