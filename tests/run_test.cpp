// --run end to end: the real program driven by its command line alone, against the
// simulated T/U (built in, or tusim with its faults), with standard input closed or at its
// end; ESC and Ctrl-C on a terminal; and many units at once, of which some fail.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testing/pty_session.h"
#include "testing/scratch_dir.h"
#include "testing/test_util.h"

namespace tuflash::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kExamples = std::string(TUFLASH_SOURCE_DIR) + "/examples/";
// The Check-Sum file of the demonstration, its terminating zero included.
const std::string kDemoSum("00000000-00001800:00079751\r\nFULL:1FCFAF51", 42);

struct Outcome {
  int status = -1;  // exit status, 128 + signal, -1 on time-out
  std::string out;
  std::string err;
};

enum class Stdin { kClosed, kEmpty };

// Runs tuflash in `dir` with standard input closed or at its end, the outputs into files.
Outcome run_tuflash(const std::vector<std::string>& args, const fs::path& dir,
                    Stdin in = Stdin::kClosed) {
  const std::string out = (dir / "run.out").string();
  const std::string err = (dir / "run.err").string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(120);
    ::close(0);
    if (in == Stdin::kEmpty && ::open("/dev/null", O_RDONLY) != 0) ::_exit(121);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    ::dup2(o, 1);
    ::dup2(e, 2);
    std::vector<std::string> all{tuflash_bin()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  Outcome outcome;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &wstatus, 0);
      return outcome;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  outcome.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  outcome.out = ScratchDir::read(out);
  outcome.err = ScratchDir::read(err);
  return outcome;
}

// A tusim on its own pseudo-terminal, with `faults`.
struct Tusim {
  explicit Tusim(std::vector<std::string> faults) {
    faults.insert(faults.begin(), TUSIM_BIN);
    started = process.start(faults);
    device = started ? process.read_line() : "";
  }
  ChildProcess process;
  bool started = false;
  std::string device;
};

class Run : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"DEMO.DAT", "DEMO.HEX"})
      fs::copy_file(kExamples + name, dir.file(name));
  }
  // The demonstration's parameter file with `more` lines added.
  void add_settings(const std::string& more) {
    ScratchDir::write(dir.file("DEMO.DAT"), ScratchDir::read(kExamples + "DEMO.DAT") + more);
  }
  ScratchDir dir{ScratchDir::Cwd::kStay};
};

