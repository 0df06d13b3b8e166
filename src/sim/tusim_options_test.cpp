// tusim's command line: the fault rules as written on it.
#include "sim/tusim_options.h"

#include <gtest/gtest.h>

namespace tuflash::sim {
namespace {

// Checks parse_tusim_options directly, with no process or pseudo-terminal. One test passes a full
// command line in both the "--NAME VALUE" and "--NAME=VALUE" forms and reads back each setting.
// Another runs a table of arguments that must be refused, and the last covers the smallest stall
// rule.
TEST(TusimOptions, FaultsAndFilesAreParsed) {
  TusimOptions o;
  std::string error;
  ASSERT_TRUE(parse_tusim_options(
      {"--reply", "83:3:8301", "--reply=85:0:", "--cut", "86:1:3", "--delay=7", "--drop-after", "4",
       "--pace-bps", "9600", "--silent", "--wrong-echo", "--dump", "out.bin", "--load=in.bin",
       "--exit-on-eof", "--close-after", "1000", "--stall-after=600:250"},
      &o, &error))
      << error;
  ASSERT_EQ(o.config.faults.size(), 3u);
  EXPECT_EQ(o.config.faults[0].kind, 0x83);
  EXPECT_EQ(o.config.faults[0].nth, 3u);
  EXPECT_EQ(o.config.faults[0].reply, (std::vector<std::uint8_t>{0x83, 0x01}));
  // A --reply rule leaves `cut` at -1, so it cannot be mistaken for a cut to 0 bytes.
  EXPECT_EQ(o.config.faults[0].cut, -1);
  EXPECT_EQ(o.config.faults[1].kind, 0x85);
  // Nothing after the second colon is valid and means a reply of no bytes.
  EXPECT_TRUE(o.config.faults[1].reply.empty());
  EXPECT_EQ(o.config.faults[2].cut, 3);
  EXPECT_EQ(o.config.reply_delay_ticks, 7u);
  EXPECT_EQ(o.config.drop_after_frames, 4u);
  EXPECT_EQ(o.config.pace_bps, 9600u);
  EXPECT_EQ(o.config.close_after_bytes, 1000u);
  EXPECT_EQ(o.config.stall_after_bytes, 600u);
  EXPECT_EQ(o.config.stall_ticks, 250u);
  EXPECT_TRUE(o.config.silent && o.config.wrong_echo && o.exit_on_eof);
  EXPECT_EQ(o.dump_file, "out.bin");
  EXPECT_EQ(o.load_file, "in.bin");
}

TEST(TusimOptions, BadArgumentsAreRefused) {
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"},           {"--delay"},
      {"--delay", "x"},      {"--reply", "83:1"},
      {"--reply", "83:1:8"}, {"--reply", "zz:1:83"},
      {"--cut", "86:1:-1"},  {"--dump"},
      {"--silent=1"},        {"extra"},
      {"--stall-after"},     {"--stall-after", "x"},
      {"--stall-after=5:x"}, {"--close-after", "-1"},
  };
  // Each case gets fresh options and a fresh error, so a reason left by one case cannot satisfy
  // the next.
  for (const auto& args : cases) {
    TusimOptions o;
    std::string error;
    EXPECT_FALSE(parse_tusim_options(args, &o, &error)) << args[0];
    EXPECT_FALSE(error.empty()) << args[0];
  }
}

TEST(TusimOptions, StallFromTheStartWithoutTicksIsForEver) {
  TusimOptions o;
  std::string error;
  ASSERT_TRUE(parse_tusim_options({"--stall-after", "0"}, &o, &error)) << error;
  // The 0 has to come from the argument, as it means stalling at once; the 0 ticks below mean no
  // end.
  EXPECT_EQ(o.config.stall_after_bytes, 0u);
  EXPECT_EQ(o.config.stall_ticks, 0u);
}

}  // namespace
}  // namespace tuflash::sim
