// The start menu loop: shows the start menu again and again and runs the operation the
// operator selects, until END.
#include "console/menu.h"

#include "console/messages.h"
#include "console/run_watch.h"
#include "console/write_data_dialogue.h"
#include "console/writer_runs.h"
#include "protocol/exchanges.h"
#include "protocol/unit.h"
#include "settings/run_state.h"

namespace tuflash {

// Runs one selection and returns whether message 21 is to be shown before the next start menu;
// menu_loop() does that.
bool run_menu_item(int item) {
  switch (item) {
    case 1:
      crt(21);
      demand3(current_unit());
      return true;
    case 3:
      crt(21);
      if (demand(current_unit()) != 0) {
        crt(current_unit().rs.ERR);  // ends with the END/Return prompt
        // The prompt's answer is in FILEREAD, the field that held the menu selection: 1 brings
        // message 21 back, another answer leads straight to the menu.
        return current_unit().rs.FILEREAD == 1;
      }
      return false;
    case 5: {
      const WatchedItem watched(5);
      const int result = edit();
      // A result other than 0 and -1 prints nothing here.
      if (result == 0) {
        crt(45);
      } else if (result == -1) {
        crt(current_unit().rs.ERR);
      }
      return false;
    }
    case 4: {
      const WatchedItem watched(4);
      return flash_memory_writer(current_unit());
    }
    case 2: {
      const WatchedItem watched(2);
      gang_writer(current_unit());
      return false;
    }
    case 6: {
      const WatchedItem watched(6);
      crt(51);
      // Cleared before the call so that no value from an earlier selection enters this check.
      current_unit().rs.FULLCHK = 0;
      crt(chkcmpr(current_unit()) == 0 ? 52 : current_unit().rs.ERR);
      return false;
    }
    case 7: {
      const WatchedItem watched(7);
      crt(26);
      current_unit().rs.FULLCHK = 0;
      crt(chkreq(current_unit()) == 0 ? 27 : current_unit().rs.ERR);
      return false;
    }
    default:  // 9: the start menu again
      return false;
  }
}

void menu_loop() {
  bool write_mode_message = true;
  for (;;) {
    // True on the first pass, so the message precedes the first menu.
    if (write_mode_message) crt(21);
    crt(1);
    if (current_unit().rs.FILEREAD == 8) return;
    // The selection is passed by value because prompts inside an item can overwrite FILEREAD.
    write_mode_message = run_menu_item(current_unit().rs.FILEREAD);
  }
}

}  // namespace tuflash
