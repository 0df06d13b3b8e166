// The exchanges with the T/U. Each works on the run state (`rs`),
// returns 0 on success or -1 with the message code in u.rs.ERR, and talks to the T/U only
// through the serial operations (serial/serial.h) and the tick (serial/tick.h). From the
// host they take the key test, the wait between looks and, for the mode requests, the bell.
// DOS-era names: see docs/glossary.md.
#pragma once

#include <cstdint>

#include "protocol/unit.h"

namespace tuflash {

// Mode request with ACK check (start-menu item 3): 0xD6 until 0x81, ESC (37) or ACKTIME (18).
int demand(Unit& u);
// Mode request without ACK check (start-menu item 1): 0xD9 until ESC.
void demand3(Unit& u);
// Sector-size designation: code 3 while SCTFLG is 1, else the code of entry SCW_CNT.
int sectreq(Unit& u);
// Block erase of entry SCW_CNT.
int clrreq(Unit& u);
// Block write of entry SCW_CNT from the Write-Data file FILENAME.
int sndb(Unit& u);
// Full Check-Sum request: the T/U's sum ORed into FULLCHK.
int chkreq(Unit& u);
// Full Check-Sum comparison request with FULLCHKSUM; the reply ORed into FULLCHK.
int chkcmpr(Unit& u);

}  // namespace tuflash
