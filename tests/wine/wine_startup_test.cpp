// tuflash.exe under wine: start-up, the start menu, END, the keys of the file-name input,
// refused parameter files, ended input, ports that cannot be had, the command line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "startup_cases.h"
#include "testing/pty_session.h"
#include "testing/scratch_dir.h"
#include "testing/test_util.h"
#include "wine_session.h"

namespace tuflash::e2e {
namespace {

constexpr const char* kMenuTitle = "MENU for ATMEL Flash Memory Version 2.0 1999/OCT/9";

// A wine start takes a while when many run side by side.
constexpr Seconds kStart{30};

class WineStartup : public ::testing::Test {
 protected:
  void SetUp() override { ScratchDir::write(dir.file("TEST.DAT"), kRequiredSettings); }
  std::string screen() const { return wine_screen(session.output()); }
  void end() {
    session.type("8\r");
    EXPECT_EQ(session.wait_exit(kStart), 0) << screen();
  }

  ScratchDir dir{ScratchDir::Cwd::kStay};
  LinePty line;
  PtySession session;
};

// COM1 unless told otherwise; message 44 first, with its three 0xA5 as katakana middle
// dots and colour 15; the menu; END; the cursor shown again and the console's own colour
// set again, last of all.
TEST_F(WineStartup, DefaultPortMessageFortyFourMenuAndEnd) {
  ComLease com1(line.path(), 1);
  ASSERT_TRUE(start_exe(session, {"test.dat"}, dir.path()));
  ASSERT_TRUE(session.wait_for("Select Number", kStart)) << screen();
  const std::string& raw = session.output();
  EXPECT_LT(raw.find("\x1b[97m"), raw.find("Starting program now")) << raw;
  EXPECT_NE(raw.find("Starting program now \xEF\xBD\xA5\xEF\xBD\xA5\xEF\xBD\xA5"),
            std::string::npos);
  const std::string text = screen();
  EXPECT_EQ(text.rfind("Starting program now \xA5\xA5\xA5\r\n", 0), 0u) << text;
  EXPECT_NE(text.find(std::string(kMenuTitle) +
                      "\r\n1. Send Mode-request(without ACK check)\r\n"
                      "2. Gang Writer[test.dat][a:\\CHAR]\r\n" +
                      std::string(58, '-')),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("4. Flash Memory Writer[test.dat]\r\n"), std::string::npos);
  EXPECT_NE(raw.find("\x1b[H\x1b[2J"), std::string::npos) << "the screen is cleared";
  end();
  // The cursor is shown at the end: the last cursor sequence (wine adds its own around
  // each write) shows it.
  EXPECT_GT(raw.rfind("\x1b[?25h"), raw.rfind("\x1b[?25l")) << raw.substr(raw.size() - 80);
  EXPECT_EQ(raw.find("\x1b[39m"), raw.rfind("\x1b[39m")) << "the colour is given back once";
  EXPECT_GT(raw.find("\x1b[39m"), raw.rfind("Select Number")) << raw.substr(raw.size() - 80);
}

// The serial line as wine sets up the pseudo-terminal for the parameter file's speed:
// raw, 8 bits (parity and 28800 do not show on a pseudo-terminal; the DCB for them is a
// unit test).
TEST_F(WineStartup, LineGetsTheParameterFileSpeedRawAndEightBits) {
  const struct {
    const char* speed;
    speed_t constant;
  } cases[] = {{"9600", B9600}, {"115200", B115200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.speed);
    ScratchDir::write(dir.file("TEST.DAT"), std::string("20:") + c.speed + "\n21:0\n22:1\n23:8\n");
    ComLease com(line.path());
    PtySession s;
    ASSERT_TRUE(start_exe(s, {"--port", com.name(), "TEST.DAT"}, dir.path()));
    ASSERT_TRUE(s.wait_for("Select Number", kStart));
    const int fd = open(line.path().c_str(), O_RDWR | O_NOCTTY);
    struct termios t {};
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    close(fd);
    EXPECT_EQ(cfgetospeed(&t), c.constant);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    s.type("8\r");
    EXPECT_EQ(s.wait_exit(kStart), 0);
  }
}

// The port is given back with the settings it was found with. Through wine a
// pseudo-terminal shows the speed of the DCB put back (its mode flags are wine's own, and
// wine opens it with 8 data bits whatever it had).
TEST_F(WineStartup, LineIsGivenBackAtTheSpeedItWasFoundAt) {
  ScratchDir::write(dir.file("TEST.DAT"), "20:115200\n21:0\n22:1\n23:8\n");
  const int fd = open(line.path().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  struct termios before {};
  ASSERT_EQ(tcgetattr(fd, &before), 0);
  cfsetispeed(&before, B38400);
  cfsetospeed(&before, B38400);
  ASSERT_EQ(tcsetattr(fd, TCSANOW, &before), 0);
  {
    ComLease com(line.path());
    ASSERT_TRUE(start_exe(session, {"--port", com.name(), "TEST.DAT"}, dir.path()));
    ASSERT_TRUE(session.wait_for("Select Number", kStart));
    struct termios during {};
    ASSERT_EQ(tcgetattr(fd, &during), 0);
    EXPECT_EQ(cfgetospeed(&during), static_cast<speed_t>(B115200));
    end();
  }
  struct termios after {};
  ASSERT_EQ(tcgetattr(fd, &after), 0);
  close(fd);
  EXPECT_EQ(cfgetospeed(&after), static_cast<speed_t>(B38400));
}

// The file-name input: single keys, Enter, both Backspace codes; the name typed is the one
// the writer run then shows.
TEST_F(WineStartup, FileNameInputEditsKeysAndEndsWithEnter) {
  ComLease com(line.path());
  ASSERT_TRUE(start_exe(session, {"--port", com.name(), "TEST.DAT"}, dir.path()));
  ASSERT_TRUE(session.wait_for("Select Number", kStart));
  session.type("4\r");
  ASSERT_TRUE(session.wait_for_new("Write File-name (Drive#,Full-pass)"));
  session.type(
      "ab\x7f"
      "c\bd\r");
  ASSERT_TRUE(session.wait_for_new("(Return to Menu with ESC key.)")) << screen();
  EXPECT_NE(screen().find("Writing to Flash Memory.[ad]"), std::string::npos) << screen();
  EXPECT_NE(screen().find("Data to be written not found."), std::string::npos);
  session.type("\x1b");
  ASSERT_TRUE(session.wait_for_new("Select Number"));
  end();
}

// The other ways a file name ends: an Enter typed right behind the selection, before the
// prompt is up, and a line feed (which wine's console gives as Ctrl-J).
TEST_F(WineStartup, FileNameEndsAtEnterTypedAheadOrALineFeed) {
  for (const auto& c : kFileNameEndings) {
    SCOPED_TRACE(c.shown);
    ComLease com(line.path());
    PtySession s;
    ASSERT_TRUE(start_exe(s, {"--port", com.name(), "TEST.DAT"}, dir.path()));
    ASSERT_TRUE(s.wait_for("Select Number", kStart));
    s.type(c.selection);
    if (c.name_keys != nullptr) {
      ASSERT_TRUE(s.wait_for_new("Write File-name (Drive#,Full-pass)"));
      s.type(c.name_keys);
    }
    ASSERT_TRUE(s.wait_for_new("Data to be written not found.")) << wine_screen(s.output());
    EXPECT_NE(wine_screen(s.output()).find(c.shown), std::string::npos) << wine_screen(s.output());
    s.type("\x1b");
    ASSERT_TRUE(s.wait_for_new("Select Number"));
    s.type("8\r");
    EXPECT_EQ(s.wait_exit(kStart), 0);
  }
}

// ESC and "8" Enter typed at once at an ESC prompt (wine's console makes the ESC and the 8
// one Alt+8): the prompt takes the ESC, the start menu that follows the line.
TEST_F(WineStartup, LineTypedAtAnEscPromptReachesTheNextMenu) {
  ComLease com(line.path());  // nobody answers
  ScratchDir::write(dir.file("TEST.DAT"), std::string(kRequiredSettings) + "54:20\n");
  ASSERT_TRUE(start_exe(session, {"--port", com.name(), "TEST.DAT"}, dir.path()));
  ASSERT_TRUE(session.wait_for("Select Number", kStart));
  session.type("7\r");
  ASSERT_TRUE(session.wait_for_new("(Return to Menu with ESC key.)"));
  EXPECT_NE(screen().find("Cannot receive Full Check-Sum indication."), std::string::npos);
  session.type(
      "\x1b"
      "8\r");
  EXPECT_EQ(session.wait_exit(kStart), 0) << screen();
}

// Keys typed while the program reads single keys wait for the line input: "98" and Enter
// in one line, 9 draws the menu again, which takes the pending 8.
TEST_F(WineStartup, NineShowsTheMenuAgainAndPendingCharactersAreTaken) {
  ComLease com(line.path());
  ASSERT_TRUE(start_exe(session, {"--port", com.name(), "TEST.DAT"}, dir.path()));
  ASSERT_TRUE(session.wait_for("Select Number", kStart));
  session.type("x098\r");
  EXPECT_EQ(session.wait_exit(kStart), 0);
  const std::string text = screen();
  std::size_t menus = 0;
  for (std::size_t at = text.find(kMenuTitle); at != std::string::npos;
       at = text.find(kMenuTitle, at + 1)) {
    ++menus;
  }
  EXPECT_EQ(menus, 2u) << text;
  EXPECT_NE(text.find("Select Number\r\nx098\r\n"), std::string::npos) << "the line is echoed";
}

class WineRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(WineRefused, EndsAfterItsMessageWithoutTouchingTheLine) {
  const RefusedCase& c = GetParam();
  ScratchDir dir{ScratchDir::Cwd::kStay};
  ScratchDir::write(dir.file("TEST.DAT"), c.content);
  std::vector<std::string> args{"--port", "COM199"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  PtySession session;
  ASSERT_TRUE(start_exe(session, args, dir.path()));
  EXPECT_EQ(session.wait_exit(kStart), c.status);
  const std::string text = wine_screen(session.output());
  EXPECT_NE(text.find(c.message), std::string::npos) << text;
  EXPECT_EQ(text.find("MENU for"), std::string::npos);
  EXPECT_EQ(text.find("COM199"), std::string::npos) << "the line must not be opened";
}

INSTANTIATE_TEST_SUITE_P(Cases, WineRefused, ::testing::ValuesIn(refused_parameter_files()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WineStartup, ParameterFileWithADriveLetterIsReadHere) {
  ScratchDir::write(dir.file("X.DAT"), kRequiredSettings);
  ComLease com(line.path());
  for (const DriveNamedFile& c : kDriveNamedParameterFiles) {
    SCOPED_TRACE(c.arg);
    PtySession s;
    ASSERT_TRUE(start_exe(s, {"--port", com.name(), c.arg}, dir.path()));
    ASSERT_TRUE(s.wait_for("Select Number", kStart)) << wine_screen(s.output());
    EXPECT_NE(
        wine_screen(s.output()).find(std::string("4. Flash Memory Writer[") + c.shown + "]\r\n"),
        std::string::npos)
        << wine_screen(s.output());
    s.type("8\r");
    EXPECT_EQ(s.wait_exit(kStart), 0);
  }
}

// Standard input from a file: the menu reads it, and its end ends the program (status 4).
TEST_F(WineStartup, EndedInputShutsDownInsteadOfWaitingForEver) {
  ComLease com(line.path());
  ScratchDir::write(dir.file("keys"), "9\n");
  ASSERT_TRUE(
      start_exe_shell(session, "exec $EXE --port " + com.name() + " TEST.DAT < keys", dir.path()));
  EXPECT_EQ(session.wait_exit(kStart), 4) << screen();
  EXPECT_NE(screen().find(kMenuTitle), std::string::npos);
}

// Standard input from a pipe whose writer stays: END still ends the program at once.
TEST_F(WineStartup, PipedInputThatStaysOpenDoesNotHoldTheEnd) {
  ComLease com(line.path());
  const std::string port = com.name();
  start_wineserver();
  ASSERT_TRUE(session.start_function(
      [&] {
        if (chdir(dir.path().c_str()) != 0) _exit(126);
        execl(TUFLASH_WINE, TUFLASH_WINE, TUFLASH_EXE, "--port", port.c_str(), "TEST.DAT",
              static_cast<char*>(nullptr));
        _exit(127);
      },
      /*stdin_pipe=*/true));
  ASSERT_TRUE(session.wait_for("Select Number", kStart)) << screen();
  session.feed("8\n");
  EXPECT_EQ(session.wait_exit(Seconds(5)), 0) << screen();
}

TEST_F(WineStartup, PortThatDoesNotExistIsAnErrorBeforeTheMenu) {
  ASSERT_TRUE(start_exe(session, {"--port", "COM199", "TEST.DAT"}, dir.path()));
  EXPECT_EQ(session.wait_exit(kStart), 5);
  const std::string text = screen();
  EXPECT_NE(text.find("tuflash: COM199: not found"), std::string::npos) << text;
  EXPECT_EQ(text.find("MENU for"), std::string::npos);
}

TEST_F(WineStartup, PortInUseByAnotherTuflashIsBusy) {
  ComLease com(line.path());
  ASSERT_TRUE(start_exe(session, {"--port", com.name(), "TEST.DAT"}, dir.path()));
  ASSERT_TRUE(session.wait_for("Select Number", kStart));
  PtySession second;
  ASSERT_TRUE(start_exe(second, {"--port", "\\\\.\\" + com.name(), "TEST.DAT"}, dir.path()));
  EXPECT_EQ(second.wait_exit(kStart), 5);
  EXPECT_NE(wine_screen(second.output()).find("device busy"), std::string::npos)
      << wine_screen(second.output());
  end();
}

TEST(WineCommandLine, UsageErrorsAndNoSimulatedTu) {
  const struct {
    std::vector<std::string> args;
    const char* shown;
  } cases[] = {
      {{"--bogus", "TEST.DAT"}, "unknown option --bogus"},
      {{"TEST.DAT", "--port"}, "--port needs a device"},
      {{"--sim", "TEST.DAT"}, "--sim is not available on Windows"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    PtySession session;
    ASSERT_TRUE(start_exe(session, c.args, ""));
    EXPECT_EQ(session.wait_exit(kStart), 2);
    EXPECT_NE(wine_screen(session.output()).find(c.shown), std::string::npos)
        << wine_screen(session.output());
  }
  PtySession help;
  ASSERT_TRUE(start_exe(help, {"--help"}, ""));
  EXPECT_EQ(help.wait_exit(kStart), 0);
  // The help wraps its lines: "(default" may end one and "COM1)" begin the next.
  std::string words;
  for (const char c : wine_screen(help.output())) {
    const bool blank = c == ' ' || c == '\n' || c == '\r';
    if (!blank) {
      words += c;
    } else if (!words.empty() && words.back() != ' ') {
      words += ' ';
    }
  }
  EXPECT_NE(words.find("(default COM1)"), std::string::npos) << words;
}

}  // namespace
}  // namespace tuflash::e2e
