// The real program under a pseudo-terminal: start-up, the start menu, END, the argument
// rule, refused parameter files, ended input, devices that cannot be had.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "startup_cases.h"
#include "testing/pty_session.h"
#include "testing/scratch_dir.h"
#include "testing/test_util.h"

namespace tuflash::e2e {
namespace {

constexpr const char* kMenuTitle = "MENU for ATMEL Flash Memory Version 2.0 1999/OCT/9";

// From a message's ESC prompt: back to the start menu, then END.
void escape_and_end(PtySession& session) {
  session.type("\x1b");
  ASSERT_TRUE(session.wait_for_new("Select Number"));
  session.type("8\n");
  EXPECT_EQ(session.wait_exit(), 0);
}

class Startup : public ::testing::Test {
 protected:
  void SetUp() override { ScratchDir::write(dir.file("TEST.DAT"), kRequiredSettings); }
  bool run(std::vector<std::string> args) {
    args.insert(args.begin(), tuflash_bin());
    return session.start(args, dir.path());
  }

  ScratchDir dir{ScratchDir::Cwd::kStay};
  LinePty line;
  PtySession session;
};

TEST_F(Startup, ShowsStartMessageWithoutClearThenMenuAndEndsWithEight) {
  ASSERT_TRUE(run({"--port", line.path(), "test.dat"}));
  ASSERT_TRUE(session.wait_for("Select Number"));
  // Message 44 comes first and is the only one printed without a screen clear.
  const std::string& out = session.output();
  EXPECT_EQ(out.rfind("\x1b[?25l\x1b[97mStarting program now ", 0), 0u) << out;
  EXPECT_NE(session.text().find("2. Gang Writer[test.dat][a:\\CHAR]"), std::string::npos);
  EXPECT_NE(session.text().find("4. Flash Memory Writer[test.dat]"), std::string::npos);
  EXPECT_NE(session.text().find(std::string(58, '-')), std::string::npos);
  session.type("8\n");
  EXPECT_EQ(session.wait_exit(), 0);
  // The cursor comes back and the shell gets its own colour again; the screen stays.
  EXPECT_EQ(out.substr(out.size() - 11), "\x1b[?25h\x1b[39m");
  EXPECT_EQ(out.find("\x1b[39m"), out.size() - 5);
}

// The three 0xA5 of message 44 are half-width katakana middle dots on the Japanese DOS code
// page: a UTF-8 terminal gets that character, anything else the bytes.
TEST_F(Startup, StartMessageDotsAsTheScreenShowsThem) {
  const std::string utf8_dots = "\xEF\xBD\xA5\xEF\xBD\xA5\xEF\xBD\xA5";
  const struct {
    const char* locale;
    bool pipe;  // standard output not a terminal
    std::string dots;
  } cases[] = {{"C.UTF-8", false, utf8_dots},
               {"C", false, "\xA5\xA5\xA5"},
               {"C.UTF-8", true, "\xA5\xA5\xA5"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + (c.pipe ? " into a pipe" : ""));
    PtySession s;
    ASSERT_TRUE(s.start({"/bin/sh", "-c",
                         std::string("LC_ALL=") + c.locale + " exec \"$0\" --port \"$1\" TEST.DAT" +
                             (c.pipe ? " | cat" : ""),
                         tuflash_bin(), line.path()},
                        dir.path()));
    ASSERT_TRUE(s.wait_for("Select Number"));
    EXPECT_NE(s.output().find("Starting program now " + c.dots + "\r\n"), std::string::npos)
        << s.output();
    s.type("8\n");
    EXPECT_EQ(s.wait_exit(), 0);
  }
}

// The file-name input on a real terminal: single keys, Enter as CR, both Backspace codes;
// the name typed is the one the writer run then shows.
TEST_F(Startup, FileNameInputEditsKeysAndEndsWithEnter) {
  ASSERT_TRUE(run({"--port", line.path(), "TEST.DAT"}));
  ASSERT_TRUE(session.wait_for("Select Number"));
  session.type("4\n");
  ASSERT_TRUE(session.wait_for_new("Write File-name (Drive#,Full-pass)   :"));
  session.type(
      "ab\x7f"
      "c\bd\r");
  ASSERT_TRUE(session.wait_for_new("(Return to Menu with ESC key.)"));
  const std::string& out = session.output();
  EXPECT_NE(out.find(":ab\b \bc\b \bd\r"), std::string::npos) << out;
  EXPECT_NE(session.text().find("Writing to Flash Memory.[ad]"), std::string::npos);
  EXPECT_NE(session.text().find("Data to be written not found."), std::string::npos);
  escape_and_end(session);
}

// The other ways a file name ends: an Enter typed right behind the selection, before the
// prompt is up (it went through the menu line's CR-to-LF translation), and a line feed.
TEST_F(Startup, FileNameEndsAtEnterTypedAheadOrALineFeed) {
  for (const auto& c : kFileNameEndings) {
    SCOPED_TRACE(c.shown);
    PtySession s;
    ASSERT_TRUE(s.start({tuflash_bin(), "--port", line.path(), "TEST.DAT"}, dir.path()));
    ASSERT_TRUE(s.wait_for("Select Number"));
    s.type(c.selection);
    if (c.name_keys != nullptr) {
      ASSERT_TRUE(s.wait_for_new("Write File-name (Drive#,Full-pass)   :"));
      s.type(c.name_keys);
    }
    ASSERT_TRUE(s.wait_for_new(c.shown)) << s.text();
    ASSERT_TRUE(s.wait_for("Data to be written not found."));
    escape_and_end(s);
  }
}

// Closing the terminal (or a SIGHUP alone) ends the program cleanly (status 4), also in
// the middle of an exchange that would otherwise wait out its 600000-tick time-out, and at
// a prompt.
TEST_F(Startup, HangUpEndsTheRunWithoutWaitingOutAnExchange) {
  const struct {
    const char* selection;
    bool close_terminal;
  } cases[] = {{"7\r", true}, {"", true}, {"7\r", false}, {"", false}};
  for (const auto& c : cases) {
    PtySession s;
    ASSERT_TRUE(s.start({tuflash_bin(), "--port", line.path(), "TEST.DAT"}, dir.path()));
    ASSERT_TRUE(s.wait_for("Select Number"));
    s.type(c.selection);
    if (*c.selection != '\0') {
      ASSERT_TRUE(s.wait_for_new("Calculating Full Check-Sum."));
    }
    s.drain(Seconds(0.2));
    if (c.close_terminal) {
      s.hang_up();
    } else {
      kill(s.pid(), SIGHUP);
    }
    EXPECT_EQ(s.wait_exit(Seconds(5)), 4)
        << "after '" << c.selection << "'" << (c.close_terminal ? ", terminal closed" : "");
  }
}

TEST_F(Startup, NineShowsTheMenuAgainAndPendingCharactersAreTaken) {
  ASSERT_TRUE(run({"--port", line.path(), "TEST.DAT"}));
  ASSERT_TRUE(session.wait_for("Select Number"));
  // "98" in one line: 9 redraws the menu, which then takes the pending 8 at once.
  session.type("x098\n");
  EXPECT_EQ(session.wait_exit(), 0);
  const std::string text = session.text();
  std::size_t menus = 0;
  for (std::size_t at = text.find(kMenuTitle); at != std::string::npos;
       at = text.find(kMenuTitle, at + 1)) {
    ++menus;
  }
  EXPECT_EQ(menus, 2u);  // after message 21, then again for the 9, which takes the 8
}

TEST_F(Startup, CtrlCDoesNotEndTheProgram) {
  ASSERT_TRUE(run({"--port", line.path(), "TEST.DAT"}));
  ASSERT_TRUE(session.wait_for("Select Number"));
  session.type("\x03");
  session.drain(std::chrono::milliseconds(300));
  session.type("8\n");
  EXPECT_EQ(session.wait_exit(), 0);
}

TEST_F(Startup, OnlyTheFirstTwelveCharactersOfTheArgumentCount) {
  ScratchDir::write(dir.file("ABCDEFGH.DAT"), kRequiredSettings);
  ASSERT_TRUE(run({"--port", line.path(), "ABCDEFGH.DATXYZ"}));
  ASSERT_TRUE(session.wait_for("Select Number"));
  EXPECT_NE(session.text().find("4. Flash Memory Writer[ABCDEFGH.DAT]\r\n"), std::string::npos);
  session.type("8\n");
  EXPECT_EQ(session.wait_exit(), 0);
}

TEST_F(Startup, ParameterFileWithADriveLetterIsReadHere) {
  ScratchDir::write(dir.file("X.DAT"), kRequiredSettings);
  for (const DriveNamedFile& c : kDriveNamedParameterFiles) {
    SCOPED_TRACE(c.arg);
    PtySession s;
    ASSERT_TRUE(s.start({tuflash_bin(), "--port", line.path(), c.arg}, dir.path()));
    ASSERT_TRUE(s.wait_for("Select Number")) << s.text();
    EXPECT_NE(s.text().find(std::string("4. Flash Memory Writer[") + c.shown + "]\r\n"),
              std::string::npos)
        << s.text();
    s.type("8\n");
    EXPECT_EQ(s.wait_exit(), 0);
  }
}

class RefusedParameterFile : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedParameterFile, EndsAfterItsMessageWithoutTouchingTheLine) {
  const RefusedCase& c = GetParam();
  ScratchDir dir{ScratchDir::Cwd::kStay};
  ScratchDir::write(dir.file("TEST.DAT"), c.content);
  std::vector<std::string> args{tuflash_bin(), "--port", "/nonexistent/line"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  PtySession session;
  ASSERT_TRUE(session.start(args, dir.path()));
  EXPECT_EQ(session.wait_exit(), c.status);
  const std::string text = session.text();
  const std::size_t at = text.find(c.message);
  ASSERT_NE(at, std::string::npos) << text;
  // The message is the last thing on the screen; where the arguments were at fault, one
  // usage line follows it.
  const std::string after = text.substr(at + std::strlen(c.message));
  if (c.status == 2) {
    EXPECT_EQ(after, "\r\nMake a parameter file.\r\nusage: tuflash [OPTION]... PARFILE\r\n");
  } else {
    EXPECT_EQ(after.find("tuflash"), std::string::npos) << text;
  }
  EXPECT_EQ(text.find("MENU for"), std::string::npos);
  EXPECT_EQ(text.find("nonexistent"), std::string::npos) << "the line must not be opened";
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedParameterFile,
                         ::testing::ValuesIn(refused_parameter_files()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EndedInput, ShutsDownInsteadOfWaitingForEver) {
  ScratchDir dir{ScratchDir::Cwd::kStay};
  LinePty line;
  ScratchDir::write(dir.file("TEST.DAT"), kRequiredSettings);
  ScratchDir::write(dir.file("keys"), "9\n");
  PtySession session;
  ASSERT_TRUE(session.start(
      {"/bin/sh", "-c", "exec \"$0\" --port \"$1\" TEST.DAT < keys", tuflash_bin(), line.path()},
      dir.path()));
  EXPECT_EQ(session.wait_exit(), 4);
  EXPECT_NE(session.text().find("MENU for"), std::string::npos);
}

TEST(Device, ThatCannotBeOpenedIsAnErrorBeforeTheMenu) {
  ScratchDir dir{ScratchDir::Cwd::kStay};
  ScratchDir::write(dir.file("TEST.DAT"), kRequiredSettings);
  PtySession session;
  ASSERT_TRUE(
      session.start({tuflash_bin(), "--port", "/nonexistent/ttyX", "TEST.DAT"}, dir.path()));
  EXPECT_EQ(session.wait_exit(), 5);
  const std::string text = session.text();
  EXPECT_NE(text.find("/nonexistent/ttyX"), std::string::npos) << text;
  EXPECT_EQ(text.find("MENU for"), std::string::npos);
}

TEST(Device, InUseByAnotherTuflashIsBusy) {
  ScratchDir dir{ScratchDir::Cwd::kStay};
  LinePty line;
  ScratchDir::write(dir.file("TEST.DAT"), kRequiredSettings);
  PtySession first;
  ASSERT_TRUE(first.start({tuflash_bin(), "--port", line.path(), "TEST.DAT"}, dir.path()));
  ASSERT_TRUE(first.wait_for("Select Number"));
  PtySession second;
  ASSERT_TRUE(second.start({tuflash_bin(), "--port", line.path(), "TEST.DAT"}, dir.path()));
  EXPECT_EQ(second.wait_exit(), 5);
  EXPECT_NE(second.text().find("busy"), std::string::npos) << second.text();
  first.type("8\n");
  EXPECT_EQ(first.wait_exit(), 0);
}

TEST(CommandLine, UnknownOptionIsAUsageError) {
  PtySession session;
  ASSERT_TRUE(session.start({tuflash_bin(), "--bogus", "TEST.DAT"}));
  EXPECT_EQ(session.wait_exit(), 2);
  EXPECT_NE(session.text().find("unknown option --bogus"), std::string::npos);
}

TEST(CommandLine, SimWithPortIsAUsageError) {
  PtySession session;
  ASSERT_TRUE(session.start({tuflash_bin(), "--sim", "--port", "/dev/null", "TEST.DAT"}));
  EXPECT_EQ(session.wait_exit(), 2);
  EXPECT_NE(session.text().find("--sim and --port exclude each other"), std::string::npos);
  EXPECT_EQ(session.text().find("Starting program now"), std::string::npos);
}

// A parameter file named with a directory: the run works in that directory, so the
// Write-Data file "a:\CHAR" and the Check-Sum file mean files there.
TEST(CommandLine, ParameterFileWithADirectoryWorksThere) {
  ScratchDir dir{ScratchDir::Cwd::kStay};
  std::filesystem::create_directory(dir.path() / "work");
  ScratchDir::write(dir.file("work/DEMO.DAT"), kRequiredSettings);
  const std::string absolute = dir.file("work/DEMO.DAT");
  for (const std::string& name :
       {std::string("work/DEMO.DAT"), std::string("./work/DEMO.dat"), absolute}) {
    SCOPED_TRACE(name);
    LinePty line;
    PtySession session;
    ASSERT_TRUE(session.start({tuflash_bin(), "--port", line.path(), name}, dir.path()));
    ASSERT_TRUE(session.wait_for("Select Number")) << session.text();
    const std::string parfile = name.substr(name.rfind('/') + 1);
    EXPECT_NE(session.text().find("4. Flash Memory Writer[" + parfile + "]"), std::string::npos)
        << session.text();
    session.type("8\n");
    EXPECT_EQ(session.wait_exit(), 0);
  }
}

TEST(CommandLine, PortWithoutADeviceIsAUsageError) {
  const std::vector<std::vector<std::string>> cases = {
      {"TEST.DAT", "--port"}, {"--port=", "TEST.DAT"}, {"--port", "", "TEST.DAT"}};
  for (const auto& args : cases) {
    std::vector<std::string> argv = {tuflash_bin()};
    argv.insert(argv.end(), args.begin(), args.end());
    PtySession session;
    ASSERT_TRUE(session.start(argv));
    EXPECT_EQ(session.wait_exit(), 2) << args[0] << " " << args[1];
    EXPECT_NE(session.text().find("--port needs a device"), std::string::npos) << session.text();
  }
}

}  // namespace
}  // namespace tuflash::e2e

namespace tuflash::e2e {
namespace {

// A line typed while the program reads single keys (here: ESC and "8" Enter at once at the
// ESC prompt) is taken by the start menu that follows, not stranded in the terminal.
TEST(TypedAhead, LineTypedAtAnEscPromptReachesTheNextMenu) {
  ScratchDir dir{ScratchDir::Cwd::kStay};
  LinePty line;  // nobody answers
  ScratchDir::write(dir.file("TEST.DAT"), std::string(kRequiredSettings) + "54:20\n");
  PtySession session;
  ASSERT_TRUE(session.start({tuflash_bin(), "--port", line.path(), "TEST.DAT"}, dir.path()));
  ASSERT_TRUE(session.wait_for("Select Number"));
  session.type("7\n");
  ASSERT_TRUE(session.wait_for_new("(Return to Menu with ESC key.)"));
  EXPECT_NE(session.text().find("Cannot receive Full Check-Sum indication."), std::string::npos);
  session.type(
      "\x1b"
      "8\r");
  EXPECT_EQ(session.wait_exit(), 0) << session.text();
}

}  // namespace
}  // namespace tuflash::e2e
