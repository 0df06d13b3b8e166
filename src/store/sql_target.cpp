// What a --db value names, and how it is shown (see sql_connection.h).
#include <cctype>
#include <string>

#include "store/sql_connection.h"

namespace tuflash::store {

// rfind() from position 0 can match only at the start, so this is a prefix test. It is
// case-sensitive: any other spelling counts as a SQLite file.
bool is_postgres_target(const std::string& target) {
  return target.rfind("postgresql://", 0) == 0 || target.rfind("postgres://", 0) == 0;
}

std::string redacted_target(const std::string& target) {
  if (!is_postgres_target(target)) return target;
  // scheme://[user[:password]@]host...: the password is what stands between the first ':'
  // of the authority and its last '@'.
  const std::size_t authority = target.find("://") + 3;
  // The authority ends at the first of these, so an '@' later in the path or query is not taken
  // for the end of the password.
  std::size_t end = target.find_first_of("/?#", authority);
  if (end == std::string::npos) end = target.size();
  // The last '@' counts, so that "user:a@b@host" hides all of "a@b".
  const std::size_t at = target.rfind('@', end);
  std::string shown = target;
  if (at != std::string::npos && at >= authority) {
    // In "user@host:5432" the first colon comes after the '@' and belongs to the port, so nothing
    // is replaced.
    const std::size_t colon = target.find(':', authority);
    if (colon != std::string::npos && colon < at) {
      shown = target.substr(0, colon + 1) + "***" + target.substr(at);
    }
  }
  // A password given as a query parameter (?password=...) is hidden too.
  for (std::size_t pos = shown.find("password="); pos != std::string::npos;
       pos = shown.find("password=", pos + 1)) {
    // Only a match right after a separator starts a parameter; testing for 0 first keeps `pos - 1`
    // from wrapping round.
    if (pos == 0 || (shown[pos - 1] != '?' && shown[pos - 1] != '&')) continue;
    const std::size_t value = pos + 9;
    const std::size_t value_end = shown.find('&', value);
    shown.replace(value, value_end == std::string::npos ? std::string::npos : value_end - value,
                  "***");
  }
  return shown;
}

namespace {

// %XX escapes of a URL part decoded.
std::string percent_decoded(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' without two hex digits after it is copied as it stands. The casts are needed because
    // isxdigit() is undefined for negative values.
    if (text[i] == '%' && i + 2 < text.size() &&
        std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::string target_without_password(const std::string& target, std::string* password) {
  password->clear();
  if (!is_postgres_target(target)) return target;
  std::string url = target;
  const std::size_t authority = url.find("://") + 3;
  std::size_t end = url.find_first_of("/?#", authority);
  if (end == std::string::npos) end = url.size();
  const std::size_t at = url.rfind('@', end);
  if (at != std::string::npos && at >= authority) {
    const std::size_t colon = url.find(':', authority);
    if (colon != std::string::npos && colon < at) {
      *password = percent_decoded(url.substr(colon + 1, at - colon - 1));
      // Erases from the colon up to the '@', which stays to separate user and host.
      url.erase(colon, at - colon);
    }
  }
  for (std::size_t pos = url.find("password="); pos != std::string::npos;
       pos = url.find("password=", pos)) {
    if (pos == 0 || (url[pos - 1] != '?' && url[pos - 1] != '&')) {
      // Only a passed-over match moves on by hand. After an erase the next parameter has slid to
      // `pos`, so the search must start there again.
      ++pos;
      continue;
    }
    std::size_t value_end = url.find('&', pos);
    *password = percent_decoded(url.substr(
        pos + 9, value_end == std::string::npos ? std::string::npos : value_end - pos - 9));
    // The parameter goes with its separator: "?password=x&a" is "?a", "&password=x" is "".
    if (value_end != std::string::npos) {
      url.erase(pos, value_end + 1 - pos);
    } else {
      url.erase(pos - 1);
    }
  }
  return url;
}

}  // namespace tuflash::store
