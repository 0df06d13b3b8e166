// The operator's terminal on a POSIX host: standard output unbuffered, with ECMA-48
// sequences for the screen clear, the cursor and colour 15 only when it is a terminal;
// standard input in non-canonical mode without echo, except while the line input reads a
// line (canonical, with echo). The line input keeps what is left of a line pending for
// the next read; the key input reads single bytes and never sees that pending rest.
// When standard input is not a terminal both read the same stream in order.
//
// The terminal mode found at start is restored by restore() and by the destructor, and on
// every way out of the program (normal exit, fatal signals).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tuflash {

class PosixTerminal {
 public:
  PosixTerminal();  // takes over standard input and output
  ~PosixTerminal();
  PosixTerminal(const PosixTerminal&) = delete;
  PosixTerminal& operator=(const PosixTerminal&) = delete;

  bool kbhit();
  int getch();  // throws InputEnded when no key can come
  bool keys_ended();
  int line_getc();  // throws InputEnded at the end of the input

  void out(std::string_view text);
  void clear_screen();
  void hide_cursor();
  void show_cursor();
  void colour15();

  // The descriptor to poll for a key, or -1 when none can come (input ended).
  int key_fd() const;

  // Gives the terminal its mode back and shows the cursor. Safe to call more than once.
  void restore();

 private:
  enum class Mode { kKeys, kLine };
  void set_mode(Mode mode);
  // Reads what standard input has now (waits when `wait`); false when it has ended.
  bool fill(bool wait);
  bool read_key(bool wait);
  // Keys typed ahead as key input reads them: a line feed is Enter (CR).
  static std::string as_keys(std::string_view typed);
  // Moves the keys typed while the terminal was in line mode to typed_ahead_.
  void take_typed_in_line_mode();
  int take_shared();

  bool in_tty_ = false;   // standard input is a terminal: two channels, two modes
  bool out_tty_ = false;  // standard output is a terminal: control sequences go out
  bool ended_ = false;    // standard input has ended for good
  bool restored_ = false;
  int key_ahead_ = -1;             // a key that kbhit read and getch has not taken yet
  bool key_ahead_echoed_ = false;  // the terminal echoed key_ahead_ in line mode
  std::string typed_ahead_;        // keys typed after the end of a line read from key mode
  // How many of typed_ahead_'s first keys the terminal echoed already: those typed ahead
  // while a line was read in line mode.
  std::size_t typed_ahead_echoed_ = 0;
  unsigned clears_ = 0;          // screen clears so far
  unsigned clears_at_echo_ = 0;  // clears_ when the terminal echoed those keys
  // Terminal: the rest of the line that line_getc read. Not a terminal: what was read of
  // the one stream that both inputs share.
  std::string pending_;
  std::size_t pending_pos_ = 0;
};

}  // namespace tuflash
