// Start-up and shut-down around the start menu loop.
#include "console/startup.h"

#include <cstdio>
#include <cstring>

#include "console/menu.h"
#include "console/messages.h"
#include "host/host.h"
#include "protocol/line_setup.h"
#include "serial/tick.h"
#include "settings/paramfile.h"
#include "settings/run_state.h"

namespace tuflash {

namespace {

// Exactly one positional argument is the parameter file; its first 12 characters count.
void take_parfile(const std::vector<std::string>& positional) {
  rs.PARFILE.fill('\0');
  if (positional.size() != 1) return;
  std::strncpy(rs.PARFILE.data(), positional[0].c_str(), rs.PARFILE.size() - 1);
}

}  // namespace

int run_tuflash(const std::vector<std::string>& positional, const Platform& platform) {
  bool serial_open = false;
  int status = kExitEnd;
  try {
    take_parfile(positional);
    crt(44);
    set_defaults();
    DEF = 1;  // the exchanges send their mode requests themselves until one says otherwise
    if (paramtext() != 0) {
      crt(rs.ERR);
      status = kExitParameterFile;
    } else {
      std::string error;
      if (!platform.open_line(&error)) {
        platform.restore_terminal();
        std::fprintf(stderr, "%s\n", error.c_str());
        status = kExitDevice;
      } else {
        pc_v_rsinit();
        serial_open = true;
        menu_loop();
      }
    }
  } catch (const InputEnded&) {
    status = kExitInputEnded;
  }

  timer_stop();  // an input that ended mid-exchange may leave the tick running
  if (serial_open) pc_v_rsstop();
  host().show_cursor();
  platform.restore_terminal();
  return status;
}

}  // namespace tuflash
