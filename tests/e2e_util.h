// What the end-to-end tests of the Linux program share: the example files and the
// Check-Sum file they give, tuflash run in a directory of its own without a terminal
// (standard input closed or at its end, the outputs into files or pipes, a file-size limit
// that plays a full disk), and a scratch directory holding the example files.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testing/pty_session.h"
#include "testing/scratch_dir.h"
#include "tusim_process.h"

namespace tuflash::e2e {

// True when `done` holds within `timeout`, looked at every 10 ms.
template <typename Done>
bool within(Seconds timeout, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The example files of the repository (examples/DEMO.DAT, DEMO.HEX), '/' at the end.
inline const std::string kExamples = std::string(TUFLASH_SOURCE_DIR) + "/examples/";
// The Check-Sum file of the demonstration, its terminating zero included.
inline const std::string kDemoSum("00000000-00001800:00079751\r\nFULL:1FCFAF51", 42);

// What a run of tuflash gave.
struct Outcome {
  int status = -1;  // exit status, 128 + signal, -1 when it did not end in time
  std::string out;
  std::string err;
};

// How tuflash is started.
struct RunOptions {
  enum class Stdin { kClosed, kEmpty };   // closed, or /dev/null
  enum class Outputs { kFiles, kPipes };  // run.out and run.err in its directory, or pipes
  Stdin in = Stdin::kClosed;
  Outputs outputs = Outputs::kFiles;
  // Limits every file the program writes (bytes), as a full disk would: SIGXFSZ is ignored
  // so that the write fails. Pipes, which no limit touches, suit it.
  rlim_t size_limit = RLIM_INFINITY;
  int fd3 = -1;  // given to it as its descriptor 3 (-1: none)
};

// tuflash `args` started in `cwd`; killed when this goes while it runs.
class Tuflash {
 public:
  Tuflash(const std::vector<std::string>& args, const std::filesystem::path& cwd,
          RunOptions options = {})
      : pipes_(options.outputs == RunOptions::Outputs::kPipes),
        out_path_((cwd / "run.out").string()),
        err_path_((cwd / "run.err").string()) {
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    if (pipes_) {
      if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    } else {
      std::filesystem::remove(out_path_);  // nothing of an earlier run is read as this one's
      std::filesystem::remove(err_path_);
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::chdir(cwd.c_str()) != 0) ::_exit(120);
      if (!pipes_) {  // pipes are opened close-on-exec: only their copies as 1 and 2 stay
        out[1] = ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        err[1] = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      }
      if (out[1] < 0 || err[1] < 0 || ::dup2(out[1], 1) < 0 || ::dup2(err[1], 2) < 0) {
        ::_exit(121);
      }
      if (options.fd3 >= 0 && ::dup2(options.fd3, 3) < 0) ::_exit(122);
      ::close(0);
      if (options.in == RunOptions::Stdin::kEmpty && ::open("/dev/null", O_RDONLY) != 0) {
        ::_exit(123);
      }
      if (options.size_limit != RLIM_INFINITY) {
        const rlimit limit{options.size_limit, options.size_limit};
        ::signal(SIGXFSZ, SIG_IGN);  // ignored stays ignored across exec
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(124);
      }
      std::vector<std::string> all{tuflash_bin()};
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> argv;
      argv.reserve(all.size() + 1);
      for (std::string& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    if (pipes_) {
      ::close(out[1]);
      ::close(err[1]);
      fds_[0] = out[0];
      fds_[1] = err[0];
    }
  }
  ~Tuflash() {
    if (status_ == -1 && pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (const int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }
  Tuflash(const Tuflash&) = delete;
  Tuflash& operator=(const Tuflash&) = delete;

  pid_t pid() const { return pid_; }
  // Its exit status, 128 + signal, or -1 when it has not ended within `timeout`; with
  // pipes, once it has ended and they are closed (what it started may hold them).
  int wait(Seconds timeout = Seconds(60)) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
    while (Clock::now() < deadline) {
      if (status_ == -1) {
        int wstatus = 0;
        if (::waitpid(pid_, &wstatus, WNOHANG) == pid_) {
          status_ = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
        }
      }
      if (status_ != -1 && fds_[0] < 0 && fds_[1] < 0) return status_;
      if (!read_pipes(5)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return fds_[0] < 0 && fds_[1] < 0 ? status_ : -1;
  }
  std::string out() const { return pipes_ ? out_ : ScratchDir::read(out_path_); }
  std::string err() const { return pipes_ ? err_ : ScratchDir::read(err_path_); }
  // Its worker processes, while it runs.
  std::vector<pid_t> children() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) +
                     "/children");
    std::vector<pid_t> pids;
    for (pid_t pid; in >> pid;) pids.push_back(pid);
    return pids;
  }

 private:
  // Takes what the pipes hold, waiting up to `ms` for some; false when none is open.
  bool read_pipes(int ms) {
    if (fds_[0] < 0 && fds_[1] < 0) return false;
    pollfd polled[] = {{fds_[0], POLLIN, 0}, {fds_[1], POLLIN, 0}};
    if (::poll(polled, 2, ms) <= 0) return true;
    std::string* texts[] = {&out_, &err_};
    for (int i = 0; i < 2; ++i) {
      if (polled[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = ::read(fds_[i], buf, sizeof buf);
      if (n > 0) {
        texts[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        ::close(fds_[i]);
        fds_[i] = -1;
      }
    }
    return true;
  }

  bool pipes_;
  std::string out_path_, err_path_;
  std::string out_, err_;  // what the pipes gave
  int fds_[2] = {-1, -1};
  pid_t pid_ = -1;
  int status_ = -1;
};

// tuflash `args` run in `dir` to its end (60 s at most): its status and its outputs.
inline Outcome run_tuflash(const std::vector<std::string>& args, const std::filesystem::path& dir,
                           RunOptions options = {}) {
  Tuflash run(args, dir, options);
  Outcome outcome;
  outcome.status = run.wait();
  outcome.out = run.out();
  outcome.err = run.err();
  return outcome;
}

// The directory of a unit of a run on many units whose device is `device` under /dev/.
inline std::string unit_name(const std::string& device) {
  std::string name = device.substr(5);
  std::replace(name.begin(), name.end(), '/', '_');
  return name;
}

// The names in `dir`.
inline std::set<std::string> entries_of(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.insert(entry.path().filename());
  }
  return names;
}

// A scratch directory (the test stays in its own working directory) holding the example
// parameter file and its HEX file.
class DemoDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"DEMO.DAT", "DEMO.HEX"}) {
      std::filesystem::copy_file(kExamples + name, dir.file(name));
    }
  }
  // The example parameter file with `more` lines added.
  void add_settings(const std::string& more) {
    ScratchDir::write(dir.file("DEMO.DAT"), ScratchDir::read(kExamples + "DEMO.DAT") + more);
  }
  // The example parameter file with its write area ("0 1800\n") replaced by `area` (the
  // value of code 63 and its line end, then any more lines).
  void set_area(const std::string& area) {
    std::string settings = ScratchDir::read(kExamples + "DEMO.DAT");
    settings.replace(settings.find("63:0 1800\n"), 10, "63:" + area);
    ScratchDir::write(dir.file("DEMO.DAT"), settings);
  }
  ScratchDir dir{ScratchDir::Cwd::kStay};
};

}  // namespace tuflash::e2e
