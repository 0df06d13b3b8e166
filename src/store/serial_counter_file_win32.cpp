// The Windows build keeps no counter file of serial numbers yet: --serial says so.
#include "store/serial_number.h"

namespace tuflash::store {

bool SerialCounterFile::take(std::uint64_t /*first*/, std::uint64_t* /*number*/,
                             std::string* error) {
  *error = "this build of tuflash keeps no serial numbers (--serial)";
  return false;
}

bool SerialCounterFile::give_back(std::uint64_t /*number*/, std::string* error) {
  *error = "this build of tuflash keeps no serial numbers (--serial)";
  return false;
}

}  // namespace tuflash::store
