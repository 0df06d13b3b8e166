// The counter file of serial numbers without a record store (see serial_number.h): lines
// "next N" and "free M". Locked with flock on the file itself for each change, and
// replaced whole through a temporary file and a rename, so that a crash leaves the old
// counter or the new one.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <string_view>

#include "base/read_file.h"
#include "store/serial_number.h"

namespace tuflash::store {

namespace {

struct Counter {
  bool found = false;
  std::uint64_t next = 0;
  std::set<std::uint64_t> free;
};

// The lock is on a file beside the counter that stays, as the counter itself is replaced.
class CounterLock {
 public:
  explicit CounterLock(const std::string& path)
      : fd_(::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~CounterLock() {
    if (fd_ >= 0) ::close(fd_);  // lets the lock go
  }
  CounterLock(const CounterLock&) = delete;
  CounterLock& operator=(const CounterLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

// The next word of `text` from `at` on, blanks and line ends skipped; "" at the end.
std::string_view next_word(std::string_view text, std::size_t* at) {
  constexpr std::string_view kBlanks = " \t\r\n\v\f";
  const std::size_t start = std::min(text.size(), text.find_first_not_of(kBlanks, *at));
  *at = std::min(text.size(), text.find_first_of(kBlanks, start));
  return text.substr(start, *at - start);
}

bool read_counter(const std::string& path, Counter* c, std::string* error) {
  std::string text;
  if (!read_file(path, &text)) {
    if (errno == ENOENT) return true;  // not there yet
    *error = "the counter file " + path + " cannot be read: " + std::strerror(errno);
    return false;
  }
  c->found = true;
  std::size_t at = 0;
  for (;;) {
    const std::string_view word = next_word(text, &at);
    const std::string_view number = next_word(text, &at);
    if (number.empty()) return true;  // the end, or a last word without its number
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), n);
    if (ec != std::errc() || end != number.data() + number.size()) {
      *error = "the counter file " + path + " cannot be read";
      return false;
    }
    if (word == "next") c->next = n;
    if (word == "free") c->free.insert(n);
  }
}

bool write_counter(const std::string& path, const Counter& c, std::string* error) {
  std::string bytes = "next " + std::to_string(c.next) + "\n";
  for (const std::uint64_t n : c.free) bytes += "free " + std::to_string(n) + "\n";
  const std::string temporary = path + ".new";
  std::FILE* f = std::fopen(temporary.c_str(), "wb");
  bool ok = f != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  ok = f != nullptr && std::fflush(f) == 0 && ::fsync(::fileno(f)) == 0 && ok;
  if (f != nullptr && std::fclose(f) != 0) ok = false;
  if (ok && std::rename(temporary.c_str(), path.c_str()) == 0) return true;
  *error = "the counter file " + path + " cannot be written: " + std::strerror(errno);
  std::remove(temporary.c_str());
  return false;
}

}  // namespace

bool SerialCounterFile::take(std::uint64_t first, std::uint64_t* number, std::string* error) {
  const CounterLock lock(path_);
  if (!lock.held()) {
    *error = "the counter file " + path_ + " cannot be locked: " + std::strerror(errno);
    return false;
  }
  Counter c;
  if (!read_counter(path_, &c, error)) return false;
  if (!c.found) c.next = first;
  if (!c.free.empty()) {
    *number = *c.free.begin();
    c.free.erase(c.free.begin());
  } else {
    *number = c.next++;
  }
  return write_counter(path_, c, error);
}

bool SerialCounterFile::give_back(std::uint64_t number, std::string* error) {
  const CounterLock lock(path_);
  if (!lock.held()) {
    *error = "the counter file " + path_ + " cannot be locked: " + std::strerror(errno);
    return false;
  }
  Counter c;
  if (!read_counter(path_, &c, error)) return false;
  if (!c.found) c.next = number + 1;
  c.free.insert(number);
  return write_counter(path_, c, error);
}

}  // namespace tuflash::store
