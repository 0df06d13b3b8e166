// Keys as the key input gets them from the console's key events.
#include "win32/win32_console.h"

#include <gtest/gtest.h>

#include <string>

#include "host/host.h"
#include "testing/scratch_dir.h"

namespace tuflash {
namespace {

KEY_EVENT_RECORD key(WORD vk, wchar_t c, DWORD state = 0, WORD repeat = 1, BOOL down = TRUE) {
  KEY_EVENT_RECORD k{};
  k.bKeyDown = down;
  k.wRepeatCount = repeat;
  k.wVirtualKeyCode = vk;
  k.uChar.UnicodeChar = c;
  k.dwControlKeyState = state;
  return k;
}

TEST(ConsoleKeys, MapAsTheTerminalDoes) {
  const struct {
    const char* name;
    KEY_EVENT_RECORD event;
    std::string bytes;
  } cases[] = {
      {"letter", key('A', L'a'), "a"},
      {"Escape without a character", key(VK_ESCAPE, 0), "\x1b"},
      {"Escape with its character", key(VK_ESCAPE, 0x1b), "\x1b"},
      {"Enter", key(VK_RETURN, L'\r'), "\r"},
      {"Ctrl-J", key('J', L'\n', LEFT_CTRL_PRESSED), "\r"},
      {"Backspace", key(VK_BACK, 8), "\b"},
      {"Delete from a terminal", key(0, 0x7f), "\b"},
      {"Ctrl-C is a key", key('C', 3, LEFT_CTRL_PRESSED), "\x03"},
      {"Alt+8 is ESC then 8", key('8', L'8', LEFT_ALT_PRESSED),
       "\x1b"
       "8"},
      {"AltGr character stays one", key('Q', L'@', RIGHT_ALT_PRESSED | LEFT_CTRL_PRESSED), "@"},
      {"held key repeats", key('X', L'x', 0, 3), "xxx"},
      {"half-width katakana in code page 932", key(0, 0xFF71), "\xB1"},
      {"Shift alone", key(VK_SHIFT, 0, SHIFT_PRESSED), ""},
      {"arrow", key(VK_LEFT, 0), ""},
      {"released", key('A', L'a', 0, 1, FALSE), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(console_key_bytes(c.event), c.bytes);
  }
}

// Standard input that is not a console: one stream that both inputs take from in order,
// and its end is the end of the input.
class StreamConsole : public ::testing::Test {
 protected:
  void SetUp() override { was_ = GetStdHandle(STD_INPUT_HANDLE); }
  void TearDown() override {
    SetStdHandle(STD_INPUT_HANDLE, was_);
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
  }
  void input(const std::string& bytes) {
    ScratchDir::write("keys", bytes);
    file_ = CreateFileA("keys", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file_, INVALID_HANDLE_VALUE);
    SetStdHandle(STD_INPUT_HANDLE, file_);
  }
  ScratchDir dir;
  HANDLE was_ = nullptr;
  HANDLE file_ = INVALID_HANDLE_VALUE;
};

TEST_F(StreamConsole, BothInputsReadOneStreamInOrderUntilItEnds) {
  input(
      "3x\n\x1b"
      "ab");
  Win32Console console;
  EXPECT_EQ(console.line_getc(), '3');
  EXPECT_EQ(console.line_getc(), 'x');
  EXPECT_EQ(console.line_getc(), '\n');
  EXPECT_EQ(console.getch(), kEscKey);
  EXPECT_TRUE(console.kbhit());
  EXPECT_EQ(console.getch(), 'a');
  EXPECT_EQ(console.line_getc(), 'b');
  EXPECT_FALSE(console.kbhit());
  EXPECT_THROW(console.getch(), InputEnded);  // once the reader has found the end
  EXPECT_TRUE(console.keys_ended());
  EXPECT_THROW(console.line_getc(), InputEnded);
}

// The console closing (or a logoff) ends the run as a hang-up does on Linux: every key test
// sees ESC from then on, so whatever waits ends as ESC ends it, and the line input ends.
TEST_F(StreamConsole, ClosedConsoleReadsAsEscThenTheEndOfTheInput) {
  input("12345\n");
  Win32Console console;
  EXPECT_EQ(console.getch(), '1');
  console.hang_up();
  EXPECT_TRUE(console.hung_up());
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(console.kbhit());
    EXPECT_EQ(console.getch(), kEscKey);
  }
  EXPECT_EQ(WaitForSingleObject(console.key_event(), 0), WAIT_OBJECT_0) << "waits end at once";
  EXPECT_THROW(console.line_getc(), InputEnded);
}

}  // namespace
}  // namespace tuflash
