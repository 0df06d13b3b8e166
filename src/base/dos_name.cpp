// DOS file names: what holds on every host. The mapping of a name to a path and the open
// itself are the host's (dos_name_host.h: dos_name_posix.cpp, dos_name_win32.cpp); here
// are the calls the tool makes, which tell the failure hook of every file that could not
// be opened, and the rule of the extension.
#include "base/dos_name.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/dos_name_host.h"
#include "base/file_io.h"

namespace tuflash {

namespace {
thread_local FileFailureWatch* failure_watch = nullptr;

// Tells the watch of a failure; errno stays as the failure left it.
void failed(std::string_view dos_name, bool writing) {
  const int saved = errno;
  if (failure_watch != nullptr) {
    failure_watch->file_failed(dos_name, writing ? "writing" : "reading", saved);
  }
  errno = saved;
}

}  // namespace

FileFailureWatch* set_file_failure_watch(FileFailureWatch* watch) {
  return std::exchange(failure_watch, watch);
}

void dos_io_failed(std::string_view dos_name, const char* what, int error) {
  const int saved = errno;
  if (failure_watch != nullptr) failure_watch->file_failed(dos_name, what, error);
  errno = saved;
}

std::FILE* dos_fopen(std::string_view dos_name, const char* mode) {
  const std::string_view m(mode);
  int flags = m.find('+') != std::string_view::npos ? O_RDWR : m[0] == 'r' ? O_RDONLY : O_WRONLY;
  if (m[0] == 'w') flags |= O_CREAT | O_TRUNC;
  if (m[0] == 'a') flags |= O_CREAT | O_APPEND;
  const int fd = dos_open(dos_name, flags | O_CLOEXEC);  // tells the hook of a failure
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, mode);
  if (file == nullptr) {
    failed(dos_name, (flags & O_ACCMODE) != O_RDONLY);
    ::close(fd);
  }
  return file;
}

int dos_open(std::string_view dos_name, int flags, int mode) {
  const int fd = dos_open_mapped(dos_name, flags, mode);
  if (fd < 0) failed(dos_name, (flags & O_ACCMODE) != O_RDONLY);
  return fd;
}

std::size_t dos_extension_dot(std::string_view name) {
  const std::size_t dot = name.substr(0, 9).find('.');
  return dot == std::string_view::npos ? std::string_view::npos : dot;
}

std::string dos_join(std::string_view dir, std::string_view name) {
  std::string path(dir);
  if (path.empty() || (path.back() != '\\' && path.back() != '/')) path += '\\';
  return path.append(name);
}

}  // namespace tuflash
