// The dialogue of a Write-Data build: messages 49, 55 and 24 and the file-name input.
#include "screens/write_data_dialogue.h"

#include "protocol/unit.h"
#include "say/messages.h"
#include "settings/message_code.h"
#include "settings/run_state.h"
#include "writedata/image_builder.h"

namespace tuflash {

namespace {

constexpr int kHexFileCode = 60;

}  // namespace

int edit(Unit& u) {
  RunState& rs = u.rs;
  if (code_count(rs, kHexFileCode) == 0) return outcome(rs, kSourceFileNotFound);

  crt(u, kMakeWriteDataPrompt);
  if (fnamein(u, rs.FILENAME) != 0) {
    crt(u, kFileNameInputDiscontinued);
    return 1;
  }
  if (rs.FILENAME[0] == '\0') filename_from_editfile(rs);
  crt(u, kEditingData);
  return outcome(rs, build_image(u.link.host(), rs));
}

}  // namespace tuflash
