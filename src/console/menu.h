// The start menu loop.
#pragma once

namespace tuflash {

// The start menu loop, from message 21 and the first start menu until the operator
// selects 8 (END).
void menu_loop();

}  // namespace tuflash
