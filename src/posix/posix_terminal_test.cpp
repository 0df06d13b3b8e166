// The terminal on a real pseudo-terminal: the two input channels and their modes, the end
// of the input, and the terminal mode given back on every way out. Each case runs the
// terminal in a child process whose standard input and output are the pty's slave (or a
// pipe); the test types on the master side and reads the screen there. The master reads
// back the slave's mode, also after the child has gone.
#include "posix/posix_terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "host/host.h"
#include "testing/pty_session.h"

namespace tuflash {
namespace {

using e2e::PtySession;

// Runs `body` in a child on a pseudo-terminal (see PtySession::start_function).
std::unique_ptr<PtySession> child_running(const std::function<void()>& body,
                                          bool stdin_pipe = false, bool stdout_pipe = false) {
  auto child = std::make_unique<PtySession>();
  if (!child->start_function(body, stdin_pipe, stdout_pipe)) child.reset();
  return child;
}

std::string flags(const termios& t) {
  std::string s;
  s += (t.c_lflag & ICANON) ? "icanon " : "-icanon ";
  s += (t.c_lflag & ECHO) ? "echo" : "-echo";
  return s;
}

void expect_mode_given_back(const PtySession& child) {
  const termios now = child.mode();
  EXPECT_EQ(now.c_lflag, child.start_mode().c_lflag);
  EXPECT_EQ(now.c_iflag, child.start_mode().c_iflag);
  EXPECT_EQ(now.c_oflag, child.start_mode().c_oflag);
}

// Keys that key input holds when a line is asked for: the line up to the first line end,
// what the screen still has to show, and what stays for key input.
TEST(SplitTypedAhead, TakesTheLineUpToTheFirstLineEnd) {
  const struct {
    const char* typed;
    std::size_t echoed;
    const char* line;
    bool complete;
    const char* echo;
    const char* rest;
    std::size_t rest_echoed;
  } cases[] = {
      {"", 0, "", false, "", "", 0},
      {"45", 0, "45", false, "45", "", 0},
      {"4\r5", 0, "4", true, "4\n", "5", 0},
      {"4\n5\n6", 0, "4", true, "4\n", "5\r6", 0},  // a line feed stays Enter
      {"ab\b\x7f"
       "c\r",
       0, "c", true, "c\n", "", 0},
      {"\b\r", 0, "", true, "\n", "", 0},
      // Typed while an earlier line was read in line mode: echoed then.
      {"9\r8\r", 4, "9", true, "", "8\r", 2},
      {"9\r8", 1, "9", true, "\n", "8", 0},
      {"ab", 1, "ab", false, "b", "", 0},
      {"12\r", 2, "12", true, "\n", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    const TypedAhead got = split_typed_ahead(c.typed, c.echoed);
    EXPECT_EQ(got.line, c.line);
    EXPECT_EQ(got.complete, c.complete);
    EXPECT_EQ(got.echo, c.echo);
    EXPECT_EQ(got.rest, c.rest);
    EXPECT_EQ(got.rest_echoed, c.rest_echoed);
  }
}

// What one read in line mode handed over. A line end typed in line mode comes as '\n',
// echoed by the terminal; keys taken in key mode just before the switch come unechoed,
// Enter among them as CR.
TEST(SplitLineRead, EndsTheLineAtItsFirstLineEnd) {
  const struct {
    const char* got;
    const char* line;
    bool complete;
    const char* echo;
    const char* rest;
  } cases[] = {
      {"5\n", "5", true, "", ""},
      {"x", "x", false, "", ""},  // Ctrl-D after "x"
      {"ab\rcd\n", "ab", true, "ab\n", "cd\r"},
      {"\r", "", true, "\n", ""},
      {"ab\ncd", "ab", true, "", "cd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.got);
    const LineRead got = split_line_read(c.got);
    EXPECT_EQ(got.line, c.line);
    EXPECT_EQ(got.complete, c.complete);
    EXPECT_EQ(got.echo, c.echo);
    EXPECT_EQ(got.rest, c.rest);
  }
}

// The key test alone, in a loop that does nothing else, sees every key: typed one at a
// time, each after the last was taken, and several in one go.
TEST(PosixTerminal, KeyTestSeesEveryKeyThatHasCome) {
  auto child = child_running([] {
    PosixTerminal t;
    t.out("ready\n");
    std::string got;
    while (got.size() < 6) {
      if (!t.kbhit()) continue;
      got += static_cast<char>(t.getch());
      t.out("got " + got + "\n");
    }
  });
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->wait_for("ready\r\n"));
  std::string typed;
  for (const char* keys : {"a", "b", "c", "def"}) {
    typed += keys;
    child->type(keys);
    EXPECT_TRUE(child->wait_for("got " + typed + "\r\n")) << child->output();
  }
  EXPECT_EQ(child->wait_exit(), 0);
}

// Input that was there before the terminal was set up (keys typed ahead of the program, a
// file on standard input) is seen by the very first key test.
TEST(PosixTerminal, FirstKeyTestSeesInputThatCameBefore) {
  for (const bool pipe : {false, true}) {
    SCOPED_TRACE(pipe ? "pipe" : "terminal");
    auto child = child_running(
        [] {
          pollfd p{STDIN_FILENO, POLLIN, 0};
          poll(&p, 1, -1);
          PosixTerminal t;
          t.out(t.kbhit() ? "seen\n" : "missed\n");
        },
        /*stdin_pipe=*/pipe);
    ASSERT_TRUE(child);
    if (pipe) {
      child->feed("x");
    } else {
      child->type("x\n");  // a whole line: the terminal is still in line mode
    }
    EXPECT_EQ(child->wait_exit(), 0);
    EXPECT_NE(child->output().find("seen"), std::string::npos) << child->output();
  }
}

TEST(PosixTerminal, LineInputKeepsTheRestOfALineAndKeysBypassIt) {
  auto child = child_running([] {
    PosixTerminal t;
    termios m{};
    tcgetattr(STDIN_FILENO, &m);
    t.out("keys:" + flags(m) + "\n");
    const int a = t.line_getc();
    tcgetattr(STDIN_FILENO, &m);
    t.out("got " + std::string(1, static_cast<char>(a)) + " keys:" + flags(m) + "\n");
    const int k = t.getch();
    const int cr = t.getch();
    const int b = t.line_getc();
    const int nl = t.line_getc();
    t.out("then " + std::to_string(k) + " " + std::to_string(cr) + " " + std::to_string(b) + " " +
          std::to_string(nl) + "\n");
  });
  ASSERT_TRUE(child);
  EXPECT_NE(child->read_until("keys:-icanon -echo\r\n").find("keys:-icanon -echo"),
            std::string::npos);
  child->type("45\r");
  // Echoed while the line is read, Enter as a line end; the key mode is back afterwards.
  EXPECT_NE(child->read_until("got 4 keys:-icanon -echo\r\n").find("45\r\ngot 4"),
            std::string::npos);
  child->type("x\r");
  const std::string screen = child->read_until("then 120 13 53 10\r\n");
  EXPECT_NE(screen.find("then 120 13 53 10\r\n"), std::string::npos);
  EXPECT_EQ(screen.find('x'), std::string::npos);  // keys are not echoed
  EXPECT_EQ(child->wait_exit(), 0);
  expect_mode_given_back(*child);
}

// Lines typed in one go while the menu reads a line: the terminal echoes all of them as they
// come, and the lines taken after the first are not echoed a second time (the start menu
// drops lines without a digit 1 to 9, so a second echo would stay on its screen), unless a
// message has cleared the screen since: then a line is echoed again as it is read, as the
// operator would see it typed on the new screen.
TEST(PosixTerminal, LinesTypedAheadInLineModeAreEchoedOncePerScreen) {
  const struct {
    const char* typed;
    const char* stops;  // the menu reads lines until each digit; a screen clear between
    const char* screen;
  } cases[] = {
      {"a0\n\n x\n9\n", "9", "menu\r\na0\r\n\r\n x\r\n9\r\ndone\r\n"},
      {"9\n8\n", "98", "menu\r\n9\r\n8\r\n\x1b[H\x1b[2Jagain\r\n8\r\ndone\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    const std::string stops = c.stops;
    auto child = child_running([&stops] {
      PosixTerminal t;
      t.out("menu\n");
      for (std::size_t i = 0; i < stops.size(); ++i) {
        if (i > 0) {
          t.clear_screen();
          t.out("again\n");
        }
        while (t.line_getc() != stops[i]) {
        }
      }
      t.out("done\n");
    });
    ASSERT_TRUE(child);
    child->read_until("menu\r\n");
    child->wait_for_line_mode();
    child->type(c.typed);
    EXPECT_EQ(child->read_until("done\r\n"), c.screen);
    EXPECT_EQ(child->wait_exit(), 0);
  }
}

TEST(PosixTerminal, CtrlDOnAnEmptyLineEndsBothInputs) {
  auto child = child_running([] {
    PosixTerminal t;
    t.out("menu\n");
    try {
      t.line_getc();
      t.out("no end\n");
    } catch (const InputEnded&) {
      bool key_ended = false;
      try {
        t.getch();
      } catch (const InputEnded&) {
        key_ended = true;
      }
      t.out("ended " + std::to_string(t.keys_ended()) + std::to_string(t.kbhit()) +
            std::to_string(t.key_fd()) + std::to_string(key_ended) + "\n");
    }
  });
  ASSERT_TRUE(child);
  child->read_until("menu\r\n");
  child->wait_for_line_mode();  // Ctrl-D is the end of the input only to line editing
  child->type("\x04");
  EXPECT_NE(child->read_until("ended").find("ended 10-11\r\n"), std::string::npos);
  EXPECT_EQ(child->wait_exit(), 0);
  expect_mode_given_back(*child);
}

// Standard input and output are pipes: one stream for both inputs, text without sequences.
// A line read takes its whole line and its end (LF, CR or CR LF), so the keys after it are
// the next line's; key input reads a line feed as Enter.
TEST(PosixTerminal, PipesShareOneStreamAndGetNoControlSequences) {
  auto child = child_running(
      [] {
        PosixTerminal t;
        t.hide_cursor();
        t.clear_screen();
        t.colour15();
        std::string got;
        auto key = [&] {
          const int c = t.getch();
          got += c == '\r' ? std::string("<CR>") : std::string(1, static_cast<char>(c));
        };
        try {
          got += static_cast<char>(t.line_getc());  // '1' of "12\n"
          key();                                    // 'a': the "2\n" stays with the line
          key();
          key();                                    // the line feed after "ab" reads as Enter
          got += static_cast<char>(t.line_getc());  // '2'
          got += t.line_getc() == '\n' ? "|" : "?";
          got += static_cast<char>(t.line_getc());   // '3' of "3\r\n": the LF is its end too
          key();                                     // 'x', not the LF
          got += t.line_getc() == '\n' ? "|" : "?";  // the rest of "3\r\n" stayed
          got += static_cast<char>(t.line_getc());   // '4' of "4\r"
          while (t.kbhit()) key();
          got += t.line_getc() == '\n' ? "|" : "?";  // the rest of "4\r"
          t.line_getc();
        } catch (const InputEnded&) {
          got += t.keys_ended() && t.key_fd() == -1 ? "|ended" : "|not ended";
        }
        t.show_cursor();
        t.out(got + "\n");
      },
      /*stdin_pipe=*/true, /*stdout_pipe=*/true);
  ASSERT_TRUE(child);
  child->feed("12\nab\n3\r\nx4\ryz\x1b");
  child->end_feed();
  EXPECT_EQ(child->read_until("\n"), "1ab<CR>2|3x|4yz\x1b||ended\n");
  EXPECT_EQ(child->wait_exit(), 0);
}

// How the child ends, and whether it got there (the parent checks the mode afterwards).
struct WayOut {
  const char* name;
  void (*leave)(PosixTerminal&);
  bool signalled;
  int signal;
};

const WayOut kWaysOut[] = {
    {"restore",
     [](PosixTerminal& t) {
       t.restore();
       t.restore();
     },
     false, 0},
    {"exit", [](PosixTerminal&) { std::exit(0); }, false, 0},
    {"sigterm", [](PosixTerminal&) { raise(SIGTERM); }, true, SIGTERM},
    // A hang-up does not end the program by itself: keys read as ESC, so whatever waits
    // ends as ESC ends it, and the next line read finds the input ended.
    {"sighup",
     [](PosixTerminal& t) {
       raise(SIGHUP);
       if (!t.kbhit() || t.getch() != 0x1B) std::_Exit(10);
       try {
         t.line_getc();
         std::_Exit(11);
       } catch (const InputEnded&) {
         std::exit(0);  // the program's way out on ended input
       }
     },
     false, 0},
    {"abort", [](PosixTerminal&) { std::abort(); }, true, SIGABRT},
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)  // they keep SIGSEGV
    {"segv", [](PosixTerminal&) { raise(SIGSEGV); }, true, SIGSEGV},
#endif
};

TEST(PosixTerminal, EveryWayOutGivesTheModeBackAndShowsTheCursor) {
  for (const WayOut& way : kWaysOut) {
    SCOPED_TRACE(way.name);
    auto child = child_running([&way] {
      // Not destroyed on the ways out that never return; the atexit and signal paths run.
      auto* t = new PosixTerminal;
      t->hide_cursor();
      t->out("hidden\n");
      t->getch();  // the parent has looked at the mode
      way.leave(*t);
      t->out("left\n");
    });
    ASSERT_TRUE(child);
    child->read_until("hidden\r\n");
    const termios during = child->mode();
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
    child->type("g");
    const int status = child->wait_exit();
    if (way.signalled) {
      EXPECT_EQ(status, 128 + way.signal);
    } else {
      EXPECT_TRUE(status >= 0 && status < 128) << status;
    }
    const std::string screen = child->read_until("\x1b[?25h");
    const std::size_t shown = screen.find("\x1b[?25h");
    ASSERT_NE(shown, std::string::npos);
    EXPECT_EQ(screen.find("\x1b[?25h", shown + 1), std::string::npos);  // once
    expect_mode_given_back(*child);
  }
}

}  // namespace
}  // namespace tuflash
