// Which character set the operator's screen shows: the catalogue's texts are bytes of the
// Japanese DOS code page, which a UTF-8 terminal shows only when they are translated.
#pragma once

#include <string_view>

namespace tuflash {

// True when the locale name ("language_TERRITORY.codeset@modifier") has the codeset UTF-8.
bool locale_names_utf8(std::string_view name);

// True when standard output is a terminal and the locale the environment names
// (LC_ALL, LC_CTYPE, LANG) has the codeset UTF-8. The program's own locale stays "C".
bool screen_shows_utf8();

}  // namespace tuflash
