// The Write-Data image builder (start-menu item 5), without its dialogue.
// DOS-era names: see docs/glossary.md.
#pragma once

#include <cstdint>

#include "base/atomic_file.h"
#include "host/host.h"
#include "settings/run_state.h"

namespace tuflash {

// Builds the 1-Mbyte image for FILENAME from the HEX files in HEXFILE, read from HEXDRV:
// 0 built, else the message code that stops it (4 a HEX file not found, 5 a failed fill,
// read or write or a bad record, 46 ESC). ERR is left as the failing step set it. The
// image takes the name only when it is built: whatever stops the build leaves the file of
// that name as it was, or absent. An old file longer than 1 Mbyte keeps the bytes beyond.
// An ESC on `keys` stops it.
std::int16_t build_image(Host& keys, RunState& rs);
// Starts the new image for FILENAME in `image` (which takes the name when the build
// succeeds), with room for 1 Mbyte, and makes the fill's key tests; the 0xFF itself is
// written with the records, into the bytes they leave. 0 done, -1 failed, 1 ESC during
// the fill.
int finit(Host& keys, RunState& rs, AtomicFile& image);

// Reads the HEX file open on `hex_fd` up to its end record and places its data records in
// the image open for writing on `image_fd`, with the segment base rs.pa as it stands.
// 0 at the end record; -1 with ERR 5 (bad text, a byte count above 16, data beyond the
// 1-Mbyte image, a failed read or write) or 46 (ESC). Closes neither descriptor.
int place_records(Host& keys, RunState& rs, int image_fd, int hex_fd);

}  // namespace tuflash
