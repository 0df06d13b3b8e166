// tuflash.exe --run under wine: one unit with the statuses a script reads, and two units at
// once (a worker process each, started through CreateProcess), each with its directory,
// screen file and Check-Sum file, the summary, and the parent's report.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/pty_session.h"
#include "testing/scratch_dir.h"
#include "testing/test_util.h"
#include "tusim_process.h"
#include "wine_session.h"

namespace tuflash::e2e {
namespace {

namespace fs = std::filesystem;

constexpr Seconds kRun{60};

// One unit: the status says how the run went, the failed item is named.
TEST(WineRun, OneUnitEndsWithTheStatusOfItsRun) {
  const struct {
    const char* name;
    std::vector<std::string> tusim;
    const char* items;
    int status;
    const char* shown;
  } cases[] = {
      {"Ok", {}, "7", 0, ""},
      {"NoAck", {"--silent"}, "3", 7, "item 3 failed: message 18"},
      {"LineLost", {"--drop-after", "1"}, "7", 7, "item 7 failed"},
      {"NoSuchItem", {}, "9", 2, "--run"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir{ScratchDir::Cwd::kStay};
    ScratchDir::write(dir.file("TEST.DAT"), std::string(kRequiredSettings) + "50:300\n");
    Tusim sim("", c.tusim);
    ComLease com(sim.path());
    PtySession session;
    ASSERT_TRUE(
        start_exe(session, {"--run", c.items, "--port", com.name(), "TEST.DAT"}, dir.path()));
    EXPECT_EQ(session.wait_exit(kRun), c.status) << wine_screen(session.output());
    EXPECT_NE(wine_screen(session.output()).find(c.shown), std::string::npos)
        << wine_screen(session.output());
  }
}

// Two units at once, the example run on each: item 5 once, then 3, 4 and 7 in a worker
// per port; a unit whose T/U never answers fails alone.
TEST(WineRun, TwoUnitsAtOnceEachInADirectoryOfItsOwn) {
  for (const bool one_fails : {false, true}) {
    SCOPED_TRACE(one_fails ? "one fails" : "both succeed");
    ScratchDir dir{ScratchDir::Cwd::kStay};
    copy_examples(dir.path());
    if (one_fails) {
      std::ofstream(dir.file("DEMO.DAT"), std::ios::app | std::ios::binary) << "50:300\n";
    }
    Tusim first;
    Tusim second("", one_fails ? std::vector<std::string>{"--silent"} : std::vector<std::string>{});
    ComLease a(first.path());
    ComLease b(second.path());
    PtySession session;
    ASSERT_TRUE(start_exe(session,
                          {"--run", "5,3,4,7", "--report", "runs.jsonl", "--port", a.name(),
                           "--port", b.name(), "DEMO.DAT"},
                          dir.path()));
    EXPECT_EQ(session.wait_exit(kRun), one_fails ? 7 : 0) << wine_screen(session.output());
    const std::string screen = wine_screen(session.output());
    EXPECT_NE(screen.find("Making Write-Data finished successfully."), std::string::npos);
    EXPECT_NE(screen.find(" items Full Check-Sum"), std::string::npos) << screen;
    EXPECT_NE(screen.find(a.unit_dir() + " 3,4,7 1FCFAF51"), std::string::npos) << screen;
    if (one_fails) {
      EXPECT_NE(screen.find("item 3 failed: message 18"), std::string::npos) << screen;
    } else {
      EXPECT_NE(screen.find(b.unit_dir() + " 3,4,7 1FCFAF51"), std::string::npos) << screen;
    }
    for (const ComLease* com : {&a, &b}) {
      const fs::path unit = dir.path() / com->unit_dir();
      EXPECT_TRUE(fs::exists(unit / "tuflash.out")) << unit;
      EXPECT_EQ(fs::exists(unit / "DEMO.SUM"), !one_fails || com == &a) << unit;
      EXPECT_FALSE(fs::exists(unit / "tuflash.report")) << "taken into the parent's report";
    }
    const std::string report = ScratchDir::read(dir.file("runs.jsonl"));
    // Item 5's lines, each worker's item lines and a line for each unit.
    EXPECT_EQ(count_of(report, "\"result\":"), 3u) << report;
    EXPECT_EQ(count_of(report, "\"unit\":\"" + a.unit_dir() + "\""), 3u) << report;
    EXPECT_EQ(count_of(report, "\"unit\":\"" + b.unit_dir() + "\""), one_fails ? 1u : 3u) << report;
  }
}

}  // namespace
}  // namespace tuflash::e2e
