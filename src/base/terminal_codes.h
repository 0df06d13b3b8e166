// The ECMA-48 control sequences the tool sends to the screen. The POSIX terminal writes
// them to a real terminal; the virtual host appends the same bytes to its screen string,
// so a test sees what a terminal would get.
#pragma once

#include <string_view>

namespace tuflash {

inline constexpr std::string_view kClearScreen = "\x1b[H\x1b[2J";  // cursor home, erase all
inline constexpr std::string_view kHideCursor = "\x1b[?25l";
inline constexpr std::string_view kShowCursor = "\x1b[?25h";
// Bright white foreground, colour 15 of the 16-colour palette.
inline constexpr std::string_view kColour15 = "\x1b[97m";
// The terminal's own foreground colour again, for the shell after the program.
inline constexpr std::string_view kDefaultColour = "\x1b[39m";

}  // namespace tuflash
