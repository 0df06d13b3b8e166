// The operator's console on Windows: the key stream, the line input's own editing, the
// screen in code page 932 and the way the console is given back.
#include "win32/win32_console.h"

#include <cstdlib>
#include <vector>

#include "base/terminal_codes.h"
#include "host/host.h"

namespace tuflash {

namespace {

// The tool's text is of the Japanese DOS code page: 0xA5 is the half-width katakana middle
// dot, the other bytes below 0x80 are ASCII.
constexpr UINT kCodePage = 932;

// How long the reader waits on the console before it looks at its stop request again.
constexpr DWORD kReaderWaitMs = 100;

// How long the handler of a console close waits for the program to shut down cleanly;
// Windows ends the process 5 s after the close anyway.
constexpr DWORD kCloseWaitMs = 4500;

Win32Console* g_console = nullptr;
HANDLE g_shut_down = nullptr;  // set once the program has given the console back
std::atomic<std::atomic<bool>*> g_interrupt{nullptr};  // set_interrupt_flag's

// A run without an operator is to stop its item: the flag, and the foreground wakes.
void raise_interrupt() {
  std::atomic<bool>* flag = g_interrupt.load();
  if (flag == nullptr) return;
  flag->store(true);
  if (g_console != nullptr) g_console->wake();
}

BOOL WINAPI on_console_event(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      raise_interrupt();
      return TRUE;  // not the end of the program
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      raise_interrupt();
      // The operator is gone: whatever waits ends the way ESC ends it, the next prompt
      // finds the input ended and the program shuts down; Windows ends the process when
      // this returns, so wait for that (and give the console back in any case).
      if (g_console != nullptr) g_console->hang_up();
      if (g_shut_down != nullptr) WaitForSingleObject(g_shut_down, kCloseWaitMs);
      if (g_console != nullptr) g_console->restore();
      // The program ends by itself meanwhile, with its own exit status.
      Sleep(kCloseWaitMs);
      return TRUE;
    default:
      return FALSE;
  }
}

void at_exit_give_back() {
  if (g_console != nullptr) g_console->restore();
}

}  // namespace

// The keys read so far and not yet taken, filled by the reader thread.
struct Win32Console::KeyStream {
  KeyStream()
      : event(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        stop(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~KeyStream() {
    CloseHandle(event);
    CloseHandle(stop);
  }
  void push(std::string_view more) {
    if (more.empty()) return;
    std::lock_guard<std::mutex> lock(mu);
    keys.append(more);
    waiting.store(true, std::memory_order_release);
    SetEvent(event);
  }
  void end() {
    std::lock_guard<std::mutex> lock(mu);
    ended = true;
    SetEvent(event);
  }

  HANDLE event;  // manual reset: a key is waiting, or the input has ended
  HANDLE stop;   // the reader is to end
  std::mutex mu;
  std::string keys;  // guarded by mu
  // keys holds one not taken yet: what a key test reads, without the lock.
  std::atomic<bool> waiting{false};
  std::size_t pos = 0;  // guarded by mu
  bool ended = false;   // guarded by mu: no key will be added any more
};

// Reads the console's key events into `stream`. A wait on the console handle is what
// makes the console deliver its events (a plain poll of the event count sees nothing under
// wine); each wait is bounded so that the stop request is seen.
void Win32Console::read_console(HANDLE in, const std::shared_ptr<KeyStream>& stream) {
  const HANDLE waits[2] = {stream->stop, in};
  std::vector<INPUT_RECORD> records(64);
  for (;;) {
    const DWORD r = WaitForMultipleObjects(2, waits, FALSE, kReaderWaitMs);
    if (r == WAIT_OBJECT_0) return;
    if (r == WAIT_TIMEOUT) continue;
    if (r != WAIT_OBJECT_0 + 1) break;
    DWORD count = 0;
    if (!GetNumberOfConsoleInputEvents(in, &count)) break;
    if (count == 0) continue;
    DWORD got = 0;
    if (!ReadConsoleInputW(in, records.data(), static_cast<DWORD>(records.size()), &got)) break;
    std::string keys;
    for (DWORD i = 0; i < got; ++i) {
      if (records[i].EventType == KEY_EVENT) keys += console_key_bytes(records[i].Event.KeyEvent);
    }
    stream->push(keys);
  }
  stream->end();  // the console has gone
}

// Reads standard input that is not a console (a file, a pipe) into `stream` as it is.
void Win32Console::read_stream(HANDLE in, const std::shared_ptr<KeyStream>& stream) {
  char buf[4096];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(in, buf, sizeof buf, &got, nullptr) || got == 0) break;
    stream->push(std::string_view(buf, got));
    if (WaitForSingleObject(stream->stop, 0) == WAIT_OBJECT_0) return;
  }
  stream->end();
}

