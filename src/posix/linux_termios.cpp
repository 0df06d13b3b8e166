// termios2 access for arbitrary line speeds; see linux_termios.h for why it stands apart.
#include "posix/linux_termios.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace tuflash {

bool linux_set_custom_speed(int fd, std::uint32_t bps) {
  struct termios2 t2;
  if (ioctl(fd, TCGETS2, &t2) != 0) return false;
  // BOTHER in both speed fields: the numbers in c_ospeed and c_ispeed are the speeds.
  t2.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
  t2.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  t2.c_ospeed = bps;
  t2.c_ispeed = bps;
  if (ioctl(fd, TCSETS2, &t2) != 0) return false;
  // Some drivers take the call and quietly keep another speed; read it back.
  struct termios2 check;
  if (ioctl(fd, TCGETS2, &check) != 0) return false;
  if (check.c_ospeed != bps) {
    errno = EINVAL;
    return false;
  }
  return true;
}

static_assert(sizeof(struct termios2) <= sizeof(LinuxTermios2::bytes));

bool linux_get_termios2(int fd, LinuxTermios2* saved) {
  return ioctl(fd, TCGETS2, saved->bytes) == 0;
}

bool linux_set_termios2(int fd, const LinuxTermios2& saved) {
  return ioctl(fd, TCSETS2, saved.bytes) == 0;
}

std::uint32_t linux_line_speed(int fd) {
  struct termios2 t2;
  if (ioctl(fd, TCGETS2, &t2) != 0) return 0;
  return t2.c_ospeed;
}

}  // namespace tuflash
