// End-to-end test harness: runs a program under a pseudo-terminal (forkpty), types like
// an operator and reads the screen. Also starts helper programs with a pipe on their
// standard output (tusim prints the line to hand to --port there).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace tuflash::e2e {

using Seconds = std::chrono::duration<double>;

class PtySession {
 public:
  PtySession() = default;
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Starts argv[0] with its arguments on a new pseudo-terminal, in `cwd` when given.
  bool start(const std::vector<std::string>& argv, const std::string& cwd = "");
  // Sends keys as typed at the terminal.
  void type(std::string_view keys);
  // Reads output until `needle` appears after position `from` of the output (the whole
  // output by default); true when it did before `timeout`.
  bool wait_for(std::string_view needle, Seconds timeout = Seconds(10));
  // Like wait_for, but only output that arrives from now on counts.
  bool wait_for_new(std::string_view needle, Seconds timeout = Seconds(10));
  // Reads whatever arrives within `quiet`.
  void drain(Seconds quiet = Seconds(0.2));
  // Closes the terminal's master side, as when a terminal window is closed: the program
  // gets SIGHUP and its terminal reads end. Nothing more is read or typed after this.
  void hang_up();
  // Waits for the program to end: its exit status, 128 + signal, or -1 on time-out.
  int wait_exit(Seconds timeout = Seconds(10));

  const std::string& output() const { return output_; }  // raw bytes, sequences included
  std::string text() const;                              // without the ECMA-48 sequences
  pid_t pid() const { return pid_; }
  int master_fd() const { return master_; }

 private:
  bool read_some(Seconds timeout);
  pid_t pid_ = -1;
  int master_ = -1;
  int status_ = -1;
  std::string output_;
};

// A program with its standard output on a pipe (e.g. tusim).
class ChildProcess {
 public:
  ~ChildProcess();
  bool start(const std::vector<std::string>& argv, const std::string& cwd = "");
  // The next line of its standard output, without the line end ("" on time-out).
  std::string read_line(Seconds timeout = Seconds(10));
  // SIGTERM, then waits: its exit status.
  int stop();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

// A fresh temporary directory, removed with everything in it when this goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }
  void write(std::string_view name, std::string_view content) const;
  std::string read(std::string_view name) const;

 private:
  std::string path_;
};

// The ECMA-48 control sequences removed.
std::string strip_sequences(std::string_view screen);

}  // namespace tuflash::e2e