Win32Console::Win32Console() {
  in_ = GetStdHandle(STD_INPUT_HANDLE);
  out_ = GetStdHandle(STD_OUTPUT_HANDLE);
  keys_ = std::make_shared<KeyStream>();
  if (g_shut_down == nullptr) g_shut_down = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_console = this;
  static bool handlers_installed = false;
  if (!handlers_installed) {
    handlers_installed = true;
    std::atexit(at_exit_give_back);
    SetConsoleCtrlHandler(on_console_event, TRUE);
  }

  out_console_ = GetConsoleMode(out_, &out_mode_found_) != 0;
  if (out_console_) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(out_, &info)) attributes_found_ = info.wAttributes;
    vt_ = SetConsoleMode(out_, out_mode_found_ | ENABLE_PROCESSED_OUTPUT |
                                   ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
  }

  in_console_ = GetConsoleMode(in_, &in_mode_found_) != 0;
  if (in_console_) {
    // Single key events as they are typed: the console neither waits for Enter nor
    // echoes, and Ctrl-C is a key rather than a signal. Mouse and window events are not
    // wanted. The quick-edit setting stays as the operator has it.
    SetConsoleMode(in_, in_mode_found_ & ~static_cast<DWORD>(
                                             ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT |
                                             ENABLE_ECHO_INPUT | ENABLE_WINDOW_INPUT |
                                             ENABLE_MOUSE_INPUT | ENABLE_VIRTUAL_TERMINAL_INPUT));
    reader_ = std::thread([in = in_, keys = keys_] { read_console(in, keys); });
  } else if (in_ != nullptr && in_ != INVALID_HANDLE_VALUE) {
    reader_ = std::thread([in = in_, keys = keys_] { read_stream(in, keys); });
  } else {
    keys_->end();
  }
}

Win32Console::~Win32Console() {
  restore();
  SetEvent(keys_->stop);
  if (reader_.joinable()) {
    // The console's reader ends within its wait; a pipe's read blocks until its writer
    // writes or goes, so that reader is left to the end of the process.
    if (in_console_) {
      reader_.join();
    } else {
      reader_.detach();
    }
  }
  if (g_console == this) g_console = nullptr;
}

HANDLE Win32Console::key_event() const { return keys_->event; }

// --- the key stream ----------------------------------------------------------------

std::string console_key_bytes(const KEY_EVENT_RECORD& key) {
  if (!key.bKeyDown) return "";
  std::string one;
  const wchar_t c = key.uChar.UnicodeChar;
  if (key.wVirtualKeyCode == VK_ESCAPE) {
    one = "\x1b";  // its character is 0 under some consoles
  } else if (c == L'\n') {
    one = "\r";  // Ctrl-J, the Unix newline: Enter, as on the POSIX terminal
  } else if (c == 0x7f) {
    one = "\b";  // Delete from a terminal: Backspace
  } else if (c != 0) {
    char bytes[4];
    const int n = WideCharToMultiByte(kCodePage, 0, &c, 1, bytes, sizeof bytes, nullptr, nullptr);
    if (n <= 0) return "";
    one.assign(bytes, static_cast<std::size_t>(n));
    // A terminal sends Alt+key as ESC and the key (and wine's console reads an ESC typed
    // just before a key that way): ESC first, as the keys were typed.
    if ((key.dwControlKeyState & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0 &&
        (key.dwControlKeyState & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) == 0) {
      one.insert(0, "\x1b");
    }
  } else {
    return "";  // Shift, arrows, function keys: no character, nothing for the key input
  }
  std::string keys;
  for (WORD i = 0; i < (key.wRepeatCount == 0 ? 1 : key.wRepeatCount); ++i) keys += one;
  return keys;
}

int Win32Console::next_key(bool wait) {
  KeyStream& k = *keys_;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(k.mu);
      if (k.pos < k.keys.size()) {
        const int key = static_cast<unsigned char>(k.keys[k.pos++]);
        if (k.pos == k.keys.size()) {
          k.keys.clear();
          k.pos = 0;
          k.waiting.store(false, std::memory_order_release);
          if (!k.ended) ResetEvent(k.event);
        }
        return key;
      }
      if (k.ended || !wait) return -1;
    }
    WaitForSingleObject(k.event, INFINITE);
  }
}

bool Win32Console::kbhit() {
  // Called once per HEX record and per block: two loads, no lock, no system call.
  return hung_up_.load(std::memory_order_relaxed) || keys_->waiting.load(std::memory_order_acquire);
}

int Win32Console::getch() {
  if (hung_up_.load()) return kEscKey;
  const int key = next_key(true);
  if (key < 0) throw InputEnded{};
  return key;
}

bool Win32Console::keys_ended() {
  if (hung_up_.load()) return false;  // ESC comes first; the line input then ends
  std::lock_guard<std::mutex> lock(keys_->mu);
  return keys_->ended && keys_->pos >= keys_->keys.size();
}

