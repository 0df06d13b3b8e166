// Replacing a file on a POSIX host: rename(2) replaces the name in one step, fsync(2) gets
// the data to the disk first, and the new file gets the old one's mode and owner by
// fchmod and fchown.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "base/atomic_file_host.h"

namespace tuflash::atomic_file_host {

namespace {

struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};

}  // namespace

std::string replaced_path(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  // A link that leads nowhere is replaced itself, as there is no file behind it.
  const std::unique_ptr<char, FreeDeleter> real(::realpath(path.c_str(), nullptr));
  return real ? std::string(real.get()) : path;
}

std::size_t name_start(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

void take_over_mode(int fd, const std::string& /*temp*/, int old_fd, const std::string& /*old*/) {
  struct stat st {};
  if (::fstat(old_fd, &st) != 0) return;
  // The owner first, as changing it clears the set-user-ID and set-group-ID bits. Only root
  // may give a file away; anyone else may still give it the old group, if theirs. Where
  // neither is allowed the new file stays this user's.
  if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
    [[maybe_unused]] const int group = ::fchown(fd, static_cast<uid_t>(-1), st.st_gid);
  }
  ::fchmod(fd, st.st_mode & 07777);
}

bool flush_to_disk(int fd) { return ::fsync(fd) == 0; }

bool replace(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace tuflash::atomic_file_host
