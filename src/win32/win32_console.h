// The operator's console on Windows. The tool has two input channels: the line input of the
// menus (a whole line, echoed, edited with Backspace) and the key input of the ESC checks
// and the file-name input (single keys at once, no echo). Both come from one stream of
// keys that a thread reads from the console (ReadConsoleInputW) with the console's own
// line editing, echo and Ctrl-C processing switched off; the line input edits and echoes
// its line itself, so a key typed while no line is read waits in that stream for whichever
// input takes it next, as keys typed ahead do on a terminal.
//
// The screen: the tool's bytes are text of the Japanese DOS code page (932), so message 44's
// three 0xA5 show as the half-width katakana middle dots they were, and the clear screen,
// the cursor and colour 15 are the ECMA-48 sequences of the POSIX terminal, through the
// console's virtual terminal processing (the console functions where that is missing).
//
// When standard input is not a console (a file or a pipe) both inputs read its bytes in
// order, and when standard output is not one the text goes out alone.
//
// The console modes found at start are given back, the cursor shown and the console's own
// colour set again by restore(), by
// the destructor, at exit and when the console window is closed (or the user logs off),
// which ends the run as a hang-up does on Linux: every key test sees ESC from then on and
// the next prompt finds the input ended. Ctrl-C and Ctrl-Break do not end the program.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "host/terminal_host.h"

namespace tuflash {

// What a key event gives the key input: its character in code page 932, ESC for the Escape
// key (whose character is 0 on some consoles), Enter for a line feed (Ctrl-J) and
// Backspace for Delete as on the POSIX terminal, ESC and the key for Alt+key as a terminal
// sends it; nothing for a key without a character (Shift, arrows) or a key released.
std::string console_key_bytes(const KEY_EVENT_RECORD& key);

class Win32Console final : public Terminal {
 public:
  Win32Console();  // takes over standard input and output
  ~Win32Console() override;
  Win32Console(const Win32Console&) = delete;
  Win32Console& operator=(const Win32Console&) = delete;

  bool kbhit() override;
  int getch() override;  // throws InputEnded when no key can come
  bool keys_ended() override;
  int line_getc() override;  // throws InputEnded at the end of the input

  void out(std::string_view text) override;
  void clear_screen() override;
  void hide_cursor() override;
  void show_cursor() override;
  void colour15() override;

  // Signalled while a key is waiting or the input has ended (manual reset): for waits.
  HANDLE key_event() const;
  // Also signalled when the console goes away, so that a wait that does not look at keys
  // ends too. Not owned.
  void set_wake_event(HANDLE event) { wake_event_ = event; }
  // Ends the foreground's wait (the wake event); any thread.
  void wake();

  // The console is going away (closed, logoff, shutdown): from now on every key test sees
  // ESC and the line input has ended.
  void hang_up();
  bool hung_up() const { return hung_up_.load(); }

  // A run without an operator (--run): from now on Ctrl-C, Ctrl-Break and the console's
  // end (closed, logoff, shutdown) raise `*flag` and wake the foreground; Ctrl-C and
  // Ctrl-Break still do not end the program. nullptr: they are keys again. Not owned.
  static void set_interrupt_flag(std::atomic<bool>* flag);

  // Gives the console its modes and its colour back and shows the cursor. Safe to call more
  // than once, from any thread.
  void restore();

 private:
  struct KeyStream;
  // The reader thread: console key events, or the bytes of a file or pipe.
  static void read_console(HANDLE in, const std::shared_ptr<KeyStream>& keys);
  static void read_stream(HANDLE in, const std::shared_ptr<KeyStream>& keys);
  // The next key, waiting for it when `wait`; -1 when none (yet, or ever).
  int next_key(bool wait);
  void write_screen(std::string_view text);

  HANDLE in_ = INVALID_HANDLE_VALUE;
  HANDLE out_ = INVALID_HANDLE_VALUE;
  bool in_console_ = false;   // standard input is a console: keys, our own line editing
  bool out_console_ = false;  // standard output is a console: control sequences go out
  bool vt_ = false;           // the console takes ECMA-48 sequences
  DWORD in_mode_found_ = 0;
  DWORD out_mode_found_ = 0;
  std::atomic<bool> restored_{false};
  std::atomic<bool> cursor_hidden_{false};
  std::atomic<bool> coloured_{false};  // colour 15 is set
  WORD attributes_found_ = 0;          // the console's colours at start (no VT processing)
  std::atomic<bool> hung_up_{false};
  std::mutex out_mu_;
  char lead_byte_ = 0;  // a double-byte character's first byte, its second yet to come

  HANDLE wake_event_ = nullptr;
  // Shared with the reader thread, which may outlive this: a read of a pipe cannot be cut
  // short everywhere (not under wine), so at the end that thread is left to the exit.
  std::shared_ptr<KeyStream> keys_;
  std::thread reader_;

  std::string pending_;  // the rest of the line that line_getc read
  std::size_t pending_pos_ = 0;
};

}  // namespace tuflash
