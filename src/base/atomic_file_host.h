// What each host's file (atomic_file_posix.cpp, atomic_file_win32.cpp) gives AtomicFile: the
// few steps of replacing a file that the two systems do differently.
#pragma once

#include <cstddef>
#include <string>

namespace tuflash::atomic_file_host {

// The path whose file a rename must replace to replace `path`: where a symbolic link
// points (POSIX), so that the link stays; otherwise `path` itself.
std::string replaced_path(const std::string& path);

// Where the file's own name starts in the host path `path`: after its last separator.
std::size_t name_start(const std::string& path);

// Gives the new file (open on `fd`, at `temp`) what the old one (open on `old_fd`, at
// `old`) has besides its bytes: its permission bits and, where allowed, its owner (POSIX),
// its hidden and system attributes (Windows). As far as the system lets; nothing fails.
void take_over_mode(int fd, const std::string& temp, int old_fd, const std::string& old);

// Writes the file's data out to the disk before the name points at it.
bool flush_to_disk(int fd);

// Renames `from` over `to` in one step, replacing a file that is there; errno says why not.
bool replace(const std::string& from, const std::string& to);

}  // namespace tuflash::atomic_file_host
