// The start menu loop: shows the start menu again and again and runs the operation the
// operator selects, until END.
#include "screens/menu.h"

#include "protocol/exchanges.h"
#include "protocol/unit.h"
#include "say/messages.h"
#include "say/run_watch.h"
#include "screens/write_data_dialogue.h"
#include "settings/message_code.h"
#include "settings/run_state.h"
#include "writer/writer_runs.h"

namespace tuflash {

bool run_menu_item(Unit& u, int item) {
  switch (item) {
    case 1:
      crt(u, kSendingWriteModeRequest);
      demand3(u);
      return true;
    case 3:
      crt(u, kSendingWriteModeRequest);
      if (demand(u) != 0) {
        // The prompt overwrites FILEREAD, which held the menu selection until now: 1 leads to
        // message 21 and the menu, 2 straight to the menu.
        crt(u, u.rs.ERR);  // ends with the END/Return prompt
        return u.rs.FILEREAD == 1;
      }
      return false;
    case 5: {
      // Its destructor reports the end of the item on return and also when InputEnded passes
      // through.
      const WatchedItem watched(u, 5);
      const int result = edit(u);
      // Any result other than 0 and -1 goes back to the menu without a message.
      if (result == 0) {
        crt(u, kWriteDataMade);
      } else if (result == -1) {
        crt(u, u.rs.ERR);
      }
      return false;
    }
    case 4: {
      const WatchedItem watched(u, 4);
      return flash_memory_writer(u);
    }
    case 2: {
      const WatchedItem watched(u, 2);
      gang_writer(u);
      return false;
    }
    case 6: {
      const WatchedItem watched(u, 6);
      crt(u, kRequestingFullCheckSumComparison);
      u.rs.FULLCHK = 0;
      // The exchange runs first, as part of the argument, so ERR is read only after the call has
      // failed.
      crt(u, chkcmpr(u) == 0 ? kFullCheckSumCompared : u.rs.ERR);
      return false;
    }
    case 7: {
      const WatchedItem watched(u, 7);
      crt(u, kCalculatingFullCheckSum);
      u.rs.FULLCHK = 0;
      crt(u, chkreq(u) == 0 ? kFullCheckSumCalculated : u.rs.ERR);
      return false;
    }
    default:  // 9: the start menu again
      return false;
  }
}

void menu_loop(Unit& u) {
  // Starts true so that message 21 comes before the first menu.
  bool write_mode_message = true;
  for (;;) {
    if (write_mode_message) crt(u, kSendingWriteModeRequest);
    crt(u, kStartMenuScreen);
    // END is handled here and does not reach `run_menu_item`.
    if (u.rs.FILEREAD == 8) return;
    write_mode_message = run_menu_item(u, u.rs.FILEREAD);
  }
}

}  // namespace tuflash
