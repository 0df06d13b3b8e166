// The Write-Data image builder (start-menu item 5).
#pragma once

namespace tuflash {

// Asks for the Write-Data file name and builds the 1-Mbyte image from the HEX files:
// 0 built, -1 failed with ERR 4, 5 or 46, 1 the operator left the file-name input (ESC).
int edit();
// Creates FILENAME as 1 Mbyte of 0xFF: 0 done, -1 failed, 1 ESC during the fill.
int finit();

}  // namespace tuflash
