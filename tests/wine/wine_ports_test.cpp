// tuflash.exe under wine: the serial devices from SetupAPI, listed without a port being
// opened, and a --port chosen by a serial number that no device has.
#include <gtest/gtest.h>

#include <string>

#include "testing/pty_session.h"
#include "wine_session.h"

namespace tuflash::e2e {
namespace {

constexpr Seconds kStart{30};

TEST(WinePorts, ListPortsShowsATableAndNoMatchIsAUsageError) {
  PtySession listed;
  ASSERT_TRUE(start_exe(listed, {"--list-ports"}, ""));
  EXPECT_EQ(listed.wait_exit(kStart), 0);
  const std::string table = wine_screen(listed.output());
  EXPECT_TRUE(table.find("no serial devices found") != std::string::npos ||
              table.find("device ") != std::string::npos)
      << table;

  PtySession chosen;
  ASSERT_TRUE(start_exe(chosen, {"--port", "serial=NOPE", "TEST.DAT"}, ""));
  EXPECT_EQ(chosen.wait_exit(kStart), 2);
  const std::string text = wine_screen(chosen.output());
  EXPECT_NE(text.find("--port serial=NOPE: no serial device has the serial number NOPE"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("MENU for"), std::string::npos);
}

}  // namespace
}  // namespace tuflash::e2e
