// The one instance of the run state and its start-up defaults.
#include "settings/run_state.h"

#include <cstdio>

namespace tuflash {

// Sets start-up values and copies the Write-Data path to FILENAME. Fields not assigned here, such
// as BAUDRATE and TXDELY, keep what they held, so a full reset assigns RunState{} first.
void set_defaults(RunState& rs) {
  rs.txa = 0;
  rs.lad = 0;
  rs.ERR = 0;
  rs.TXTIME = 10;
  rs.ACKTIME = 600000;
  rs.ENDTIME = 600000;
  rs.creaf = 1;
  rs.SECTTIME = 1000;
  rs.CLRTIME = 600000;
  rs.CHKTIME = 600000;
  rs.HEXFILE = {};
  rs.SCW_ADR = {};
  rs.SCW_CNT = 0;
  rs.count = {};
  rs.SECTOR = 3;
  std::snprintf(rs.EDITFILE.data(), rs.EDITFILE.size(), "%c:\\CHAR", 'a');
  std::snprintf(rs.FILENAME.data(), rs.FILENAME.size(), "%c:\\CHAR", 'a');
  std::snprintf(rs.HEXDRV.data(), rs.HEXDRV.size(), "%c:\\", 'a');
}

void filename_from_editfile(RunState& rs) {
  const std::string_view name = field_text(rs.EDITFILE);
  // The explicit length is needed because a string_view does not promise a terminator.
  std::snprintf(rs.FILENAME.data(), rs.FILENAME.size(), "%.*s", static_cast<int>(name.size()),
                name.data());
}

}  // namespace tuflash
