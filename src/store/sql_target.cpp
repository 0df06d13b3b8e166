// What a --db value names, and how it is shown (see sql_connection.h).
#include <string>

#include "store/sql_connection.h"

namespace tuflash::store {

bool is_postgres_target(const std::string& target) {
  return target.rfind("postgresql://", 0) == 0 || target.rfind("postgres://", 0) == 0;
}

std::string redacted_target(const std::string& target) {
  if (!is_postgres_target(target)) return target;
  // scheme://[user[:password]@]host...: the password is what stands between the first ':'
  // of the authority and its last '@'.
  const std::size_t authority = target.find("://") + 3;
  std::size_t end = target.find_first_of("/?#", authority);
  if (end == std::string::npos) end = target.size();
  const std::size_t at = target.rfind('@', end);
  std::string shown = target;
  if (at != std::string::npos && at >= authority) {
    const std::size_t colon = target.find(':', authority);
    if (colon != std::string::npos && colon < at) {
      shown = target.substr(0, colon + 1) + "***" + target.substr(at);
    }
  }
  // A password given as a query parameter (?password=...) is hidden too.
  for (std::size_t pos = shown.find("password="); pos != std::string::npos;
       pos = shown.find("password=", pos + 1)) {
    if (pos == 0 || (shown[pos - 1] != '?' && shown[pos - 1] != '&')) continue;
    const std::size_t value = pos + 9;
    const std::size_t value_end = shown.find('&', value);
    shown.replace(value, value_end == std::string::npos ? std::string::npos : value_end - value,
                  "***");
  }
  return shown;
}

}  // namespace tuflash::store
