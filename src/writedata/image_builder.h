// The Write-Data image builder (start-menu item 5).
#pragma once

namespace tuflash {

// Asks for the Write-Data file name and builds the 1-Mbyte image from the HEX files:
// 0 built, -1 failed with ERR 4, 5 or 46, 1 the operator left the file-name input (ESC).
int edit();
// Creates FILENAME as 1 Mbyte of 0xFF: 0 done, -1 failed, 1 ESC during the fill.
int finit();

// Reads the HEX file open on `hex_fd` up to its end record and places its data records in
// the image open for writing on `image_fd`, with the segment base rs.pa as it stands.
// 0 at the end record; -1 with ERR 5 (bad text, a byte count above 16, data beyond the
// 1-Mbyte image, a failed read or write) or 46 (ESC). Closes neither descriptor.
int place_records(int image_fd, int hex_fd);

}  // namespace tuflash
