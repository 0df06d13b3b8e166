// The operator's terminal on a POSIX host: standard output unbuffered, with ECMA-48
// sequences for the screen clear, the cursor and colour 15 only when it is a terminal;
// standard input in non-canonical mode without echo, except while the line input reads a
// line (canonical, with echo). The line input keeps what is left of a line pending for
// the next read; the key input hands out single keys and never sees that pending rest.
// When standard input is not a terminal both read the same stream in order, and a line
// read takes its whole line, its end included, so the keys after it go to key input.
//
// The terminal mode found at start is restored by restore() and by the destructor, and on
// every way out of the program (normal exit, fatal signals).
//
// A key test costs no system call while nothing has come: a watcher thread polls standard
// input and raises a flag when it is readable, then waits until the foreground has read
// all there was before it polls again. It starts the first time the foreground finds
// standard input empty (until then the flag is up and each key test looks itself), so a
// run that never reads a key starts no thread. Keys are read in the order typed, a buffer
// at a time, and handed out one by one.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
#include <thread>

#include "host/terminal_host.h"

namespace tuflash {

// How keys typed ahead of a line read start the line. `typed` are the keys key input holds
// when the line input asks for a line, in the order typed; the screen shows the first
// `echoed` of them already (the terminal echoed them while an earlier line was read). Up
// to the first line end (CR or LF) they are the line, edited by Backspace and Delete as
// the terminal would have; what follows the line end stays for key input.
struct TypedAhead {
  std::string line;             // the line without its end, edited
  bool complete = false;        // a line end was among the keys
  std::string echo;             // what the screen has yet to show of the line and its end
  std::string rest;             // the keys after the line end, a line feed read as CR
  std::size_t rest_echoed = 0;  // how many of rest's first keys the screen shows already
};
TypedAhead split_typed_ahead(std::string_view typed, std::size_t echoed);

// What one read in line mode handed over, `got`, split at its first line end. Keys that
// came just before the switch to line mode arrive in it unechoed and untranslated, a CR
// among them ending the line; the terminal echoed the rest.
struct LineRead {
  std::string line;       // up to the line end
  bool complete = false;  // a line end came (else Ctrl-D ended what was typed)
  std::string echo;       // what the screen has yet to show
  std::string rest;       // after the line end: typed ahead, for key input
};
LineRead split_line_read(std::string_view got);

class PosixTerminal final : public Terminal {
 public:
  PosixTerminal();  // takes over standard input and output
  ~PosixTerminal() override;
  PosixTerminal(const PosixTerminal&) = delete;
  PosixTerminal& operator=(const PosixTerminal&) = delete;

  bool kbhit() override;
  int getch() override;  // throws InputEnded when no key can come
  bool keys_ended() override;
  int line_getc() override;  // throws InputEnded at the end of the input

  void out(std::string_view text) override;
  void clear_screen() override;
  void hide_cursor() override;
  void show_cursor() override;
  void colour15() override;

  // The descriptor to poll for a key, or -1 when none can come (input ended).
  int key_fd() const;

  // Gives the terminal its mode back, shows the cursor and sets the terminal's own colour
  // again. Safe to call more than once.
  void restore();

 private:
  enum class Mode { kKeys, kLine };
  void set_up_modes();
  void set_mode(Mode mode);
  void start_watch();
  void watch_input();  // the watcher thread
  // The foreground found standard input empty: the flag goes down, the watcher looks again.
  void input_drained();
  // Reads what standard input has now onto the end of `into` (waits for it when `wait`);
  // false when nothing came or the input has ended.
  bool read_available(bool wait, std::string& into);
  bool fill(bool wait);  // into pending_, for the one stream that is not a terminal
  // The line input's next line, into pending_: from the keys typed ahead (true when a
  // line end among them completes it), then read in line mode.
  bool start_line_from_keys();
  void read_line_in_line_mode();
  // Moves the keys typed while the terminal was in line mode to keys_.
  void take_typed_in_line_mode();
  int take_shared();
  // Not a terminal: the next byte of the one stream (false when none has come, or none
  // can), a line feed that completes a CR line end skipped.
  bool next_shared(bool wait, int* c);
  // Not a terminal: whether a key is there, after a look at standard input when `look`.
  bool stream_key_waiting(bool look);
  // Not a terminal: the line input's next whole line into line_; false at the end.
  bool take_line_from_stream();
  int take_line_char();
  std::size_t keys_waiting() const { return keys_.size() - keys_pos_; }
  int take_key();

  bool in_tty_ = false;   // standard input is a terminal: two channels, two modes
  bool out_tty_ = false;  // standard output is a terminal: control sequences go out
  bool ended_ = false;    // standard input has ended for good
  bool restored_ = false;
  // Keys read and not yet taken (from keys_pos_ on), in the order typed. The first
  // keys_echoed_ of them the terminal echoed already: typed ahead while a line was read in
  // line mode.
  std::string keys_;
  std::size_t keys_pos_ = 0;
  std::size_t keys_echoed_ = 0;
  unsigned clears_ = 0;          // screen clears so far
  unsigned clears_at_echo_ = 0;  // clears_ when the terminal echoed those keys
  // Terminal: the rest of the line that line_getc read. Not a terminal: what was read of
  // the one stream that both inputs share.
  std::string pending_;
  std::size_t pending_pos_ = 0;
  // Not a terminal: the rest of the line that line_getc took from the stream, and whether
  // that line ended with a CR, so that a line feed right behind it belongs to it.
  std::string line_;
  std::size_t line_pos_ = 0;
  bool skip_lf_ = false;

  // Up from the moment standard input is readable (or has ended) until the foreground has
  // read all it held; set by the watcher, cleared by the foreground.
  std::atomic<bool> input_ready_{true};  // up at first: the first key test looks for itself
  std::atomic<bool> watch_stop_{false};
  int watch_fd_ = -1;  // eventfd: the watcher is to look again, or to stop
  bool watch_started_ = false;
  std::thread watcher_;
};

}  // namespace tuflash
