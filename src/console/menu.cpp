// The start menu loop: shows the start menu again and again and runs the operation the
// operator selects, until END.
#include "console/menu.h"

#include "console/messages.h"
#include "console/run_watch.h"
#include "console/write_data_dialogue.h"
#include "console/writer_runs.h"
#include "protocol/exchanges.h"
#include "settings/run_state.h"

namespace tuflash {

namespace {
enum class Step { kWriteModeMessage, kStartMenu };

}  // namespace

void menu_loop() {
  Step step = Step::kWriteModeMessage;
  for (;;) {
    if (step == Step::kWriteModeMessage) crt(21);
    crt(1);
    step = Step::kStartMenu;
    switch (rs.FILEREAD) {
      case 8:
        return;
      case 1:
        crt(21);
        demand3();
        step = Step::kWriteModeMessage;
        break;
      case 3:
        crt(21);
        if (demand() != 0) {
          crt(rs.ERR);  // ends with the END/Return prompt
          if (rs.FILEREAD == 1) step = Step::kWriteModeMessage;
        }
        break;
      case 5: {
        const WatchedItem watched(5);
        const int result = edit();
        if (result == 0) {
          crt(45);
        } else if (result == -1) {
          crt(rs.ERR);
        }
        break;
      }
      case 4: {
        const WatchedItem watched(4);
        if (flash_memory_writer()) step = Step::kWriteModeMessage;
        break;
      }
      case 2: {
        const WatchedItem watched(2);
        gang_writer();
        break;
      }
      case 6: {
        const WatchedItem watched(6);
        crt(51);
        rs.FULLCHK = 0;
        crt(chkcmpr() == 0 ? 52 : rs.ERR);
        break;
      }
      case 7: {
        const WatchedItem watched(7);
        crt(26);
        rs.FULLCHK = 0;
        crt(chkreq() == 0 ? 27 : rs.ERR);
        break;
      }
      default:  // 9: the start menu again
        break;
    }
  }
}

}  // namespace tuflash
