// The counter file of serial numbers that runs without a store share.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "store/serial_number.h"
#include "testing/scratch_dir.h"

namespace tuflash::store {
namespace {

// After 500 and 501 go out, the counter stands at 502. Giving back 500 makes it the smallest free
// number, so the next take returns it, and the one after goes on with 502.
TEST(SerialCounterFile, GivesEachUnitItsOwnAndTakesBackWhatFailed) {
  const ScratchDir dir;
  const std::string path = (dir.path() / "counter.txt").string();
  SerialCounterFile counter(path);
  std::string error;
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  ASSERT_TRUE(counter.take(500, &a, &error)) << error;
  ASSERT_TRUE(counter.take(500, &b, &error)) << error;
  EXPECT_EQ(a, 500u);
  EXPECT_EQ(b, 501u);
  ASSERT_TRUE(counter.give_back(a, &error)) << error;
  std::uint64_t c = 0;
  ASSERT_TRUE(counter.take(500, &c, &error)) << error;
  EXPECT_EQ(c, 500u);
  ASSERT_TRUE(counter.take(500, &c, &error)) << error;
  EXPECT_EQ(c, 502u);

  // Units that take at once get numbers of their own.
  std::vector<std::uint64_t> taken(16);
  std::vector<std::thread> units;
  for (std::size_t i = 0; i < taken.size(); ++i) {
    // Each thread opens the path through an object of its own, so only the files on disk are
    // shared. Each writes its own element of `taken`, which needs no mutex.
    units.emplace_back([&, i] {
      std::string why;
      SerialCounterFile(path).take(500, &taken[i], &why);
    });
  }
  for (std::thread& t : units) t.join();
  std::sort(taken.begin(), taken.end());
  // The sequential takes left the counter at 503, so 16 units must hold 503 to 518 with no gap or
  // duplicate. A take that could not lock or read leaves its 0 here and fails the check.
  for (std::size_t i = 0; i < taken.size(); ++i) EXPECT_EQ(taken[i], 503 + i);
}

TEST(SerialCounterFile, ReadsTheFileItWroteAndRefusesOneItCannotRead) {
  const ScratchDir dir;
  const std::string path = (dir.path() / "counter.txt").string();
  std::string error;
  std::uint64_t n = 0;
  // Mixed line ends and a last line without one must read alike.
  ScratchDir::write(path, "next 7\nfree 4\r\nfree 5");
  ASSERT_TRUE(SerialCounterFile(path).take(1, &n, &error)) << error;
  EXPECT_EQ(n, 4u);
  ASSERT_TRUE(SerialCounterFile(path).take(1, &n, &error)) << error;
  EXPECT_EQ(n, 5u);
  ASSERT_TRUE(SerialCounterFile(path).take(1, &n, &error)) << error;
  EXPECT_EQ(n, 7u);

  // No digits, a letter after the digits, and a number over 64 bits.
  for (const char* text : {"next seven\n", "next 7x\n", "next 99999999999999999999\n"}) {
    ScratchDir::write(path, text);
    EXPECT_FALSE(SerialCounterFile(path).take(1, &n, &error)) << text;
    EXPECT_NE(error.find("cannot be read"), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace tuflash::store
