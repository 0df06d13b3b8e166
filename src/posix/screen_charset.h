// Which character set the operator's screen shows: the catalogue's texts are bytes of the
// Japanese DOS code page, which a UTF-8 terminal shows only when they are translated.
#pragma once

namespace tuflash {

// True when standard output is a terminal and the locale the environment names
// (LC_ALL, LC_CTYPE, LANG) uses UTF-8. The program's own locale stays "C".
bool screen_shows_utf8();

}  // namespace tuflash
