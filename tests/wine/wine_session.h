// End-to-end tests of tuflash.exe under wine, run from Linux: the program on one
// pseudo-terminal (its console), its COM port on another, with the simulated T/U or the
// test at the Linux end of that one.
//
// The wine prefix (made by scripts/windows.sh) maps COM1 to COM16 to symbolic links in one
// directory; a test leases a port (ComLease) and points its link at the pseudo-terminal it
// wants, so tests running side by side each have their own port. COM1, the default port,
// goes only to the tests that need the default.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "testing/pty_session.h"

namespace tuflash::e2e {

// The prefix's wineserver, in a session of its own, before the first wine program of this
// test program (start_exe does it; a test that starts wine itself calls it first).
void start_wineserver();
// tuflash.exe under wine with these arguments, on the session's pseudo-terminal.
bool start_exe(PtySession& session, const std::vector<std::string>& args, const std::string& cwd);
// The same through /bin/sh, for redirections: `command` gets "$EXE" for the program.
bool start_exe_shell(PtySession& session, const std::string& command, const std::string& cwd);

// The example's parameter and HEX files (examples/DEMO.DAT, DEMO.HEX) copied into `dir`.
void copy_examples(const std::string& dir);

// A COM port of the wine prefix, leased until this goes: a free one of COM2 to COM16, or
// the one asked for (waiting until it is free). Its link points at `target`.
class ComLease {
 public:
  explicit ComLease(const std::string& target, int number = 0);
  ~ComLease();
  ComLease(const ComLease&) = delete;
  ComLease& operator=(const ComLease&) = delete;

  const std::string& name() const { return name_; }  // "COM7"
  // The port's link points at `target` from now on (a T/U switched off and on again).
  void point_at(const std::string& target);
  int number() const { return number_; }
  // The directory of a unit on this port: the port's name, but for COM1 to COM9, which name
  // the devices in every directory on Windows.
  std::string unit_dir() const { return number_ <= 9 ? name_ + "-2" : name_; }

 private:
  int number_ = 0;
  int lock_fd_ = -1;
  std::string name_;
};

// The screen as the program wrote it. Wine's console re-renders the program's output: UTF-8
// whatever the code page, its own cursor hiding around each write, spaces as cursor moves,
// Backspace-space-Backspace as Backspace and an erase, and each line end as CR LF, which
// the pseudo-terminal makes CR CR LF. This gives back code page 932 bytes (the katakana
// middle dot as 0xA5), the spaces, CR LF, and no control sequences.
std::string wine_screen(std::string_view raw);

}  // namespace tuflash::e2e
