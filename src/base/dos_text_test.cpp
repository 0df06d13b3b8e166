// DOS text from memory and from a file: the same bytes, ended at the first 0x1A, also when
// it stands beyond the first buffer.
#include "base/dos_text.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "base/unique_fd.h"
#include "testing/scratch_dir.h"

namespace tuflash {
namespace {

// Every byte get() gives up to the end, then the end (or error) twice, as a string.
std::string all_of(DosText& in) {
  std::string got;
  for (int c = in.get(); c >= 0; c = in.get()) got += static_cast<char>(c);
  got += in.get() == DosText::kEnd ? "|end" : "|error";
  got += in.peek().empty() ? "" : "|more";
  return got;
}

TEST(DosText, EndsAtTheFirstCtrlZFromMemoryAndFromAFile) {
  const std::string big(20000, 'x');  // beyond the first buffer of a file
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"", ""},
      {"ab\r\ncd", "ab\r\ncd"},  // CR is the reader's business
      {"ab\x1A"
       "cd",
       "ab"},
      {"\x1A", ""},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {big + "y\x1Az\x1A", big + "y"},
      {big + "\x1A", big},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 20));
    DosText memory(c.bytes);
    EXPECT_EQ(all_of(memory), c.text + "|end");
    ScratchDir::write("T.TXT", c.bytes);
    UniqueFd fd(::open("T.TXT", O_RDONLY));
    ASSERT_TRUE(fd.ok());
    DosText file(fd.get());
    EXPECT_EQ(all_of(file), c.text + "|end");
  }
}

TEST(DosText, PeekShowsWhatIsBufferedAndTakeConsumesIt) {
  ScratchDir dir;
  const std::string bytes = std::string(20000, 'x') + "y\x1A";
  ScratchDir::write("T.TXT", bytes);
  UniqueFd fd(::open("T.TXT", O_RDONLY));
  DosText in(fd.get());
  std::string got;
  for (std::string_view v = in.peek(); !v.empty(); v = in.peek()) {
    EXPECT_LE(v.size(), 16384u);
    got += v.substr(0, 1000);
    in.take(std::min<std::size_t>(v.size(), 1000));
  }
  EXPECT_EQ(got, bytes.substr(0, 20001));
  EXPECT_FALSE(in.failed());
}

TEST(DosText, AFailedReadIsAnErrorNotAnEnd) {
  ScratchDir dir;
  // Opened for writing only, on every host: read(2) on it fails (EBADF).
  UniqueFd fd(::open("out", O_WRONLY | O_CREAT | O_TRUNC, 0666));
  DosText in(fd.get());
  EXPECT_EQ(all_of(in), "|error");
  EXPECT_TRUE(in.failed());
}

}  // namespace
}  // namespace tuflash
