// DOS file names on Windows. Windows has what the names were written for: drive letters,
// backslashes and file names that do not care about case, and a read-only attribute that
// holds for every user. So a name is used as it is given, with one exception kept the same
// as on Linux: a drive letter that names no drive here (a:, the floppy disk drive the
// parameter files were written for) stands for the current directory, so a:\CHAR is
// .\CHAR.
#include <sys/stat.h>
#include <windows.h>

#include <cctype>
#include <cerrno>

#include "base/dos_name.h"
#include "base/dos_name_host.h"
#include "base/file_io.h"

namespace tuflash {

std::string dos_host_path(std::string_view dos_name) {
  std::string path(dos_name);
  const bool drive =
      path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]));
  if (!drive) return path;
  const char root[] = {path[0], ':', '\\', '\0'};
  if (GetDriveTypeA(root) != DRIVE_NO_ROOT_DIR) return path;
  // The drive is the current directory, and its root is that directory too.
  std::size_t start = 2;
  while (start < path.size() && (path[start] == '\\' || path[start] == '/')) ++start;
  path.erase(0, start);
  return path.empty() ? "." : path;
}

int dos_open_mapped(std::string_view dos_name, int flags, int mode) {
  const std::string path = dos_host_path(dos_name);
  // The read-only attribute holds for every user, also where the file system would let an
  // administrator (or root under wine) write: the file is left as it was.
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if ((flags & O_ACCMODE) != O_RDONLY && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_READONLY) != 0 && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    errno = EACCES;
    return -1;
  }
  const int fd = ::_open(path.c_str(), flags | _O_BINARY, mode);
  if (fd < 0) return fd;
  // A device (NUL, CON, COM1) holds no file's data: not found, or not created, as on Linux.
  struct _stat64 st {};
  if (::_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) {
    ::_close(fd);
    errno = ENXIO;
    return -1;
  }
  return fd;
}

}  // namespace tuflash
