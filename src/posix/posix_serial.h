// The serial device on a POSIX host: opening it for this process alone, the termios that
// make it a raw 8-bit line with the framing and speed of the parameter file, and the modem
// lines. PosixHost (posix/posix_host.h) owns the descriptor and the threads around it; this
// is the part without threads, kept apart so that the termios building can be tested as a
// plain function.
#pragma once

#include <termios.h>

#include <cstdint>
#include <string>

namespace tuflash {

struct LineTermios {
  struct termios tio;  // raw mode and framing; the speed too when `custom_speed` is false
  bool custom_speed;   // no B-constant for this speed: set it with linux_set_custom_speed
};

// The termios for a line with framing byte `m_word` (bits 0-1 data bits - 5, bit 2 two stop
// bits, bits 3-4 parity: 0 none, 1 odd, 3 even, 2 none) at `speed_bps`, built from the
// termios found on the device so that flags nobody names here stay as they were. A speed of
// 0 keeps the speed found.
LineTermios line_termios(const struct termios& found, std::uint8_t m_word, std::uint32_t speed_bps);

// The B-constant for exactly `bps`, or B0 when there is none.
speed_t speed_constant(std::uint32_t bps);
// The B-constant nearest to `bps` (B50 .. B4000000).
speed_t nearest_speed_constant(std::uint32_t bps);
// The bit/s of a B-constant, 0 for B0 or one not known.
std::uint32_t speed_of_constant(speed_t constant);

// Opens `path` as this process's serial line: read-write, non-blocking, no controlling
// terminal, close-on-exec; it must be a terminal, and it is taken for this process alone
// (flock and TIOCEXCL), so a second tuflash on the same device is told that it is busy.
// Returns the descriptor, or -1 with a message for standard error in `*error` (it names the
// device and the reason, and for a permission problem the group to join).
// The device's settings as found (its termios, and the termios2 that holds a speed without
// a B-constant) are kept until close_serial_device gives them back: the line is left as
// it was found, for the next program that opens it.
int open_serial_device(const std::string& path, std::string* error);

// Closes a descriptor of open_serial_device: once the bytes it still has to send are out
// (or after a bound fitted to the line's speed; the rest is dropped), the settings found
// at open are put back, other programs may open the device again, and it is closed. With
// `lost` the descriptor no longer is the device (it went away): it is only closed.
void close_serial_device(int fd, bool lost);

// For a handler of a signal that ends the program: every device of open_serial_device
// still open gets its settings back at once; the bytes it still had to send are dropped
// (the frame is cut either way, and they would leave at another speed). Async-signal-safe.
void give_back_serial_devices();

// True for the errno of a modem-control ioctl on a device without modem lines (a
// pseudo-terminal answers ENOTTY or EINVAL): not a failure, there is just nothing to set.
bool is_no_modem_lines(int err);

// Sets (on) or clears DTR and RTS; false when the device has no modem lines.
bool set_dtr_rts(int fd, bool on);

}  // namespace tuflash
