// Line speeds that <termios.h> has no B-constant for (28800 bit/s, 14400, ...), set and read
// through Linux's termios2 interface (BOTHER with TCSETS2/TCGETS2). It lives in a file of
// its own because <asm/termbits.h>, which declares termios2, defines its own `struct
// termios` and clashes with glibc's <termios.h>; this header includes neither.
#pragma once

#include <cstdint>

namespace tuflash {

// Sets both directions of `fd` to `bps` bit/s, whatever it is. False when the kernel or the
// driver refuses (errno tells why); the caller then falls back to the nearest B-constant.
bool linux_set_custom_speed(int fd, std::uint32_t bps);

// The output speed of `fd` in bit/s as the driver reports it, or 0 when it cannot be read.
std::uint32_t linux_line_speed(int fd);

// A device's whole termios2 (flags, control characters and both speeds, whatever they
// are), kept as bytes so that this header need not name the type.
struct LinuxTermios2 {
  alignas(8) unsigned char bytes[64];
};
// Reads it; false when the device has none (errno tells why).
bool linux_get_termios2(int fd, LinuxTermios2* saved);
// Sets it again at once. Async-signal-safe (one ioctl).
bool linux_set_termios2(int fd, const LinuxTermios2& saved);

}  // namespace tuflash
