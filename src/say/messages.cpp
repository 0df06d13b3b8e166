// The message catalogue and the operator's prompts. Every text the tool shows is a row of
// one table below, so a message is found, and checked against the screen, in one place;
// `crt` only walks a row: cursor, screen clear, colour, lines, prompt. The prompts and the
// file-name input read through the host, which waits for keys without spinning and
// throws InputEnded when standard input has ended, so no prompt waits for ever.
#include "say/messages.h"

#include <array>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include "host/host.h"
#include "protocol/exchange.h"
#include "protocol/unit.h"
#include "say/run_watch.h"
#include "settings/message_code.h"

namespace tuflash {

namespace {

// The host of the unit the screens work on: its screen, keys and line input.
Host& screen(Unit& u) { return u.link.host(); }

constexpr int kBackspace = 8;
constexpr int kDelete = 127;  // what most Linux terminals send for the Backspace key
constexpr int kEnter = 13;

// The value printed into a line, at its '%' (in the order of the '%'s).
enum class Value : std::uint8_t {
  kNone,
  kFilename,
  kEditfile,
  kParfile,
  kTxaddr,
  kFullchk,
  kFullchksum
};

struct Line {
  std::string_view text;
  Value first = Value::kNone;
  Value second = Value::kNone;
  bool line_end = true;
};

enum class Prompt : std::uint8_t { kNone, kStartMenu, kEndReturn, kEsc };

struct Entry {
  int code = 0;
  bool colour15 = false;
  std::array<Line, 4> lines{};
  Prompt prompt = Prompt::kNone;
};

constexpr Line kEmpty{""};
constexpr Line kAddress{" --- transfering sector address = %lx H", Value::kTxaddr};
constexpr Line kRewrite{"Rewrite correctly."};

// clang-format off
constexpr Entry kCatalogue[] = {
  {kStartMenuScreen, false, {}, Prompt::kStartMenu},
  {kWritingFlash, true, {{{"Writing to Flash Memory.[%s]", Value::kFilename}, kEmpty}},
   Prompt::kNone},
  {kFlashWritten, false, {{{"Flash Memory was written successfully.[%s]", Value::kFilename}}},
   Prompt::kEsc},
  {kSourceFileNotFound, false, {{{"Source file to transfer not found."}}}, Prompt::kEsc},
  {kMakingWriteDataError, false, {{{"Error occured while making data to write."}}}, Prompt::kEsc},
  {kWriteDataNotFound, false, {{{"Data to be written not found."}, {"Make data to be written."}}},
   Prompt::kEsc},
  {kTransferStartError, false, {{{"Error occured at start of transfer."}}}, Prompt::kEsc},
  {kRomWritingError, false, {{{"Error occured during data transfer (ROM writing)"}, kAddress}},
   Prompt::kEsc},
  {kRomErasingError, false, {{{"Error occured during data transfer (ROM erasing)"}, kAddress}},
   Prompt::kEsc},
  {kProhibitedTerritory, false,
   {{{"Accessed prohibited territory during data transfer."}, kAddress}}, Prompt::kEsc},
  {kChecksumError, false, {{{"Checksum error occured."}, kAddress}}, Prompt::kEsc},
  {kCannotWriteRom, false, {{{"Cannot write data to ROM."}, kAddress}}, Prompt::kEsc},
  {kTransferError, false, {{{"Error occured during data transfer."}}}, Prompt::kEsc},
  {kTransferEndError, false, {{{"Error occured at end of transfer."}}}, Prompt::kEsc},
  {kTuReceiveError, false, {{{"Receive data error occured at T/U side."}, kAddress}}, Prompt::kEsc},
  {kParameterFileNotFound, false, {{{"Parameter file not found."}, {"Make a parameter file."}}},
   Prompt::kNone},
  {kWrongParameterDescription, false,
   {{{"Wrong description with parameter(s) or value range(s)."}, kRewrite}}, Prompt::kNone},
  {kWriteModeAckNotReceived, false, {{{"Cannot receive Write-Mode ACK."}}}, Prompt::kEndReturn},
  {kWriteCompletionNotReceived, false, {{{"Cannot receive Write-Completion."}}}, Prompt::kEsc},
  {kReceiveError, false, {{{"Error occured during data receiving."}}}, Prompt::kEsc},
  {kSendingWriteModeRequest, true,
   {{{"Sending Write-Mode request. Please turn T/U's Power ON."}, kEmpty}}, Prompt::kNone},
  {kVerifyError, false, {{{"Verify error occurred."}, kAddress}}, Prompt::kEsc},
  {kParameterFileDataWrong, false, {{{"Parameter file data is wrong."}, kRewrite}}, Prompt::kNone},
  {kEditingData, true, {{{"Editing data."}, kEmpty}}, Prompt::kNone},
  {kTuSectorError, false, {{{"Sector error occurred at T/U side."}, kAddress}}, Prompt::kEsc},
  {kCalculatingFullCheckSum, true, {{{"Calculating Full Check-Sum."}, kEmpty}}, Prompt::kNone},
  {kFullCheckSumCalculated, false, {{{"Full Check-Sum calculation finished successfuly."},
                                     {"Full Check-Sum = %lx H", Value::kFullchk}}}, Prompt::kEsc},
  {kSectorSizeError, false, {{{"Error occured in sector size."}}}, Prompt::kEsc},
  {kWsmBusy, false, {{{"WSM BUSY occurred."}, kAddress}}, Prompt::kEsc},
  {kVppLow, false, {{{"Vpp Low Detect occurred."}, kAddress}}, Prompt::kEsc},
  {kByteProgramError, false, {{{"Error In Byte Program occurred."}, kAddress}}, Prompt::kEsc},
  {kSectorSizeAckNotReceived, false, {{{"Cannot receive Sector-Size designation ACK."}}},
   Prompt::kEsc},
  {kEraseCompletionNotReceived, false, {{{"Cannot receive Erase-Completion."}}}, Prompt::kEsc},
  {kCheckSumFileNotSaved, false, {{{"Error occurred while saving Check-Sum file."}}}, Prompt::kEsc},
  {kFullCheckSumNotReceived, false, {{{"Cannot receive Full Check-Sum indication."}}},
   Prompt::kEsc},
  {kStartDiscontinued, false, {{{"Transaction discontinued during program start."}, kEmpty}},
   Prompt::kNone},
  {kWriteModeRequestDiscontinued, false,
   {{{"Transaction discontinued during Write-Mode request."}}}, Prompt::kEndReturn},
  {kWritingDiscontinued, false, {{{"Transaction discontinued while writing."}}}, Prompt::kEsc},
  {kCheckSumDiscontinued, false, {{{"Transaction discontinued while calculating Check-Sum."}}},
   Prompt::kEsc},
  {kNoEraseWriteDescription, false,
   {{{"No description of Erase / Write in parameter file."}, kRewrite}}, Prompt::kEsc},
  // The three 0xA5 go out as they are: half-width katakana middle dots in Shift JIS.
  {kStartingProgram, true, {{{"Starting program now \xA5\xA5\xA5"}, kEmpty}}, Prompt::kNone},
  {kWriteDataMade, false, {{{"Making Write-Data finished successfully.[%s]", Value::kFilename}}},
   Prompt::kEsc},
  {kMakingWriteDataDiscontinued, false, {{{"Transaction discontinued while making Write-Data."}}},
   Prompt::kEsc},
  {kBlockErasureError, false, {{{"Error occurred in Block Erasure."}, kAddress}}, Prompt::kEsc},
  {kGangWriting, false, {{{"Gang Writing now ...[%s]", Value::kFilename}}}, Prompt::kNone},
  // Both file-name prompts are 38 characters wide, so the typed name starts in one column;
  // the file-name input follows them on the same line.
  {kMakeWriteDataPrompt, false,
   {{{"Make Write-Data. Input File-name."},
     {"(Return to MENU with ESC key.)"},
     {"File-name described in Parameter-File:[%s]", Value::kEditfile},
     {"New File-name (Drive#,Full-pass)     :", Value::kNone, Value::kNone, false}}},
   Prompt::kNone},
  {kWriteFlashPrompt, false,
   {{{"Write Flash-Memory. Input File name"},
     {"(Return to Menu with ESC key.)"},
     {"File-name described in Parameter-File:[%s]", Value::kEditfile},
     {"Write File-name (Drive#,Full-pass)   :", Value::kNone, Value::kNone, false}}},
   Prompt::kNone},
  {kRequestingFullCheckSumComparison, false, {{{"Requesting Full Check-Sum comparison."}}},
   Prompt::kNone},
  {kFullCheckSumCompared, false, {{{"Full Check-Sum comparison finished."},
                                   {"Full Check-Sum of Parameter-File:%lx H", Value::kFullchksum},
                                   {"Calculated value of T/U         :%lx H", Value::kFullchk}}},
   Prompt::kEsc},
  {kFullCheckSumNotDescribed, false, {{{"Full Check-Sum not described in Parameter-File."}}},
   Prompt::kEsc},
  {kCompareDiscontinued, false, {{{"Transaction discontinued while comparing Full Check-Sum."}}},
   Prompt::kEsc},
  {kFileNameInputDiscontinued, false, {{{"Transaction discontinued while inputting File name."}}},
   Prompt::kEsc},
  {kWriteFileNameInputDiscontinued, false,
   {{{"Flash-Memory writing. Transaction discontinued while inputting File name."}}}, Prompt::kEsc},
};

constexpr Line kStartMenu[] = {
  {"MENU for ATMEL Flash Memory Version 2.0 1999/OCT/9"},
  {"1. Send Mode-request(without ACK check)"},
  {"2. Gang Writer[%s][%s]", Value::kParfile, Value::kEditfile},
  {"----------------------------------------------------------"},
  {"3. Send Mode-request(with ACK check)"},
  {"4. Flash Memory Writer[%s]", Value::kParfile},
  {"5. Make a write-data for 1Mbyte"},
  {"6. Verify Full-check sum modified by K.Z."},
  {"7. Read Full-check sum"},
  {"8. END"},
  {"Select Number"},
};

constexpr Line kEndReturnPrompt[] = {
  {"(Please choose a number)"},
  {"1. END"},
  {"2. Return to Start screen"},
};
// clang-format on

constexpr Line kEscPrompt{"(Return to Menu with ESC key.)"};

const Entry* find_entry(int codeno) {
  for (const Entry& e : kCatalogue) {
    if (e.code == codeno) return &e;
  }
  return nullptr;
}

std::string value_text(const RunState& rs, Value v) {
  switch (v) {
    case Value::kFilename:
      return std::string(field_text(rs.FILENAME));
    case Value::kEditfile:
      return std::string(field_text(rs.EDITFILE));
    case Value::kParfile:
      return std::string(field_text(rs.PARFILE));
    case Value::kTxaddr:
      return hex32(static_cast<std::uint32_t>(rs.txaddr));
    case Value::kFullchk:
      return hex32(static_cast<std::uint32_t>(rs.FULLCHK));
    case Value::kFullchksum:
      return hex32(rs.FULLCHKSUM);
    case Value::kNone:
      break;
  }
  return {};
}

// Set once before any unit runs (the screen's character set), read only afterwards.
bool screen_utf8 = false;

// A catalogue text for the screen: as it is, or its half-width katakana in UTF-8.
void add_catalogue_text(std::string& text, std::string_view catalogue, bool utf8) {
  if (!utf8) {
    text += catalogue;
    return;
  }
  for (const char ch : catalogue) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0xA1 || b > 0xDF) {
      text += ch;
      continue;
    }
    const unsigned code = 0xFF61 + (b - 0xA1);  // three bytes of UTF-8
    text += static_cast<char>(0xE0 | (code >> 12));
    text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// One line as shown, its values put in place of its "%s" / "%lx" conversions; `utf8`: the
// half-width katakana in UTF-8.
std::string line_text(const RunState& rs, const Line& line, bool utf8) {
  std::string text;
  const Value values[] = {line.first, line.second};
  std::size_t next_value = 0;
  std::string_view rest = line.text;
  while (!rest.empty()) {
    const std::size_t pct = rest.find('%');
    if (pct == std::string_view::npos || next_value == 2) {
      add_catalogue_text(text, rest, utf8);
      break;
    }
    add_catalogue_text(text, rest.substr(0, pct), utf8);
    rest.remove_prefix(pct);
    const std::size_t width = rest.starts_with("%lx") ? 3 : rest.starts_with("%s") ? 2 : 1;
    if (width == 1) {
      text += '%';
    } else {
      text += value_text(rs, values[next_value++]);
    }
    rest.remove_prefix(width);
  }
  if (line.line_end) text += '\n';
  return text;
}

void print_line(Unit& u, const Line& line) { screen(u).out(line_text(u.rs, line, screen_utf8)); }

// A numbered choice: prints `lines`, then reads the line input until a digit from `lowest`
// to `highest` comes and stores its number in FILEREAD. Other characters are dropped.
// No operator: every prompt is left at once (see set_prompts_answered). Set for the
// process as its run starts.
bool prompts_answered = false;

void choose_number(Unit& u, std::span<const Line> lines, char lowest, char highest) {
  if (prompts_answered) {
    u.rs.FILEREAD = static_cast<std::int16_t>(highest - '0');  // 2: back to the start screen
    return;
  }
  for (const Line& line : lines) print_line(u, line);
  for (;;) {
    const int c = screen(u).line_getc();
    if (c >= lowest && c <= highest) {
      u.rs.FILEREAD = static_cast<std::int16_t>(c - '0');
      return;
    }
  }
}

}  // namespace

void set_screen_utf8(bool utf8) { screen_utf8 = utf8; }

void set_prompts_answered(bool answered) { prompts_answered = answered; }

std::string message_text(const RunState& rs, int codeno) {
  const Entry* entry = find_entry(codeno);
  if (entry == nullptr) return "";
  std::string text;
  for (const Line& line : entry->lines) {
    if (line.text.data() == nullptr) break;
    text += line_text(rs, line, /*utf8=*/false);
  }
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::string hex32(std::uint32_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  char buf[8];
  int n = 0;
  do {
    buf[n++] = kDigits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  std::string text;
  while (n > 0) text += buf[--n];
  return text;
}

void crt(Unit& u, int codeno) {
  watch::message(u, codeno);
  screen(u).hide_cursor();
  if (u.rs.creaf == 1) screen(u).clear_screen();
  u.rs.creaf = 1;
  const Entry* entry = find_entry(codeno);
  if (entry == nullptr) return;
  // The host's own line (a serial device that went away), and the exchanges' (a frame cut
  // short), stand above the next message that waits for the operator.
  if (entry->prompt != Prompt::kNone) {
    for (const std::string& notice : {screen(u).take_notice(), take_exchange_notice(u)}) {
      if (!notice.empty()) screen(u).out(notice + "\n");
    }
  }
  if (entry->colour15) screen(u).colour15();
  for (const Line& line : entry->lines) {
    if (line.text.data() == nullptr) break;
    print_line(u, line);
  }
  switch (entry->prompt) {
    case Prompt::kStartMenu:
      contin3(u);
      break;
    case Prompt::kEndReturn:
      contin2(u);
      break;
    case Prompt::kEsc:
      contin4(u);
      break;
    case Prompt::kNone:
      break;
  }
}

void contin3(Unit& u) { choose_number(u, kStartMenu, '1', '9'); }

void contin2(Unit& u) { choose_number(u, kEndReturnPrompt, '1', '2'); }

void contin4(Unit& u) {
  if (!prompts_answered) {
    print_line(u, kEscPrompt);
    while (wait_key(screen(u)) != kEscKey) {
    }
  }
  u.rs.FILEREAD = 0;
}

int fnamein(Unit& u, DosPath& f) {
  // At most 65 characters are kept; the last byte is for the terminator.
  constexpr std::size_t kMaxChars = std::tuple_size_v<DosPath> - 1;
  std::size_t stored = 0;
  for (;;) {
    const int key = prompts_answered ? kEnter : wait_key(screen(u));
    if (key == kEscKey) return -1;
    if (key == kBackspace || key == kDelete) {
      if (stored > 0) {
        --stored;
        screen(u).out("\b \b");
      }
      continue;
    }
    if (key == kEnter) {
      // Enter is echoed as a bare carriage return; its place becomes the terminator.
      f[stored] = '\0';
      screen(u).out("\r");
      return 0;
    }
    // Full: further keys are dropped unechoed; Enter and Backspace still work.
    if (stored == kMaxChars) continue;
    const char c = static_cast<char>(key);
    f[stored++] = c;
    screen(u).out(std::string_view(&c, 1));
  }
}

}  // namespace tuflash
