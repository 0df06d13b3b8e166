// The key and screen calls of a host with a terminal.
#include "host/terminal_host.h"

namespace tuflash {

int TerminalHost::getch() {
  // Comes before the terminal test, so buffered line bytes go out even when the call then ends in
  // InputEnded.
  line_flush();
  if (terminal_ == nullptr) throw InputEnded{};
  return terminal_->getch();
}

int TerminalHost::line_getc() {
  line_flush();
  // With no terminal keys_ended() is already true, so wait_key throws before it would reach getch.
  if (terminal_ == nullptr) throw InputEnded{};
  return terminal_->line_getc();
}

void TerminalHost::out(std::string_view text) {
  if (terminal_ != nullptr) {
    terminal_->out(text);
  } else {
    // Only text has a fallback; the screen calls below do nothing without a terminal.
    write_plain(text);
  }
}

void TerminalHost::clear_screen() {
  if (terminal_ != nullptr) terminal_->clear_screen();
}
void TerminalHost::hide_cursor() {
  if (terminal_ != nullptr) terminal_->hide_cursor();
}
void TerminalHost::show_cursor() {
  if (terminal_ != nullptr) terminal_->show_cursor();
}
void TerminalHost::colour15() {
  if (terminal_ != nullptr) terminal_->colour15();
}

}  // namespace tuflash
