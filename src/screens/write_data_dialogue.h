// Start-menu item 5 as the operator sees it: the file-name prompt around the image builder.
// DOS-era names: see docs/glossary.md.
#pragma once

#include "protocol/unit.h"

namespace tuflash {

// Asks for the Write-Data file name and builds the 1-Mbyte image from the HEX files:
// 0 built, -1 failed with ERR 4, 5 or 46, 1 the operator left the file-name input (ESC).
int edit(Unit& u);

}  // namespace tuflash
