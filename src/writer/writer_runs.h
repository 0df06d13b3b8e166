// The two writer runs of the start menu: Flash Memory Writer (item 4) and Gang Writer
// (item 2). Each designates the default sector size, walks the area command list SCW_ADR
// entry by entry (sector size, erase or write) and ends with the Full Check-Sum step.
// DOS-era names: see docs/glossary.md.
#pragma once

#include "protocol/unit.h"

namespace tuflash {

// Item 4. Returns true when the operator left the file-name input with ESC (the menu loop
// then shows message 21 before the start menu).
bool flash_memory_writer(Unit& u);
// Item 2.
void gang_writer(Unit& u);

}  // namespace tuflash
