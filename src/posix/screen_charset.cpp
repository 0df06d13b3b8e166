// Which character set the operator's screen shows (see screen_charset.h).
#include "posix/screen_charset.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <string_view>

namespace tuflash {

namespace {

// The locale the environment names for characters, as setlocale(LC_CTYPE, "") takes it:
// LC_ALL, then LC_CTYPE, then LANG, the first that is set and not empty.
std::string_view ctype_locale_name() {
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] != '\0') return value;
  }
  return "C";
}

}  // namespace

// The codeset's letters and digits alone are compared, as the C library does ("UTF-8",
// "utf8"). The name is read rather than the locale loaded, which would map its tables into
// every run for this one comparison.
bool locale_names_utf8(std::string_view name) {
  const std::string_view before_modifier = name.substr(0, name.find('@'));
  const std::size_t dot = before_modifier.find('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view codeset = before_modifier.substr(dot + 1);
  std::string normal;
  for (const char c : codeset) {
    if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
      normal += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  return normal == "utf8";
}

bool screen_shows_utf8() {
  return ::isatty(STDOUT_FILENO) == 1 && locale_names_utf8(ctype_locale_name());
}

}  // namespace tuflash
