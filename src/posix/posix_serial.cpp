// Opening the serial device and building its termios.
#include "posix/posix_serial.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "base/tick_clock.h"
#include "posix/linux_termios.h"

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

// The settings of each open device as they were found. A fixed table, for a signal handler
// reads it: a slot's descriptor is published after its record is complete and withdrawn
// before the slot is used again, so the handler finds a whole record or none.
constexpr int kFree = -1;
constexpr int kFilling = -2;
struct FoundSettings {
  std::atomic<int> fd{kFree};
  struct termios tio;
  bool have_tio;
  LinuxTermios2 tio2;  // the exact speed, where it has no B-constant
  bool have_tio2;
};
static_assert(std::atomic<int>::is_always_lock_free);
// One device per process in practice (several units run in processes of their own).
FoundSettings g_found[8];

void keep_found_settings(int fd) {
  for (FoundSettings& f : g_found) {
    int expected = kFree;
    if (!f.fd.compare_exchange_strong(expected, kFilling)) continue;
    f.have_tio = tcgetattr(fd, &f.tio) == 0;
    f.have_tio2 = linux_get_termios2(fd, &f.tio2);
    f.fd.store(fd, std::memory_order_release);
    return;
  }
}

FoundSettings* found_settings_of(int fd) {
  for (FoundSettings& f : g_found) {
    if (f.fd.load(std::memory_order_acquire) == fd) return &f;
  }
  return nullptr;
}

// Async-signal-safe: tcsetattr and one ioctl.
void put_back(const FoundSettings& f, int fd) {
  if (f.have_tio) tcsetattr(fd, TCSANOW, &f.tio);
  if (f.have_tio2) linux_set_termios2(fd, f.tio2);
}

// Waits until the device has sent what it holds, as long as that takes at the line's speed
// (12 bits a byte at most) and a little more for the adapter, at most 2 s; what is left
// then is dropped, so that nothing leaves at the speed put back. A pseudo-terminal holds
// nothing (its far end has the bytes already).
void wait_sent(int fd) {
  int queued = 0;
  if (ioctl(fd, TIOCOUTQ, &queued) != 0 || queued <= 0) return;
  const std::int64_t bps = std::max<std::uint32_t>(linux_line_speed(fd), 50);
  constexpr std::int64_t kSlackNs = 100000000;
  constexpr std::int64_t kMostNs = 2000000000;
  const std::int64_t bits = static_cast<std::int64_t>(queued) * 12;
  const std::int64_t deadline =
      monotonic_ns() + std::min(bits * 1000000000 / bps + kSlackNs, kMostNs);
  while (queued > 0 && monotonic_ns() < deadline) {
    const struct timespec pause = ns_to_timespec(5000000);
    nanosleep(&pause, nullptr);
    if (ioctl(fd, TIOCOUTQ, &queued) != 0) break;
  }
  tcflush(fd, TCOFLUSH);
}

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
  keep_found_settings(fd);
  return fd;
}

void close_serial_device(int fd, bool lost) {
  if (FoundSettings* found = found_settings_of(fd)) {
    if (!lost) {
      wait_sent(fd);
      put_back(*found, fd);
    }
    found->fd.store(kFree, std::memory_order_release);
  }
  if (!lost) ioctl(fd, TIOCNXCL);
  close(fd);
}

void give_back_serial_devices() {
  for (const FoundSettings& f : g_found) {
    const int fd = f.fd.load(std::memory_order_acquire);
    if (fd < 0) continue;
    tcflush(fd, TCOFLUSH);
    put_back(f, fd);
  }
}

bool is_no_modem_lines(int err) { return err == ENOTTY || err == EINVAL; }

bool set_dtr_rts(int fd, bool on) {
  int lines = TIOCM_DTR | TIOCM_RTS;
  return ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &lines) == 0;
}

}  // namespace tuflash
