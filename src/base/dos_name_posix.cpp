// DOS file names on a POSIX host. The names the tool is given come from a DOS world: drive
// letters, backslashes and a file system that does not care about case. Here a drive
// letter stands for the current directory, and a name that does not exist exactly is
// looked up case-insensitively, component by component, so that TEST.DAT finds test.dat
// and creating TEST.SUM replaces an existing test.sum instead of making a second file.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "base/dos_name.h"
#include "base/dos_name_host.h"

namespace tuflash {

namespace {

bool exists(const std::string& path) {
  struct stat st {};
  // lstat: a symbolic link that exists is the file meant, even when it dangles.
  return ::lstat(path.c_str(), &st) == 0;
}

char fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// DOS folds the ASCII letters only; other bytes must match exactly.
bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

std::string join(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string out = dir;
  if (out.back() != '/') out += '/';
  out += name;
  return out;
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// The entry of `dir` that matches `name` but for case; of several, the smallest in byte
// order, so the choice does not depend on the order the directory lists them in.
bool find_ignoring_case(const std::string& dir, std::string_view name, std::string& found) {
  std::unique_ptr<DIR, DirCloser> d(::opendir(dir.empty() ? "." : dir.c_str()));
  if (!d) return false;
  bool any = false;
  while (const dirent* e = ::readdir(d.get())) {
    const std::string_view entry(e->d_name);
    if (entry == "." || entry == "..") continue;
    if (!same_ignoring_case(entry, name)) continue;
    if (!any || entry < found) found = std::string(entry);
    any = true;
  }
  return any;
}

}  // namespace

std::string dos_host_path(std::string_view dos_name) {
  std::string path(dos_name);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }

  const bool drive = path.size() >= 2 && path[1] == ':' &&
                     ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'));
  if (drive) {
    // The drive is the current directory, and its root is that directory too.
    std::size_t start = 2;
    while (start < path.size() && path[start] == '/') ++start;
    path.erase(0, start);
    if (path.empty()) return ".";
  }
  if (path.empty() || exists(path)) return path;

  const bool absolute = path[0] == '/';
  const bool trailing_slash = path.back() == '/';
  std::string out = absolute ? "/" : "";
  bool matching = true;  // false once a component is missing: nothing below it can exist
  std::size_t pos = 0;
  while (pos < path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    const std::string_view component(path.data() + pos, end - pos);
    pos = end + 1;
    if (component.empty()) continue;

    const std::string exact = join(out, component);
    if (!matching || component == "." || component == ".." || exists(exact)) {
      out = exact;
      continue;
    }
    std::string found;
    if (find_ignoring_case(out, component, found)) {
      out = join(out, found);
    } else {
      out = exact;
      matching = false;
    }
  }
  if (trailing_slash && !out.empty() && out.back() != '/') out += '/';
  return out;
}

int dos_open_mapped(std::string_view dos_name, int flags, int mode) {
  const bool writing = (flags & O_ACCMODE) != O_RDONLY;
  // Without blocking, so that a FIFO cannot hang the open; whatever is not a regular file is
  // then refused below before anything reads or writes it.
  const int fd = ::open(dos_host_path(dos_name).c_str(),
                        (writing ? flags & ~O_TRUNC : flags) | O_NONBLOCK, mode);
  if (fd < 0) return fd;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // A directory, a device, a FIFO or a socket holds no file's data: an input is not found,
    // and an output could not be created. The reason told is the one open(2) gives for a
    // directory opened to write, and for a socket.
    const bool directory = S_ISDIR(st.st_mode);
    ::close(fd);
    errno = directory ? EISDIR : ENXIO;
    return -1;
  }
  // A file that nobody may write is read-only, as the DOS attribute was: opening it for
  // writing fails for every user, root included, and leaves it as it was.
  if (writing && (st.st_mode & 0222) == 0) {
    ::close(fd);
    errno = EACCES;
    return -1;
  }
  if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 ||
      (writing && (flags & O_TRUNC) != 0 && ::ftruncate(fd, 0) != 0)) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

}  // namespace tuflash
