// Replacing a file on Windows: MoveFileEx with MOVEFILE_REPLACE_EXISTING replaces the name
// in one step (rename() of the C runtime refuses a name that exists), _commit gets the
// data to the disk first, and the new file takes the old one's hidden and system
// attributes (a read-only file is never replaced: dos_name_win32.cpp refuses to write it).
#include <io.h>
#include <windows.h>

#include <cerrno>

#include "base/atomic_file_host.h"

namespace tuflash::atomic_file_host {

std::string replaced_path(const std::string& path) { return path; }

std::size_t name_start(const std::string& path) {
  // C:NAME is NAME in drive C's current directory.
  const std::size_t separator = path.find_last_of("\\/:");
  return separator == std::string::npos ? 0 : separator + 1;
}

void take_over_mode(int /*fd*/, const std::string& temp, int /*old_fd*/, const std::string& old) {
  const DWORD attributes = GetFileAttributesA(old.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  const DWORD kept = attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  if (kept != 0) SetFileAttributesA(temp.c_str(), kept | FILE_ATTRIBUTE_ARCHIVE);
}

bool flush_to_disk(int fd) { return ::_commit(fd) == 0; }

bool replace(const std::string& from, const std::string& to) {
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) !=
      0)
    return true;
  switch (GetLastError()) {
    case ERROR_ACCESS_DENIED:  // also a file that another program holds open
    case ERROR_SHARING_VIOLATION:
      errno = EACCES;
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      errno = ENOSPC;
      break;
    default:
      errno = EIO;
  }
  return false;
}

}  // namespace tuflash::atomic_file_host
