// The operator's side of a host: keys, line input and screen come from a `Terminal` (the
// POSIX terminal, the Windows console), or from none, when no key ever comes and the
// screen is plain standard output (line tests). The line stays the platform host's own and
// the tick is TickedHost's (ticked_host.h); TerminalHost only hands the key and screen calls
// of Host to the terminal.
#pragma once

#include <string_view>

#include "host/host.h"

namespace tuflash {

class Terminal {
 public:
  virtual ~Terminal() = default;
  virtual bool kbhit() = 0;
  virtual int getch() = 0;  // throws InputEnded when no key can come
  virtual bool keys_ended() = 0;
  virtual int line_getc() = 0;  // throws InputEnded at the end of the input
  virtual void out(std::string_view text) = 0;
  virtual void clear_screen() = 0;
  virtual void hide_cursor() = 0;
  virtual void show_cursor() = 0;
  virtual void colour15() = 0;
};

class TerminalHost : public Host {
 public:
  // Called once per HEX record and per block: while no key has come it is the terminal's
  // test alone. The line needs no flush here, as every receive test and every wait flushes
  // it (getch's included) and a key test never waits.
  bool kbhit() override { return terminal_ != nullptr && terminal_->kbhit(); }
  int getch() override;
  bool keys_ended() override { return terminal_ == nullptr || terminal_->keys_ended(); }
  int line_getc() override;

  void out(std::string_view text) override;
  void clear_screen() override;
  void hide_cursor() override;
  void show_cursor() override;
  void colour15() override;

 protected:
  // `terminal` (none: nullptr) must outlive this host.
  void set_terminal(Terminal* terminal) { terminal_ = terminal; }
  // The screen's text when there is no terminal: to standard output as it is.
  virtual void write_plain(std::string_view text) = 0;

 private:
  Terminal* terminal_ = nullptr;
};

}  // namespace tuflash
