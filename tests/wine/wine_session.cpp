// Starting tuflash.exe under wine, leasing COM ports, reading wine's screen.
#include "wine_session.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace tuflash::e2e {

namespace {

constexpr int kFirstLeased = 2;  // COM1 is the default port: only asked for by number
constexpr int kLastPort = 16;

// wine without a display, without its messages, without the installers of .NET and HTML
// support it would offer, in the test prefix.
const bool wine_environment = [] {
  setenv("WINEPREFIX", TUFLASH_WINE_PREFIX, 1);
  setenv("WINEDEBUG", "-all", 1);
  setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
  unsetenv("DISPLAY");
  return true;
}();

std::string port_link(int number) {
  return std::string(TUFLASH_WINE_COM_DIR) + "/com" + std::to_string(number);
}

}  // namespace

// The prefix's wineserver, started once, in the foreground of a background job and
// writing to a log file (scripts/windows.sh starts one before the tests; this is for a test
// program run by hand), so that it is not the leader of a session: one that a tuflash.exe
// starts makes itself one, and then the pseudo-terminal that it opens for a COM port becomes
// its terminal. When tusim ends, that terminal hangs up, and the server writes a dump of all
// its objects to its standard error, which is the terminal of the test that started it:
// once nobody reads that any more, the server stops, and every wine program of every test
// with it. Test programs that run side by side take turns on a lock, and each waits until
// the server is there (`wineserver -k0` asks without harm); it ends itself 30 s after the
// last wine program.
void start_wineserver() {
  static const bool started = [] {
    const std::string dir = std::string(TUFLASH_WINE_PREFIX) + "/..";
    const std::string run = "wineserver -f -p30 </dev/null >>'" + dir + "/wineserver.log' 2>&1";
    const std::string wait =
        "i=0; until wineserver -k0 2>/dev/null || [ $i -ge 200 ]; do sleep 0.05; i=$((i+1)); done";
    const std::string command = "( flock 9; wineserver -k0 2>/dev/null && exit 0; " + run +
                                " 9>&- & " + wait + " ) 9>'" + dir + "/wineserver.lock'";
    return std::system(command.c_str()) == 0;
  }();
  (void)started;
}

bool start_exe(PtySession& session, const std::vector<std::string>& args, const std::string& cwd) {
  start_wineserver();
  std::vector<std::string> argv{TUFLASH_WINE, TUFLASH_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  return session.start(argv, cwd);
}

bool start_exe_shell(PtySession& session, const std::string& command, const std::string& cwd) {
  start_wineserver();
  return session.start({"/bin/sh", "-c", "EXE=\"$0 $1\"; " + command, TUFLASH_WINE, TUFLASH_EXE},
                       cwd);
}

void copy_examples(const std::string& dir) {
  const std::string examples = std::string(TUFLASH_SOURCE_DIR) + "/examples/";
  for (const char* name : {"DEMO.DAT", "DEMO.HEX"}) {
    std::error_code ec;
    std::filesystem::copy_file(examples + name, std::filesystem::path(dir) / name,
                               std::filesystem::copy_options::overwrite_existing, ec);
  }
}

ComLease::ComLease(const std::string& target, int number) {
  for (int n = number != 0 ? number : kFirstLeased; n <= kLastPort; ++n) {
    const std::string lock = port_link(n) + ".lock";
    const int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) continue;
    if (flock(fd, number != 0 ? LOCK_EX : LOCK_EX | LOCK_NB) == 0) {
      lock_fd_ = fd;
      number_ = n;
      break;
    }
    close(fd);
    if (number != 0) break;
  }
  if (number_ == 0) return;
  name_ = "COM" + std::to_string(number_);
  point_at(target);
}

void ComLease::point_at(const std::string& target) {
  if (number_ == 0) return;
  // A new link beside the old one, renamed over it: the port never points nowhere.
  const std::string link = port_link(number_);
  const std::string fresh = link + ".new";
  std::error_code ec;
  std::filesystem::remove(fresh, ec);
  std::filesystem::create_symlink(target, fresh, ec);
  std::filesystem::rename(fresh, link, ec);
}

ComLease::~ComLease() {
  if (lock_fd_ >= 0) close(lock_fd_);
}

std::string wine_screen(std::string_view raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(raw[i]);
    if (c == 0x1b && i + 1 < raw.size() && raw[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < raw.size() && !(raw[j] >= '@' && raw[j] <= '~')) ++j;
      if (j < raw.size() && raw[j] == 'C') {
        const int n = std::atoi(std::string(raw.substr(i + 2, j - i - 2)).c_str());
        out.append(n > 0 ? n : 1, ' ');
      }
      i = j;
      continue;
    }
    if (c == 0xEF && i + 2 < raw.size()) {
      // U+FF61 .. U+FF9F, the half-width katakana: 0xA1 .. 0xDF of code page 932.
      const unsigned cp = ((c & 0x0F) << 12) | ((raw[i + 1] & 0x3F) << 6) | (raw[i + 2] & 0x3F);
      out += cp >= 0xFF61 && cp <= 0xFF9F ? static_cast<char>(0xA1 + cp - 0xFF61) : '?';
      i += 2;
      continue;
    }
    out += static_cast<char>(c);
  }
  std::string text;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out.compare(i, 3, "\r\r\n") == 0) continue;  // the first CR of CR CR LF
    text += out[i];
  }
  return text;
}

}  // namespace tuflash::e2e
