// The dialogue of a Write-Data build: messages 49, 55 and 24 and the file-name input.
#include "console/write_data_dialogue.h"

#include "console/messages.h"
#include "protocol/unit.h"
#include "settings/run_state.h"
#include "writedata/image_builder.h"

namespace tuflash {

namespace {

// Asks for the Write-Data file name and then builds the image; without a code 60 setting it ends
// before any prompt, and an abandoned input returns 1 without building.
constexpr int kHexFileCode = 60;
constexpr std::int16_t kNotFound = 4;
constexpr int kPromptMessage = 49;
constexpr int kInputAbandoned = 55;
constexpr int kEditing = 24;

}  // namespace

int edit() {
  if (code_count(current_unit().rs, kHexFileCode) == 0)
    return outcome(current_unit().rs, kNotFound);

  crt(kPromptMessage);
  if (fnamein(current_unit().rs.FILENAME) != 0) {
    crt(kInputAbandoned);
    return 1;
  }
  // An empty name is not an abandoned input: the name then comes from the settings.
  if (current_unit().rs.FILENAME[0] == '\0') filename_from_editfile(current_unit().rs);
  crt(kEditing);
  return outcome(current_unit().rs, build_image(current_unit().rs));
}

}  // namespace tuflash
