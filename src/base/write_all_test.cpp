#include "base/write_all.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "base/unique_fd.h"
#include "testing/scratch_dir.h"

namespace tuflash {
namespace {

TEST(WriteAll, WritesEveryByteThenPlacesAtOffsets) {
  ScratchDir dir;
  UniqueFd fd(::open("out.bin", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  ASSERT_TRUE(fd.ok());
  const std::string ones(100000, '1');
  ASSERT_TRUE(write_all(fd.get(), ones.data(), ones.size()));
  ASSERT_TRUE(pwrite_all(fd.get(), "ab", 2, 10));
  ASSERT_TRUE(write_all(fd.get(), "z", 1));  // pwrite_all left the position at the end
  ASSERT_TRUE(fd.close());
  std::string want = ones + "z";
  want.replace(10, 2, "ab");
  EXPECT_EQ(ScratchDir::read("out.bin"), want);
}

TEST(WriteAll, StopsAtAFailure) {
  ScratchDir dir;
  UniqueFd fd(::open("in.bin", O_RDONLY | O_CREAT | O_CLOEXEC, 0666));
  ASSERT_TRUE(fd.ok());
  errno = 0;
  EXPECT_FALSE(write_all(fd.get(), "x", 1));
  EXPECT_EQ(errno, EBADF);
  EXPECT_FALSE(pwrite_all(fd.get(), "x", 1, 0));
}

#ifndef _WIN32  // no non-blocking pipes there
// A non-blocking descriptor that fills up takes part of a buffer: write_some says how much,
// with EAGAIN, and counts its calls.
TEST(WriteAll, WriteSomeStopsWhereAFullDescriptorStops) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  const std::string big(1 << 20, 'x');  // more than any pipe holds
  std::uint64_t calls = 0;
  errno = 0;
  const std::size_t took = write_some(write_end.get(), big.data(), big.size(), &calls);
  EXPECT_GT(took, 0u);
  EXPECT_LT(took, big.size());
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_GE(calls, 2u);  // the one that took bytes, and the one that found no room
  EXPECT_FALSE(write_all(write_end.get(), "y", 1));
}
#endif

}  // namespace
}  // namespace tuflash