int Win32Console::line_getc() {
  if (hung_up_.load()) throw InputEnded{};
  if (!in_console_) return getch();  // one stream: both inputs take from it in order
  if (pending_pos_ < pending_.size()) return static_cast<unsigned char>(pending_[pending_pos_++]);
  // A new line, edited here as a terminal's line discipline would: echo, Backspace (and
  // Delete) take back a character, Ctrl-C throws the line away, Enter ends it.
  std::string line;
  for (;;) {
    const int key = next_key(true);
    if (hung_up_.load()) throw InputEnded{};
    if (key < 0) break;  // the input ended: what was typed is the last line
    if (key == '\r') {
      out("\r\n");
      line += '\n';
      break;
    }
    if (key == '\b') {
      if (!line.empty()) {
        line.pop_back();
        out("\b \b");
      }
      continue;
    }
    if (key == 0x03) {
      out("^C\r\n");
      line.clear();
      continue;
    }
    line += static_cast<char>(key);
    if (key < 0x20) {
      const char shown[] = {'^', static_cast<char>(key + 0x40), 0};
      out(shown);  // control characters echoed in caret notation, as a terminal does
    } else {
      out(std::string_view(&line.back(), 1));
    }
  }
  if (line.empty()) throw InputEnded{};
  pending_ = line;
  pending_pos_ = 1;
  return static_cast<unsigned char>(pending_[0]);
}

// --- the screen --------------------------------------------------------------------

void Win32Console::write_screen(std::string_view text) {
  if (!out_console_) {
    while (!text.empty()) {
      DWORD n = 0;
      if (!WriteFile(out_, text.data(), static_cast<DWORD>(text.size()), &n, nullptr) || n == 0)
        return;  // nobody reads the screen any more; the run goes on
      text.remove_prefix(n);
    }
    return;
  }
  // Code page 932 to UTF-16. A double-byte character split between two calls waits for
  // its second byte.
  std::string bytes;
  if (lead_byte_ != 0) bytes += lead_byte_;
  bytes.append(text);
  lead_byte_ = 0;
  std::size_t whole = 0;
  while (whole < bytes.size()) {
    const bool lead = IsDBCSLeadByteEx(kCodePage, static_cast<BYTE>(bytes[whole])) != 0;
    if (lead && whole + 1 == bytes.size()) {
      lead_byte_ = bytes.back();
      break;
    }
    whole += lead ? 2 : 1;
  }
  if (whole == 0) return;
  std::wstring wide(whole, L'\0');
  const int n = MultiByteToWideChar(kCodePage, 0, bytes.data(), static_cast<int>(whole),
                                    wide.data(), static_cast<int>(wide.size()));
  const wchar_t* p = wide.data();
  DWORD left = n > 0 ? static_cast<DWORD>(n) : 0;
  while (left > 0) {
    DWORD written = 0;
    if (!WriteConsoleW(out_, p, left, &written, nullptr) || written == 0) return;
    p += written;
    left -= written;
  }
}

void Win32Console::out(std::string_view text) {
  std::lock_guard<std::mutex> lock(out_mu_);
  write_screen(text);
}

void Win32Console::clear_screen() {
  if (!out_console_) return;
  if (vt_) {
    out(kClearScreen);
    return;
  }
  std::lock_guard<std::mutex> lock(out_mu_);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(out_, &info)) return;
  const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
  DWORD done = 0;
  const COORD home = {0, 0};
  FillConsoleOutputCharacterW(out_, L' ', cells, home, &done);
  FillConsoleOutputAttribute(out_, info.wAttributes, cells, home, &done);
  SetConsoleCursorPosition(out_, home);
}

void Win32Console::hide_cursor() {
  if (!out_console_) return;
  cursor_hidden_ = true;
  if (vt_) {
    out(kHideCursor);
    return;
  }
  CONSOLE_CURSOR_INFO info;
  if (GetConsoleCursorInfo(out_, &info)) {
    info.bVisible = FALSE;
    SetConsoleCursorInfo(out_, &info);
  }
}

void Win32Console::show_cursor() {
  if (!out_console_) return;
  if (vt_) {
    out(kShowCursor);
  } else {
    CONSOLE_CURSOR_INFO info;
    if (GetConsoleCursorInfo(out_, &info)) {
      info.bVisible = TRUE;
      SetConsoleCursorInfo(out_, &info);
    }
  }
  cursor_hidden_ = false;
}

void Win32Console::colour15() {
  if (!out_console_) return;
  coloured_ = true;
  if (vt_) {
    out(kColour15);
    return;
  }
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(out_, &info)) {
    SetConsoleTextAttribute(out_, static_cast<WORD>((info.wAttributes & 0xF0) | 0x0F));
  }
}

void Win32Console::hang_up() {
  hung_up_ = true;
  SetEvent(keys_->event);
  if (wake_event_ != nullptr) SetEvent(wake_event_);
}

void Win32Console::restore() {
  if (restored_.exchange(true)) return;
  if (cursor_hidden_.load()) show_cursor();
  if (coloured_.exchange(false)) {
    if (vt_) {
      out(kDefaultColour);
    } else {
      SetConsoleTextAttribute(out_, attributes_found_);
    }
  }
  if (in_console_) SetConsoleMode(in_, in_mode_found_);
  if (out_console_) SetConsoleMode(out_, out_mode_found_);
  if (g_shut_down != nullptr) SetEvent(g_shut_down);
}

void Win32Console::set_interrupt_flag(std::atomic<bool>* flag) { g_interrupt = flag; }

void Win32Console::wake() {
  if (wake_event_ != nullptr) SetEvent(wake_event_);
}

}  // namespace tuflash
