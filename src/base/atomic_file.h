// A file replaced whole or not at all. Its new bytes go into a temporary file in the same
// directory; commit() writes that out to the disk and renames it over the name in one step,
// so that whoever opens the name (the next run, another program, the system after a crash)
// finds the old file or the new one, never a part of either. An owner that does not commit
// (a failure, ESC, any early return) removes the temporary file in its destructor, and the
// name stays exactly as it was, absent if it was absent.
//
// The name is a DOS name, mapped as dos_open maps it (dos_name.h), so an existing test.sum
// is what TEST.SUM replaces. An existing file is replaced only if dos_open would open it for
// writing (a regular file, not read-only, one this user may write): the temporary file is no
// way around its permissions. The new file takes over the old one's permission bits, and
// its owner where the system lets it; a symbolic link stays, and the file it points at is
// replaced.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace tuflash {

class AtomicFile {
 public:
  AtomicFile() = default;
  ~AtomicFile() { discard(); }
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Makes the temporary file for `dos_name`, empty and open for reading and writing on fd().
  // False when an existing file of that name may not be written or the directory takes no
  // new file: errno says why, and the failure hook has been told, as by dos_open.
  bool open(std::string_view dos_name);
  int fd() const { return fd_; }

  // Copies what the old file holds from `offset` on to the same offsets of the new one: a
  // file overwritten from its start but not shortened. Costs nothing when there was no old
  // file or it ends by `offset`. False (the hook told) when a read or a write fails.
  bool keep_old_bytes_from(off_t offset);

  // Puts the new file in the name's place. False, with the hook told and the temporary file
  // removed, when writing it out or the rename fails: the name then stays as it was.
  bool commit();

 private:
  bool failed(const char* what);  // tells the hook, removes the temporary file; false
  void discard();

  std::string dos_name_;
  std::string target_;  // the host path that the rename replaces
  std::string temp_;    // the temporary file's host path, "" when there is none
  int fd_ = -1;
  bool had_old_ = false;  // a file stood under the name when open() ran
  off_t old_size_ = 0;    // and was this long
};

}  // namespace tuflash
