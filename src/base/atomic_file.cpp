// A file replaced whole or not at all: what holds on every host. The steps the systems do
// differently (links, modes, the flush, the rename itself) are the host's
// (atomic_file_host.h: atomic_file_posix.cpp, atomic_file_win32.cpp).
//
// The new file is flushed to the disk before the rename, so that after a crash the name
// holds the old bytes or the new ones, and not a new name over data that never got there.
// The directory is not flushed after the rename: a crash right then may bring back the old
// file, which is whole too.
#include "base/atomic_file.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

#include "base/atomic_file_host.h"
#include "base/dos_name.h"
#include "base/dos_name_host.h"
#include "base/file_io.h"
#include "base/unique_fd.h"
#include "base/write_all.h"

namespace tuflash {

namespace {

// Tells temporary files of one process apart; the process id tells processes apart.
unsigned next_serial() {
  static std::atomic<unsigned> serial{0};
  return serial++;
}

constexpr int kNameTries = 100;  // temporary names tried before giving up

}  // namespace

bool AtomicFile::open(std::string_view dos_name) {
  discard();
  dos_name_ = std::string(dos_name);
  // An existing file is checked as dos_open checks a file opened to write it, without
  // truncating it, and closed again at once: Windows renames nothing over an open file.
  UniqueFd old(dos_open_mapped(dos_name, O_WRONLY | O_CLOEXEC, 0666));
  if (!old.ok() && errno != ENOENT) return failed("writing");
  had_old_ = old.ok();
  old_size_ = had_old_ ? ::lseek(old.get(), 0, SEEK_END) : 0;

  target_ = atomic_file_host::replaced_path(dos_host_path(dos_name));
  const std::size_t start = atomic_file_host::name_start(target_);
  if (start == target_.size()) {  // no name, or a directory's
    errno = target_.empty() ? ENOENT : EISDIR;
    return failed("writing");
  }
  // Hidden beside the name; one left by a crash says whose it was.
  const std::string stem = target_.substr(0, start) + "." + target_.substr(start) + "." +
                           std::to_string(::getpid()) + "-";
  for (int tries = 0; tries < kNameTries && fd_ < 0; ++tries) {
    temp_ = stem + std::to_string(next_serial()) + ".tmp";
    fd_ = ::open(temp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) {
    temp_.clear();
    return failed("writing");
  }
  if (had_old_) atomic_file_host::take_over_mode(fd_, temp_, old.get(), target_);
  return true;
}

bool AtomicFile::keep_old_bytes_from(off_t offset) {
  if (fd_ < 0) {
    errno = EBADF;
    return failed("write");
  }
  if (!had_old_ || old_size_ <= offset) return true;
  UniqueFd old(::open(target_.c_str(), O_RDONLY | O_CLOEXEC));
  if (!old.ok()) return failed("reading");
  char buf[65536];
  for (off_t at = offset;;) {
    const ssize_t n = ::pread(old.get(), buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed("read");
    if (n == 0) return true;
    if (!pwrite_all(fd_, buf, static_cast<std::size_t>(n), at)) return failed("write");
    at += static_cast<off_t>(n);
  }
}

bool AtomicFile::commit() {
  if (fd_ < 0) {
    errno = EBADF;
    return failed("write");
  }
  if (!atomic_file_host::flush_to_disk(fd_)) return failed("write");
  const int fd = fd_;
  fd_ = -1;
  // A close that fails may have lost what was written.
  if (::close(fd) != 0 || !atomic_file_host::replace(temp_, target_)) return failed("write");
  temp_.clear();
  return true;
}

bool AtomicFile::failed(const char* what) {
  const int error = errno;
  discard();
  dos_io_failed(dos_name_, what, error);
  errno = error;
  return false;
}

void AtomicFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) std::remove(temp_.c_str());
  temp_.clear();
}

}  // namespace tuflash
