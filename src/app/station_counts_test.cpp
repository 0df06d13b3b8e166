// The station's counts: their JSON, the file that keeps them, and the yield.
#include <gtest/gtest.h>

#include <string>

#include "app/station.h"
#include "testing/scratch_dir.h"

namespace tuflash {
namespace {

TEST(StationCounts, TheFileKeepsEverySlotAndTheTotals) {
  ScratchDir dir{ScratchDir::Cwd::kStay};
  StationFile file(dir.file("s.json"));
  StationCounts counts;
  std::string error;
  ASSERT_TRUE(file.load(&counts, &error)) << error;  // none kept yet
  EXPECT_TRUE(counts.empty());
  counts["ttyUSB0"] = {12, 11, 1};
  counts["ttyUSB1"] = {3, 0, 3};
  ASSERT_TRUE(file.save(counts, &error)) << error;
  StationCounts again;
  ASSERT_TRUE(file.load(&again, &error)) << error;
  EXPECT_EQ(again.size(), 2U);
  EXPECT_EQ(again["ttyUSB0"].units, 12);
  EXPECT_EQ(again["ttyUSB0"].passed, 11);
  EXPECT_EQ(again["ttyUSB1"].failed, 3);
  const std::string text = ScratchDir::read(dir.file("s.json"));
  EXPECT_NE(text.find("\"passed\": 11"), std::string::npos) << text;
  EXPECT_EQ(total_of(again).failed, 4);
}

TEST(StationCounts, AFileThatIsNoStationFileIsRefused) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "not a station file"},
      {"[1,2]", "not a station file"},
      {R"({"slots": {"a": {"units": 1, "passed": 1}}})", "slot a: no count \"failed\""},
      {R"({"slots": {"a": {"units": 1, "passed": -1, "failed": 0}}})", "\"passed\""},
      {R"({"slots": {"a": {"units": "2", "passed": 1, "failed": 0}}})", "\"units\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    StationCounts counts;
    std::string error;
    EXPECT_FALSE(parse_counts_json(c.text, &counts, &error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

TEST(StationCounts, YieldIsPassedAmongTheUnitsThatEnded) {
  EXPECT_EQ(yield_text({}), "-");
  EXPECT_EQ(yield_text({4, 3, 1}), "75.0 %");
  EXPECT_EQ(yield_text({3, 0, 3}), "0.0 %");
  EXPECT_EQ(default_station_file("/x/JOB.DAT"), "/x/JOB.station.json");
}

// A slot keeps to the adapter it started with: another serial number under its device's
// name stops it; an adapter that tells none is taken as it is.
TEST(StationSlots, AnotherAdaptersSerialNumberStopsTheSlot) {
  SerialPort now;
  now.serial = "B7";
  EXPECT_EQ(adapter_mismatch("A10K3ZQ", now), "adapter serial B7, not A10K3ZQ");
  EXPECT_EQ(adapter_mismatch("B7", now), "");
  EXPECT_EQ(adapter_mismatch("", now), "");
  now.serial.clear();
  EXPECT_EQ(adapter_mismatch("A10K3ZQ", now), "");
}

}  // namespace
}  // namespace tuflash
