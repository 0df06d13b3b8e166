// One T/U on one line: its run state and its Link. The exchanges, the Check-Sum writer and
// the line set-up take the Unit they work on, so two units run side by side, each on its
// own host.
#pragma once

#include <string>

#include "host/host.h"
#include "serial/serial.h"
#include "settings/run_state.h"

namespace tuflash {

struct Unit {
  // `host` must outlive the unit.
  explicit Unit(Host& host) : link(host) {}

  RunState rs;
  Link link;
  // The exchanges' line for the operator (a frame left half sent), until taken.
  std::string exchange_notice;
};

}  // namespace tuflash
