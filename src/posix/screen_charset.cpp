// Which character set the operator's screen shows (see screen_charset.h).
#include "posix/screen_charset.h"

#include <langinfo.h>
#include <unistd.h>

#include <clocale>
#include <cstring>
#include <string>

namespace tuflash {

bool screen_shows_utf8() {
  if (::isatty(STDOUT_FILENO) != 1) return false;
  const char* current = std::setlocale(LC_CTYPE, nullptr);
  const std::string saved = current != nullptr ? current : "C";
  if (std::setlocale(LC_CTYPE, "") == nullptr) return false;  // a locale that is not there
  const bool utf8 = std::strcmp(::nl_langinfo(CODESET), "UTF-8") == 0;
  std::setlocale(LC_CTYPE, saved.c_str());
  return utf8;
}

}  // namespace tuflash
