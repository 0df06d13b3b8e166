// The file calls of the POSIX world that the logic uses (open and its flags, read, write,
// pread, pwrite, close), on every host. POSIX has them all. On Windows the C runtime has
// open, read, write and close (io.h); this adds pread and pwrite, and O_CLOEXEC as the
// runtime's "not inherited". Windows programs open files in binary mode unless told
// otherwise (base/binary_files_win32.cpp), as every file the tool touches is binary.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#ifdef _WIN32
#include <io.h>

#include <cstddef>

#ifndef O_CLOEXEC
#define O_CLOEXEC _O_NOINHERIT
#endif

// Reads or writes `n` bytes at file offset `offset`, leaving the file position as it was.
ssize_t pread(int fd, void* buf, std::size_t n, off_t offset);
ssize_t pwrite(int fd, const void* buf, std::size_t n, off_t offset);
#endif
