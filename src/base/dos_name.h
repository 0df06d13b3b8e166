// DOS file names on this host. The parameter file and the operator name files the DOS way
// ("a:\CHAR", "TEST.DAT"); every file the tool opens or creates goes through here:
// a backslash separates directories, a leading drive letter and colon stands for the
// current directory, and when the exact name does not exist a case-insensitive match in
// its directory is used (also when creating, so an existing test.sum is replaced rather
// than joined by TEST.SUM). Names are shown as given; only opening maps them. That is the
// POSIX host's mapping (dos_name_posix.cpp); Windows has drives, backslashes and names that
// do not care about case itself (dos_name_win32.cpp).
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace tuflash {

// The host path for a DOS name.
std::string dos_host_path(std::string_view dos_name);

// fopen / open(2) on the mapped name. Only regular files open, and without blocking on the
// way: a directory (EISDIR), a device, a FIFO or a socket (ENXIO) is refused at once, so
// that the caller takes an input as missing and an output as not creatable. A file that
// has no write permission for anyone is not opened for writing (EACCES), whoever runs the
// program.
std::FILE* dos_fopen(std::string_view dos_name, const char* mode);
int dos_open(std::string_view dos_name, int flags, int mode = 0666);

// Told whenever dos_fopen or dos_open fails, with the DOS name, what was asked ("reading",
// "writing") and errno (which it need not keep), for the trace and the report; and by
// dos_io_failed for a read or a write that failed ("read", "write").
class FileFailureWatch {
 public:
  virtual void file_failed(std::string_view dos_name, const char* what, int error) = 0;

 protected:
  ~FileFailureWatch() = default;
};
// Registers the watch of the calling thread (nullptr: none), which sees the failures of
// that thread's files: units that run as threads each tell their own run. Returns the
// watch it replaces.
FileFailureWatch* set_file_failure_watch(FileFailureWatch* watch);
// Tells the hook that reading or writing a file that did open failed (`what`: "read" or
// "write", `error` the errno it gave); errno stays as it is.
void dos_io_failed(std::string_view dos_name, const char* what, int error);

// Where the extension of a file name given on the DOS command line starts: the position of
// the first '.' among its first nine characters (a base name of at most eight, then the
// dot), or npos when the name ends or has gone nine characters without one.
std::size_t dos_extension_dot(std::string_view name);

// The file `name` in the DOS directory `dir`, with one backslash between them: "a:\" and
// "DEMO.HEX" give "a:\DEMO.HEX", as do "a:" and "DEMO.HEX". (Item 5 itself puts a
// backslash after the directory whatever it ends in; a doubled one names the same file.)
std::string dos_join(std::string_view dir, std::string_view name);

}  // namespace tuflash
