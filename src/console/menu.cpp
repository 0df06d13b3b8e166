// Start-up, the start menu loop and shut-down.
#include "console/menu.h"

namespace tuflash {

int tuflash_main(int, char**) { return kExitEnd; }

}  // namespace tuflash
