// Start-up, the start menu loop and shut-down.
#pragma once

namespace tuflash {

// Exit statuses of the program.
inline constexpr int kExitEnd = 0;            // the operator chose END
inline constexpr int kExitUsage = 2;          // unknown option or missing option value
inline constexpr int kExitParameterFile = 3;  // the parameter file was refused
inline constexpr int kExitInputEnded = 4;     // standard input ended
inline constexpr int kExitDevice = 5;         // the serial device could not be opened

// The program: start-up, the start menu loop, shut-down; returns the exit status.
int tuflash_main(int argc, char** argv);

// The start menu loop, from message 21 and the first start menu until the operator
// selects 8 (END).
void menu_loop();

}  // namespace tuflash
