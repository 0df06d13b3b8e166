// Everything the tool says on the screen and reads from the keyboard: the numbered message
// catalogue shown by `crt`, the three prompts that end some of its entries (the start
// menu, the END/Return prompt, the ESC prompt) and the file-name input.
// DOS-era names: see docs/glossary.md.
#pragma once

#include <cstdint>
#include <string>

#include "protocol/unit.h"
#include "settings/run_state.h"

namespace tuflash {

// Shows message `codeno`: hides the cursor, clears the screen when `creaf` is 1, sets
// `creaf` to 1, then prints the entry and runs its prompt. A code without an entry prints
// nothing.
void crt(Unit& u, int codeno);

// Start menu: reads the line input until a digit 1 to 9, stores it in FILEREAD.
void contin3(Unit& u);
// END/Return prompt: reads the line input until 1 or 2, stores it in FILEREAD.
void contin2(Unit& u);
// ESC prompt: reads keys until ESC, stores 0 in FILEREAD.
void contin4(Unit& u);

// File-name input into `f`, key by key: 0 with the name (possibly empty) in `f`, -1 when
// the operator pressed ESC.
int fnamein(Unit& u, DosPath& f);

// With `answered`, every prompt is left at once as if the operator had answered it: the
// ESC prompt with ESC, the END/Return prompt with 2 (Return to Start screen), the
// file-name input with Enter alone; the start menu is not to be shown then. The ESC and
// END/Return prompts are not shown either, so that none stands on the screen asking for an
// answer that nobody gives. For runs without an operator (--run).
void set_prompts_answered(bool answered);

// The screen shows UTF-8: the catalogue's bytes of the Japanese DOS code page's half-width
// katakana (0xA1 to 0xDF, the three dots of message 44) go out as the characters they show
// there, U+FF61 to U+FF9F. Values printed into a message (file names) go out as they are.
void set_screen_utf8(bool utf8);

// The text of message `codeno` as it would be shown now (values in place, catalogue bytes
// as they are), without its prompt and its final line ends; "" for a code without entry.
std::string message_text(const RunState& rs, int codeno);

// "%lx" of a 32-bit value: lower-case hex, no leading zeros, no prefix.
std::string hex32(std::uint32_t value);

}  // namespace tuflash
