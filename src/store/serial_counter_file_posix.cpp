// The counter file of serial numbers without a record store (see serial_number.h): lines
// "next N" and "free M". Locked with flock on the file itself for each change, and
// replaced whole through a temporary file and a rename, so that a crash leaves the old
// counter or the new one.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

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

bool read_counter(const std::string& path, Counter* c, std::string* error) {
  std::ifstream in(path);
  if (!in) return true;  // not there yet
  c->found = true;
  std::string word;
  std::uint64_t n = 0;
  while (in >> word >> n) {
    if (word == "next") c->next = n;
    if (word == "free") c->free.insert(n);
  }
  if (!in.eof()) {
    *error = "the counter file " + path + " cannot be read";
    return false;
  }
  return true;
}

bool write_counter(const std::string& path, const Counter& c, std::string* error) {
  std::ostringstream text;
  text << "next " << c.next << "\n";
  for (const std::uint64_t n : c.free) text << "free " << n << "\n";
  const std::string temporary = path + ".new";
  std::FILE* f = std::fopen(temporary.c_str(), "wb");
  const std::string bytes = text.str();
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
