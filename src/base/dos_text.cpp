// DOS text: reading a buffer at a time, up to the first 0x1A.
#include "base/dos_text.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tuflash {

namespace {
constexpr char kCtrlZ = 0x1A;
}  // namespace

DosText::DosText(int fd) : fd_(fd), data_(buf_) {}

DosText::DosText(std::string_view bytes) : data_(bytes.data()), len_(bytes.size()) {
  state_ = State::kEnded;  // nothing more comes after these bytes
  stop_at_ctrl_z();
}

std::string_view DosText::peek() {
  if (pos_ == len_ && !fill()) return {};
  return {data_ + pos_, len_ - pos_};
}

bool DosText::fill() {
  while (state_ == State::kMore) {
    const ssize_t n = ::read(fd_, buf_, sizeof buf_);
    if (n > 0) {
      pos_ = 0;
      len_ = static_cast<std::size_t>(n);
      stop_at_ctrl_z();
      return len_ > 0;
    }
    if (n < 0 && errno == EINTR) continue;
    state_ = n == 0 ? State::kEnded : State::kFailed;
  }
  return false;
}

void DosText::stop_at_ctrl_z() {
  if (pos_ == len_) return;
  const void* z = std::memchr(data_ + pos_, kCtrlZ, len_ - pos_);
  if (z == nullptr) return;
  len_ = static_cast<std::size_t>(static_cast<const char*>(z) - data_);
  state_ = State::kEnded;
}

}  // namespace tuflash
