// What each host's DOS-name file (dos_name_posix.cpp, dos_name_win32.cpp) gives the calls of
// dos_name.h besides dos_host_path: the open itself, on the mapped name.
#pragma once

#include <string_view>

namespace tuflash {

// open(2) on the mapped name, without telling the failure hook; refuses to write a file
// that is read-only for everyone (EACCES), whoever runs the program.
int dos_open_mapped(std::string_view dos_name, int flags, int mode);

}  // namespace tuflash
