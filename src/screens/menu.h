// The start menu loop.
#pragma once

#include "protocol/unit.h"

namespace tuflash {

// The start menu loop, from message 21 and the first start menu until the operator
// selects 8 (END).
void menu_loop(Unit& u);

// Runs start-menu item `item` (1 to 7, 9) as the menu does after its selection; true when
// the menu continues with message 21 before the start menu (after item 1, choice 1 at the
// END/Return prompt of a failed item 3, ESC at item 4's file-name input).
bool run_menu_item(Unit& u, int item);

}  // namespace tuflash
