// The names of the units of a many-unit run: each unit's directory is one name inside the
// working directory, made from its device's name and unique among the run's units, so that
// no unit writes where another does or outside the working directory, whatever the device
// is called.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tuflash {

// One name per device, in order: "/dev/ttyUSB0" gives "ttyUSB0", "/dev/pts/3" "pts_3",
// "a/x" "a_x". Only letters, digits, '.', '_' and '-' are kept (others become '_'); no name
// begins or ends with '.' or '_', an empty one is "unit", and one that another unit took
// already (letter case aside), or that `unusable` refuses (a file of that name that is no
// directory, say), gets "-2", "-3" ... added.
std::vector<std::string> unit_names(
    const std::vector<std::string>& devices,
    const std::function<bool(const std::string&)>& unusable = [](const std::string&) {
      return false;
    });

}  // namespace tuflash
