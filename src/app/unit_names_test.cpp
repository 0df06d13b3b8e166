// The units' directory names: one name inside the working directory for every device,
// none shared.
#include "app/unit_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tuflash {
namespace {

// Each row is a call of its own, so names taken in one row do not count in the next. In "a suffix
// taken" the third device tries "a" and "a-2", finds both gone and gets "a-3". In "long" the
// prefix "serial_by-id_" has 13 characters, so 51 of the 100 x's fit into the limit of 64.
TEST(UnitNames, OneSafeNameEachAndNoneShared) {
  const struct {
    const char* name;
    std::vector<std::string> devices;
    std::vector<std::string> names;
  } cases[] = {
      {"devices", {"/dev/ttyUSB0", "/dev/pts/3"}, {"ttyUSB0", "pts_3"}},
      {"slash or underscore", {"a/x", "a_x", "a//x"}, {"a_x", "a_x-2", "a_x-3"}},
      {"outside the directory",
       {"..", "/dev/..", "/dev/", "/", "."},
       {"unit", "unit-2", "unit-3", "unit-4", "unit-5"}},
      {"path taken apart",
       {"/dev/./ttyS1", "/dev/x/../ttyS2", "/tmp/pty"},
       {"ttyS1", "ttyS2", "tmp_pty"}},
      {"hidden, odd characters", {".hidden", "a b:c*", "x.", "-y"}, {"hidden", "a_b_c", "x", "-y"}},
      {"letter case", {"/dev/TTY0", "/dev/tty0"}, {"TTY0", "tty0-2"}},
      {"a suffix taken", {"a-2", "a", "a"}, {"a-2", "a", "a-3"}},
      {"long",
       {"/dev/serial/by-id/" + std::string(100, 'x')},
       {"serial_by-id_" + std::string(51, 'x')}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(unit_names(c.devices), c.names);
  }
}

TEST(UnitNames, PassOverNamesThatCannotBeUsed) {
  // Refusing the bare name and its first suffix shows that each candidate is asked about again,
  // not just the first; "ttyY" keeps its plain name.
  const auto is_file = [](const std::string& name) { return name == "ttyX" || name == "ttyX-2"; };
  EXPECT_EQ(unit_names({"ttyX", "/dev/ttyY"}, is_file),
            (std::vector<std::string>{"ttyX-3", "ttyY"}));
}

}  // namespace
}  // namespace tuflash
