// Serial devices by their identity, end to end on a fake machine (sysfs, /dev and /proc of
// its own, whose adapters' device nodes lead to tusims): --list-ports, --port serial= and
// path= on one unit and on many, and the adapter in the report and the summary.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "testing/fake_serial_devices.h"
#include "testing/scratch_dir.h"
#include "tusim_process.h"

namespace tuflash::e2e {
namespace {

namespace fs = std::filesystem;

std::vector<nlohmann::json> report_lines(const std::string& path) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(ScratchDir::read(path));
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

UsbDescriptors ftdi(const std::string& serial) {
  return {"0403", "6001", serial, "FTDI", "FT232R USB UART"};
}

// Two FTDI adapters on tusims (serial numbers AAA and BBB), each with its by-path link, and
// two of one serial number (DUP) that lead nowhere.
class Ports : public DemoDirTest {
 protected:
  void SetUp() override {
    DemoDirTest::SetUp();
    ASSERT_TRUE(tu_a.started() && tu_b.started());
    fake.usb_adapter("ttyUSB0", "1-1", ftdi("AAA"));
    fake.node_to("ttyUSB0", tu_a.path());
    fake.link("by-path", "pci-0000:00:14.0-usb-0:1:1.0-port0", "ttyUSB0");
    fake.usb_adapter("ttyUSB1", "1-2", ftdi("BBB"));
    fake.node_to("ttyUSB1", tu_b.path());
    fake.link("by-path", "pci-0000:00:14.0-usb-0:2:1.0-port0", "ttyUSB1");
    fake.usb_adapter("ttyUSB2", "1-3", ftdi("DUP"));
    fake.usb_adapter("ttyUSB3", "1-4", ftdi("DUP"));
  }
  Tusim tu_a, tu_b;
  FakeSerialDevices fake;
};

TEST_F(Ports, ListPortsShowsEachDeviceWithWhatIdentifiesIt) {
  const Outcome listed = run_tuflash({"--list-ports"}, dir.path());
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.err, "");
  std::istringstream rows(listed.out);
  std::vector<std::string> lines;
  for (std::string line; std::getline(rows, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 5U) << listed.out;
  EXPECT_EQ(lines[0].substr(0, 7), "device ");
  EXPECT_NE(lines[0].find("by-id"), std::string::npos);
  EXPECT_NE(lines[0].find("in use"), std::string::npos);
  for (const std::string& part :
       {fake.dev("ttyUSB1"), std::string("pci-0000:00:14.0-usb-0:2:1.0-port0"),
        std::string("0403:6001"), std::string("BBB"), std::string("FT232R USB UART")}) {
    EXPECT_NE(lines[2].find(part), std::string::npos) << part << "\n" << listed.out;
  }

  // --port narrows the table to what it chooses.
  const Outcome chosen = run_tuflash({"--list-ports", "--port", "serial=AAA"}, dir.path());
  EXPECT_EQ(chosen.status, 0) << chosen.err;
  EXPECT_NE(chosen.out.find(fake.dev("ttyUSB0")), std::string::npos) << chosen.out;
  EXPECT_EQ(chosen.out.find(fake.dev("ttyUSB1")), std::string::npos) << chosen.out;

  const FakeSerialDevices empty;  // now the roots lead to a machine without any
  const Outcome none = run_tuflash({"--list-ports"}, dir.path());
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "no serial devices found\n");
}

// The run goes to the adapter chosen, and the report says which adapter that was.
TEST_F(Ports, ARunOnAPortChosenBySerialNumberReportsItsAdapter) {
  const Outcome run = run_tuflash(
      {"--run", "3,7", "--port", "serial=BBB", "--report", "run.jsonl", "DEMO.DAT"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<nlohmann::json> lines = report_lines(dir.file("run.jsonl"));
  ASSERT_FALSE(lines.empty());
  const nlohmann::json& whole = lines.back();
  EXPECT_EQ(whole["run"], "3,7") << whole;
  EXPECT_EQ(whole["device"], fake.dev("ttyUSB1")) << whole;
  EXPECT_EQ(whole["adapter"], "0403:6001 FTDI FT232R USB UART serial BBB") << whole;
}

// No match, or several, is a usage error before any line is opened or file written.
TEST_F(Ports, APortThatChoosesNoneOrSeveralIsRefused) {
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--run", "5,3", "--port", "serial=DUP", "DEMO.DAT"},
       "tuflash: --port serial=DUP: 2 serial devices have the serial number DUP: " +
           fake.dev("ttyUSB2") + ", " + fake.dev("ttyUSB3") +
           "; choose one with --port path= or by its device name\n"},
      {{"--port", "serial=CCC", "DEMO.DAT"},
       "tuflash: --port serial=CCC: no serial device has the serial number CCC (tuflash "
       "--list-ports shows what there is)\n"},
      {{"--run", "3", "--port", "path=usb-0:9:1.0", "--port", "serial=AAA", "DEMO.DAT"},
       "tuflash: --port path=usb-0:9:1.0: no serial device has the by-path name usb-0:9:1.0 "
       "(tuflash --list-ports shows what there is)\n"},
      {{"--run", "3", "--port", "serial=AAA", "--port", "path=pci-0000:00:14.0-usb-0:1:1.0-port0",
        "DEMO.DAT"},
       "tuflash: --port serial=AAA and --port path=pci-0000:00:14.0-usb-0:1:1.0-port0 name one "
       "device, " +
           fake.dev("ttyUSB0") + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[c.args.size() - 2]);
    const Outcome run = run_tuflash(c.args, dir.path());
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(fs::exists(dir.file("DEMO.BIN")));
  }
}

// Many units chosen by identity: each unit's line in the report and its row in the summary
// name its adapter.
TEST_F(Ports, ManyUnitsChosenByIdentityShowTheirAdapters) {
  const Outcome run =
      run_tuflash({"--run", "3,7", "--port", "serial=AAA", "--port",
                   "path=pci-0000:00:14.0-usb-0:2:1.0-port0", "--report", "run.jsonl", "DEMO.DAT"},
                  dir.path());
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const std::size_t heading = run.out.find("time adapter ");
  ASSERT_NE(heading, std::string::npos) << run.out;
  for (const char* serial : {"AAA", "BBB"}) {
    EXPECT_NE(run.out.find("0403:6001 FTDI FT232R USB UART serial " + std::string(serial), heading),
              std::string::npos)
        << run.out;
  }
  std::vector<std::string> adapters;
  for (const nlohmann::json& line : report_lines(dir.file("run.jsonl"))) {
    ASSERT_TRUE(line.contains("unit")) << line;
    if (line.contains("item")) {  // item 7's line, with its unit's adapter
      EXPECT_EQ(line["adapter"].get<std::string>().substr(0, 10), "0403:6001 ") << line;
      continue;
    }
    adapters.push_back(line["adapter"]);
  }
  std::sort(adapters.begin(), adapters.end());
  EXPECT_EQ(adapters, (std::vector<std::string>{"0403:6001 FTDI FT232R USB UART serial AAA",
                                                "0403:6001 FTDI FT232R USB UART serial BBB"}));
}

}  // namespace
}  // namespace tuflash::e2e
