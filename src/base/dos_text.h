// Text files read the way DOS text mode read them, for the parameter file and the HEX
// files: a 0x1A byte (Ctrl-Z) ends the text wherever it stands, and nothing behind it
// counts. The bytes come from a descriptor a buffer at a time (or from memory, for tests and
// the fuzzers), and a reader may scan what is buffered in one go rather than call once per
// byte. What a CR means is left to each reader: the parameter file drops it as text mode
// did, while in a HEX file a CR alone still ends a record.
#pragma once

#include <cstddef>
#include <string_view>

namespace tuflash {

class DosText {
 public:
  static constexpr int kEnd = -1;    // the text has ended (end of file or 0x1A)
  static constexpr int kError = -2;  // a read failed

  // Reads `fd`, which stays open and must outlive this reader.
  explicit DosText(int fd);
  // The text is `bytes`, which must outlive this reader.
  explicit DosText(std::string_view bytes);
  DosText(const DosText&) = delete;
  DosText& operator=(const DosText&) = delete;

  // The text not taken yet, as far as it is buffered: empty only once the text has ended
  // or a read has failed (failed() tells which).
  std::string_view peek();
  // Takes the first `n` bytes of what peek() showed.
  void take(std::size_t n) { pos_ += n; }
  // The next byte (0 to 255), kEnd or kError.
  int get() {
    if (pos_ == len_ && !fill()) return failed() ? kError : kEnd;
    return static_cast<unsigned char>(data_[pos_++]);
  }
  bool failed() const { return state_ == State::kFailed; }

 private:
  enum class State { kMore, kEnded, kFailed };
  // Buffers the next bytes; false when none can come.
  bool fill();
  // Ends the buffered text at a 0x1A, and the whole text with it.
  void stop_at_ctrl_z();

  int fd_ = -1;
  State state_ = State::kMore;
  const char* data_ = nullptr;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  char buf_[16384];
};

}  // namespace tuflash
