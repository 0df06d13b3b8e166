// Files opened on Windows without saying text or binary are binary, as on POSIX, where no
// byte of a file is ever translated: the tool's files (Write-Data, HEX, Check-Sum and
// parameter files) are all read and written byte for byte, their CR LF and 0x1A included.
// Every program links this (CMakeLists.txt asks the linker for the symbol below), so it
// holds before main runs.
#include <fcntl.h>
#include <stdlib.h>

extern "C" const int tuflash_binary_files = [] {
  _fmode = _O_BINARY;  // the C runtime's own, which open() and fopen() look at
  return 1;
}();
