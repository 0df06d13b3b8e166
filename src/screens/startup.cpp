// Start-up and shut-down around the start menu loop.
#include "screens/startup.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "base/dos_name.h"
#include "host/host.h"
#include "protocol/line_setup.h"
#include "protocol/unit.h"
#include "say/messages.h"
#include "screens/menu.h"
#include "serial/tick.h"
#include "settings/message_code.h"
#include "settings/paramfile.h"
#include "settings/run_state.h"

namespace tuflash {

void take_parfile(RunState& rs, const std::vector<std::string>& positional) {
  rs.PARFILE.fill('\0');
  if (positional.size() != 1) return;
  // The host's own directory separators: '/' on POSIX, '\\' and '/' (and a drive) on
  // Windows, where the part before them is the directory and the rest the name.
  const std::filesystem::path given(positional[0]);
  std::string name = positional[0];
  if (given.has_parent_path()) {
    std::string dir = given.parent_path().string();
    // A drive letter that names no drive here stands for the current directory, as in
    // every DOS name the run opens (dos_host_path): "a:\X.DAT" and "A:X.D" are a name of
    // their own, kept whole as on a host without drives, and "a:\work\X.DAT" is in work.
    if (given.has_root_name()) {
      dir = dos_host_path(dir);
      if (dir == "." && given.parent_path() == given.root_path()) dir.clear();
    }
    if (!dir.empty()) {
      std::error_code ec;
      std::filesystem::current_path(dir, ec);
      if (ec) return;  // no such directory: the parameter file is not found
      name = given.filename().string();
    }
  }
  std::snprintf(rs.PARFILE.data(), rs.PARFILE.size(), "%.*s", static_cast<int>(name.size()),
                name.data());
}

int run_tuflash(Unit& unit, const std::vector<std::string>& positional, const Platform& platform) {
  bool serial_open = false;
  int status = kExitEnd;
  try {
    take_parfile(unit.rs, positional);
    crt(unit, kStartingProgram);
    set_defaults(unit.rs);
    unit.link.DEF =
        1;  // the exchanges send their mode requests themselves until one says otherwise
    if (paramtext(unit.link.host(), unit.rs) != 0) {
      crt(unit, unit.rs.ERR);
      // No parameter file or several: message 16 as for any file not found, but the status
      // of a usage error.
      status = positional.size() == 1 ? kExitParameterFile : kExitUsage;
    } else {
      std::string error;
      if (platform.needs_line && !platform.open_line(&error)) {
        platform.restore_terminal();
        std::fprintf(stderr, "%s\n", error.c_str());
        status = kExitDevice;
      } else {
        if (platform.needs_line) {
          pc_v_rsinit(unit);
          serial_open = true;
        }
        if (platform.run) {
          status = platform.run(unit);
        } else {
          menu_loop(unit);
        }
      }
    }
  } catch (const InputEnded&) {
    status = kExitInputEnded;
  }

  timer_stop(unit.link);  // an input that ended mid-exchange may leave the tick running
  if (serial_open) pc_v_rsstop(unit);
  unit.link.host().show_cursor();
  platform.restore_terminal();
  return status;
}

}  // namespace tuflash
