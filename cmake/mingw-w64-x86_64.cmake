# Cross-building tuflash.exe for 64-bit Windows with Debian's mingw-w64:
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# The compilers of the posix thread model (winpthreads), since the default win32 model has
# no std::thread or std::mutex in GCC 12; everything linked statically, so the programs
# need no DLL beyond those of Windows itself. Where wine is installed the tests run under
# it (ctest, and test discovery while building).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TUFLASH_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TUFLASH_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TUFLASH_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${TUFLASH_MINGW}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TUFLASH_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(TUFLASH_WINE wine)
if(TUFLASH_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TUFLASH_WINE})
endif()