// Every item from the command line: its status, its screens and what standard error says.
TEST_F(Run, EachItemSucceedsOrFailsWithItsStatus) {
  const struct {
    const char* name;
    std::string items;
    std::vector<std::string> faults;  // empty: the built-in simulated T/U
    std::string settings;             // added to DEMO.DAT
    int status;
    const char* screen;  // the last success message, or the failure's
    const char* err;     // on standard error ("" none)
  } cases[] = {
      {"all", "5,3,4,7,6,2", {}, "", 0, "Flash Memory was written successfully.", ""},
      {"item 1 for ACKTIME", "1", {}, "50:200\n", 0, "Sending Write-Mode request.", ""},
      {"no ACK", "3", {"--silent"}, "50:50\n", 7, "", "item 3 failed: message 18"},
      {"write error", "5,3,4", {"--reply", "83:3:8301"}, "", 7, "", "item 4 failed: message 8"},
      {"sum differs",
       "5,3,4,6",
       {},
       "72:12345678\n",
       7,
       "Full Check-Sum comparison finished.",
       "item 6 failed: message 52 (Full Check-Sum 1FCFAF51 of the T/U, 12345678 expected)"},
      {"cut sum", "7", {"--cut", "86:0:3"}, "54:100\n", 7, "", "item 7 failed"},
      {"no Write-Data file", "2", {}, "", 7, "", "item 2 failed: message 6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    add_settings(c.settings);
    fs::remove(dir.file("DEMO.BIN"));
    std::unique_ptr<Tusim> tu;
    std::vector<std::string> args{"--run", c.items, "--report", "run.jsonl"};
    if (c.faults.empty()) {
      args.push_back("--sim");
    } else {
      tu = std::make_unique<Tusim>(c.faults);
      ASSERT_TRUE(tu->started);
      args.insert(args.end(), {"--port", tu->device});
    }
    args.push_back("DEMO.DAT");
    const Outcome got = run_tuflash(args, dir.path());
    EXPECT_EQ(got.status, c.status) << got.err;
    EXPECT_NE(got.out.find(c.screen), std::string::npos) << got.out;
    if (*c.err == '\0') {
      EXPECT_EQ(got.err, "");
    } else {
      EXPECT_NE(got.err.find(c.err), std::string::npos) << got.err;
    }
    // Nothing waits at a prompt: the menu never shows, and the report's last line is the run.
    EXPECT_EQ(got.out.find("Select Number"), std::string::npos);
    const std::string report = ScratchDir::read(dir.file("run.jsonl"));
    const std::string last = report.substr(report.rfind('{'));
    EXPECT_NE(last.find("\"run\":\"" + c.items + "\""), std::string::npos) << last;
    EXPECT_NE(last.find("\"status\":" + std::to_string(c.status)), std::string::npos) << last;
  }
}

TEST_F(Run, WritesTheCheckSumFileWithStandardInputAtItsEnd) {
  const Outcome got =
      run_tuflash({"--sim", "--run", "5,3,4", "DEMO.DAT"}, dir.path(), Stdin::kEmpty);
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(ScratchDir::read(dir.file("DEMO.SUM")), kDemoSum);
}

// On a terminal ESC stops the item that runs (8), and Ctrl-C does too, with 130.
TEST_F(Run, EscAndCtrlCStopTheRunWithStatusesOfTheirOwn) {
  for (const bool ctrl_c : {false, true}) {
    SCOPED_TRACE(ctrl_c ? "SIGINT" : "ESC");
    PtySession session;
    ASSERT_TRUE(
        session.start({tuflash_bin(), "--sim", "--run", "3,1", "DEMO.DAT"}, dir.path().string()));
    ASSERT_TRUE(session.wait_for("Sending Write-Mode request.", Seconds(20)));
    session.drain(Seconds(0.3));
    if (ctrl_c) {
      ::kill(session.pid(), SIGINT);
    } else {
      session.type("\x1b");
    }
    EXPECT_EQ(session.wait_exit(Seconds(20)), ctrl_c ? 130 : 8);
    EXPECT_NE(session.text().find(ctrl_c ? "item 1 interrupted" : "item 1 stopped"),
              std::string::npos)
        << session.text();
  }
}

// Four units: one answers a data block with a write error, one loses its line in the middle
// of a block; the other two are programmed, each with its own Check-Sum file.
TEST_F(Run, ManyUnitsFailAloneAndKeepTheirOwnFiles) {
  Tusim good1({});
  Tusim write_error({"--reply", "83:5:8301"});
  Tusim lost({"--drop-after", "8"});  // hangs up on the 8th frame, a data block
  Tusim good2({});
  for (const Tusim* t : {&good1, &write_error, &lost, &good2}) ASSERT_TRUE(t->started);
  add_settings("51:500\n");
  const auto name = [](const Tusim& t) {
    std::string n = t.device.substr(5);
    std::replace(n.begin(), n.end(), '/', '_');
    return n;
  };
  const Outcome got =
      run_tuflash({"--run", "5,3,4", "--port", good1.device, "--port", write_error.device, "--port",
                   lost.device, "--port", good2.device, "--report", "units.jsonl", "DEMO.DAT"},
                  dir.path());
  EXPECT_EQ(got.status, 7) << got.out << got.err;
  for (const Tusim* t : {&good1, &good2}) {
    EXPECT_EQ(ScratchDir::read(dir.file(name(*t) + "/DEMO.SUM")), kDemoSum);
  }
  for (const Tusim* t : {&write_error, &lost}) {
    EXPECT_FALSE(fs::exists(dir.file(name(*t) + "/DEMO.SUM")));
    EXPECT_NE(got.err.find(name(*t) + ": item 4 failed"), std::string::npos) << got.err;
  }
  EXPECT_FALSE(fs::exists(dir.file("DEMO.SUM")));  // none beside the parameter file
  // The summary: a row per unit, the good ones with their Full Check-Sum.
  const std::string summary = got.out.substr(got.out.rfind("unit "));
  for (const Tusim* t : {&good1, &good2}) {
    EXPECT_NE(summary.find(name(*t)), std::string::npos);
  }
  EXPECT_EQ(std::count(summary.begin(), summary.end(), '\n'), 5) << summary;
  // Item 5's two lines, then each unit's item 4 and the unit's own line.
  const std::string report = ScratchDir::read(dir.file("units.jsonl"));
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 2 + 4 * 2) << report;
  for (const Tusim* t : {&write_error, &lost}) {
    const std::size_t at = report.find("\"directory\":\"" + dir.file(name(*t)) + "\"");
    ASSERT_NE(at, std::string::npos) << report;
    const std::size_t begin = report.rfind('\n', at) + 1;
    const std::string line = report.substr(begin, report.find('\n', at) - begin);
    EXPECT_NE(line.find("\"failed\":{\"item\":4"), std::string::npos) << line;
  }
}

// --sim N: N simulated units, all programmed.
TEST_F(Run, SimulatedUnitsAllSucceed) {
  const Outcome got = run_tuflash({"--sim", "3", "--run", "5,3,4,6", "DEMO.DAT"}, dir.path());
  EXPECT_EQ(got.status, 0) << got.out << got.err;
  for (const char* unit : {"sim1", "sim2", "sim3"}) {
    EXPECT_EQ(ScratchDir::read(dir.file(std::string(unit) + "/DEMO.SUM")), kDemoSum);
  }
}

}  // namespace
}  // namespace tuflash::e2e
