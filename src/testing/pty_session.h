// The pseudo-terminal harness of the tests. PtySession runs a program (or a function, in a
// child process) with a pseudo-terminal as its controlling terminal, types like an
// operator and reads the screen. LinePty is a pseudo-terminal that plays the serial line:
// the program under test opens its slave side as its device, the test plays the T/U on the
// master. ChildProcess starts a helper program with a pipe on its standard output (tusim
// prints the line to hand to --port there).
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <functional>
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
  // Runs `body` in a child process on a new pseudo-terminal, then ends the child with 0.
  // With `stdin_pipe`, its standard input is a pipe that feed() writes instead of the
  // terminal; with `stdout_pipe`, its standard output is a pipe that the reads read.
  bool start_function(const std::function<void()>& body, bool stdin_pipe = false,
                      bool stdout_pipe = false);
  // Sends keys as typed at the terminal.
  void type(std::string_view keys);
  // Writes to the standard input pipe, and closes it (end of file).
  void feed(std::string_view bytes);
  void end_feed();
  // Waits until the terminal is in line mode (ICANON), so that what is typed next goes
  // through the terminal's line editing; false when it did not within `timeout`.
  bool wait_for_line_mode(Seconds timeout = Seconds(10));
  // The terminal's mode now, and as it was when the child started.
  struct termios mode() const;
  const struct termios& start_mode() const { return start_mode_; }
  // Reads output until `needle` appears after position `from` of the output (the whole
  // output by default); true when it did before `timeout`.
  bool wait_for(std::string_view needle, Seconds timeout = Seconds(10));
  // wait_for, then everything read so far.
  const std::string& read_until(std::string_view needle, Seconds timeout = Seconds(10)) {
    wait_for(needle, timeout);
    return output_;
  }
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
  int screen_fd_ = -1;  // the master, or the standard output pipe
  int feed_fd_ = -1;
  int status_ = -1;
  struct termios start_mode_ {};
  std::string output_;
};

// A pseudo-terminal pair that plays the serial line: the program under test opens the
// slave side (path()) as its device, the test reads and writes the T/U's side on the
// master. The slave is held open here too, raw, so it keeps its settings between opens.
class LinePty {
 public:
  LinePty();
  ~LinePty();
  LinePty(const LinePty&) = delete;
  LinePty& operator=(const LinePty&) = delete;

  const std::string& path() const { return path_; }
  int master() const { return master_; }
  // The far end goes away, as an unplugged adapter does.
  void close_master();
  // What the program has put on the line, read until nothing more comes for `quiet`.
  std::vector<std::uint8_t> drain(Seconds quiet = Seconds(0.1));
  // Bytes from the T/U; true when all were written.
  bool send(const std::vector<std::uint8_t>& bytes);

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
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

#ifdef TUFLASH_BIN
// The programs under test, as the build names them.
inline std::string tuflash_bin() { return TUFLASH_BIN; }
#endif

// The ECMA-48 control sequences removed.
std::string strip_sequences(std::string_view screen);

}  // namespace tuflash::e2e
