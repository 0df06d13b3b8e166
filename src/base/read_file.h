// Reading a whole file into memory, for the small files the tool keeps beside its work
// (counters, station counts, device attributes). Plain descriptors rather than streams, so
// that no program needs the C++ stream and locale machinery to read a file.
#pragma once

#include <string>

namespace tuflash {

// The whole of the file at `path` into *text. False, with errno as the failing call left
// it (ENOENT for a file that is not there), when the file cannot be opened or read.
bool read_file(const std::string& path, std::string* text);

}  // namespace tuflash
