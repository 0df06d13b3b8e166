// Many Flash Memory Writer runs, free and paced by turns, each a fresh tuflash against a
// fresh tusim on pseudo-terminals, with the default time-outs (618 s). Free runs stream as
// fast as the pseudo-terminal takes bytes, so the line fills and drains in large pieces;
// paced runs go against a tusim that reads no faster than 115200 bit/s, so the line is full
// for most of the run. A wait for room that misses the room it waits for, or any other
// wake-up lost between the host's threads, holds a run until its time-out: here a run that
// does not end within its bound.
//
// The runs are cut into shards that ctest runs side by side. TUFLASH_STRESS_RUNS=N gives
// each shard N runs instead (a longer hunt).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "testing/pty_session.h"
#include "testing/scratch_dir.h"
#include "testing/test_util.h"
#include "tusim_process.h"

namespace tuflash::e2e {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Every byte costs many times more under a sanitizer: a smaller free area, a longer bound.
constexpr std::uint32_t kFreeArea = 0x10000;
constexpr double kRunBound = 60;
#else
constexpr std::uint32_t kFreeArea = 0x100000;
constexpr double kRunBound = 20;
#endif
constexpr std::uint32_t kPacedArea = 0x800;  // 4 blocks: 0.2 s at 115200 bit/s
constexpr int kShards = 4;
constexpr int kRunsPerShard = 50;

int runs_per_shard() {
  const char* runs = std::getenv("TUFLASH_STRESS_RUNS");
  return runs != nullptr && std::atoi(runs) > 0 ? std::atoi(runs) : kRunsPerShard;
}

std::string image_of(std::uint32_t size, std::uint32_t seed) { return pattern_bytes(size, seed); }

class WriterStress : public ::testing::TestWithParam<int> {
 protected:
  // One item-4 run of the area [0, size) against a tusim started with `tusim_options`.
  // "" when it ended with message 3 within the bound and the program then ended with END;
  // else what went wrong, with the end of the screen.
  std::string writer_run(std::uint32_t size, std::vector<std::string> tusim_options) {
    char area[32];
    std::snprintf(area, sizeof area, "63:0 %X\n", size);
    ScratchDir::write(
        dir_.file("STRESS.DAT"),
        std::string("20:115200\n21:0\n22:1\n23:8\n60:NONE\n70:a:\\IMAGE.BIN\n") + area);
    Tusim tusim("", std::move(tusim_options));
    if (tusim.path().empty()) return "tusim did not start";
    PtySession session;
    if (!session.start({tuflash_bin(), "--port", tusim.path(), "STRESS.DAT"}, dir_.path())) {
      return "tuflash did not start";
    }
    auto failed = [&](const char* what) {
      const std::string text = session.text();
      return std::string(what) + ":\n" + text.substr(text.size() > 1500 ? text.size() - 1500 : 0);
    };
    if (!session.wait_for("Select Number")) return failed("no start menu");
    session.type("4\n");
    if (!session.wait_for_new("Write File-name (Drive#,Full-pass)   :")) return failed("no prompt");
    session.type("\r");
    if (!session.wait_for_new("(Return to Menu with ESC key.)", Seconds(kRunBound))) {
      return failed("the run did not end within its bound");
    }
    if (session.text().find("Flash Memory was written successfully.") == std::string::npos) {
      return failed("the run failed");
    }
    session.type("\x1b");
    if (!session.wait_for_new("Select Number")) return failed("no start menu after the run");
    session.type("8\n");
    if (session.wait_exit() != 0) return failed("END did not end the program with 0");
    return "";
  }

  ScratchDir dir_{ScratchDir::Cwd::kStay};
};

TEST_P(WriterStress, FreeAndPacedRunsByTurnsEachEndWithinItsBound) {
  ScratchDir::write(dir_.file("IMAGE.BIN"), image_of(kFreeArea, 7 + GetParam()));
  const int runs = runs_per_shard();
  for (int run = 0; run < runs; ++run) {
    const bool paced = run % 2 == 1;
    const std::string problem =
        paced ? writer_run(kPacedArea, {"--pace-bps", "115200"}) : writer_run(kFreeArea, {});
    ASSERT_EQ(problem, "") << "shard " << GetParam() << ", run " << run
                           << (paced ? " (paced)" : " (free)");
  }
}

INSTANTIATE_TEST_SUITE_P(Shards, WriterStress, ::testing::Range(0, kShards));

}  // namespace
}  // namespace tuflash::e2e
