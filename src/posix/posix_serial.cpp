// Opening the serial device and building its termios.
#include "posix/posix_serial.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>

namespace tuflash {

namespace {

struct SpeedEntry {
  std::uint32_t bps;
  speed_t constant;
};

constexpr SpeedEntry kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

std::string device_error(const std::string& path, const std::string& reason) {
  return "tuflash: " + path + ": " + reason;
}

std::string busy_error(const std::string& path) {
  return device_error(path, "device busy (another program is using it)");
}

// "Permission denied", and the fix operators usually need: the group that owns the device,
// where that group may read and write it; otherwise the device's permissions themselves.
std::string access_error(const std::string& path) {
  std::string text = std::strerror(EACCES);
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    const struct group* gr = getgrgid(st.st_gid);
    if (gr != nullptr && st.st_gid != 0 &&
        (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP)) {
      text += std::string(" (add your user to the group '") + gr->gr_name + "' and log in again)";
    } else {
      text += " (it needs read and write permission for your user)";
    }
  }
  return device_error(path, text);
}

}  // namespace

speed_t speed_constant(std::uint32_t bps) {
  for (const SpeedEntry& e : kSpeeds) {
    if (e.bps == bps) return e.constant;
  }
  return B0;
}

speed_t nearest_speed_constant(std::uint32_t bps) {
  const SpeedEntry* best = &kSpeeds[0];
  for (const SpeedEntry& e : kSpeeds) {
    const std::uint32_t d = e.bps > bps ? e.bps - bps : bps - e.bps;
    const std::uint32_t db = best->bps > bps ? best->bps - bps : bps - best->bps;
    if (d < db) best = &e;
  }
  return best->constant;
}

std::uint32_t speed_of_constant(speed_t constant) {
  for (const SpeedEntry& e : kSpeeds) {
    if (e.constant == constant) return e.bps;
  }
  return 0;
}

LineTermios line_termios(const struct termios& found, std::uint8_t m_word,
                         std::uint32_t speed_bps) {
  LineTermios out{found, false};
  struct termios& t = out.tio;

  // Input: every byte as it came. No break or parity marking, no stripping to 7 bits, no
  // CR/LF translation, no XON/XOFF (0x11 and 0x13 are data bytes of a block). Parity is not
  // checked: a byte with an error is taken like any other.
  t.c_iflag &= ~(IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                 IXOFF | IXANY | IMAXBEL);
#ifdef IUCLC
  t.c_iflag &= ~IUCLC;
#endif

  // Output: no post-processing, so a 0x0A leaves as 0x0A and nothing is added.
  t.c_oflag &= ~OPOST;

  // Local: no echo, no line editing, no signals from the line's bytes (0x03 is data too).
  t.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);

  // Control: the receiver on, modem status lines ignored (a pseudo-terminal or a three-wire
  // cable has no carrier), no hardware flow control; then the framing of `m_word`.
  t.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS);
#ifdef CMSPAR
  t.c_cflag &= ~CMSPAR;
#endif
  t.c_cflag |= CLOCAL | CREAD;
  static constexpr tcflag_t kDataBits[] = {CS5, CS6, CS7, CS8};
  t.c_cflag |= kDataBits[m_word & 0x03];
  if (m_word & 0x04) t.c_cflag |= CSTOPB;
  switch ((m_word >> 3) & 0x03) {
    case 1:
      t.c_cflag |= PARENB | PARODD;
      break;
    case 3:
      t.c_cflag |= PARENB;
      break;
    default:  // 0 none; 2 is the stick bit without parity enable, which sends no parity
      break;
  }

  // A read returns as soon as one byte is there; the receive thread polls anyway.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;

  if (speed_bps != 0) {
    const speed_t constant = speed_constant(speed_bps);
    if (constant == B0) {
      out.custom_speed = true;
    } else {
      cfsetispeed(&t, constant);
      cfsetospeed(&t, constant);
    }
  }
  return out;
}

int open_serial_device(const std::string& path, std::string* error) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (err == EBUSY) {
      *error = busy_error(path);
    } else if (err == EACCES) {
      *error = access_error(path);
    } else {
      *error = device_error(path, std::strerror(err));
    }
    return -1;
  }
  if (!isatty(fd)) {
    *error = device_error(path, "not a serial device (not a terminal)");
    close(fd);
    return -1;
  }
  // flock holds against every other open of the device, root's included; TIOCEXCL makes
  // the kernel refuse other opens of the terminal outright (programs that do not flock).
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    *error = err == EWOULDBLOCK ? busy_error(path) : device_error(path, std::strerror(err));
    close(fd);
    return -1;
  }
  ioctl(fd, TIOCEXCL);
  return fd;
}

bool is_no_modem_lines(int err) { return err == ENOTTY || err == EINVAL; }

bool set_dtr_rts(int fd, bool on) {
  int lines = TIOCM_DTR | TIOCM_RTS;
  return ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &lines) == 0;
}

}  // namespace tuflash
