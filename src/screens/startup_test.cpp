// Start-up and shut-down around the menu, on the virtual host.
#include "screens/startup.h"

#include <gtest/gtest.h>

#include "protocol/unit.h"
#include "serial/tick.h"
#include "settings/run_state.h"
#include "testing/scratch_dir.h"
#include "testing/virtual_host.h"

namespace tuflash {
namespace {

TEST(Startup, RefusedParameterFileEndsBeforeTheLineAndLeavesTheDefaults) {
  ScratchDir dir;
  VirtualHostScope vh;
  vh.unit().link.DEF = 0;
  bool opened = false;
  Platform platform;
  platform.open_line = [&](std::string*) { return opened = true; };
  platform.restore_terminal = [] {};
  EXPECT_EQ(run_tuflash(vh.unit(), {"MISSING.DAT"}, platform), kExitParameterFile);
  EXPECT_FALSE(opened);
  EXPECT_FALSE(vh->line_is_open);
  EXPECT_EQ(vh.unit().link.DEF.load(), 1);  // set with the defaults, before the file is read
  EXPECT_EQ(vh.unit().rs.SECTTIME, 1000);
  EXPECT_NE(vh->text().find("not found"), std::string::npos) << vh->text();
}

}  // namespace
}  // namespace tuflash
