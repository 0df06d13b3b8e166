// The screen and keyboard vocabulary: every catalogue entry byte for byte, the screen-clear,
// colour and cursor rules of `crt`, the prompts and the file-name input, on the virtual host.
#include "say/messages.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/unit.h"
#include "testing/virtual_host.h"

namespace tuflash {
namespace {

// These are terminal control sequences: this one hides the cursor, `kClear` homes it and erases
// the screen, `kColour` selects bright white text. Tests compare them as part of the raw screen
// bytes.
constexpr char kHide[] = "\x1b[?25l";
constexpr char kClear[] = "\x1b[H\x1b[2J";
constexpr char kColour[] = "\x1b[97m";
constexpr char kEscPrompt[] = "(Return to Menu with ESC key.)\n";
constexpr char kEndReturn[] = "(Please choose a number)\n1. END\n2. Return to Start screen\n";
// The two bracketed names come from PARFILE and EDITFILE, so a test that expects this text must
// first set them to TEST.DAT and a:\CHAR, as `fill_values` does.
constexpr char kMenu[] =
    "MENU for ATMEL Flash Memory Version 2.0 1999/OCT/9\n"
    "1. Send Mode-request(without ACK check)\n"
    "2. Gang Writer[TEST.DAT][a:\\CHAR]\n"
    "----------------------------------------------------------\n"
    "3. Send Mode-request(with ACK check)\n"
    "4. Flash Memory Writer[TEST.DAT]\n"
    "5. Make a write-data for 1Mbyte\n"
    "6. Verify Full-check sum modified by K.Z.\n"
    "7. Read Full-check sum\n"
    "8. END\n"
    "Select Number\n";

// Zeroing the field first and copying at most N - 1 characters keeps the last byte zero, so a
// longer text is cut and still terminated.
template <std::size_t N>
void set_text(std::array<char, N>& field, const char* text) {
  field.fill(0);
  std::strncpy(field.data(), text, N - 1);
}

// The run state every catalogue row is printed with.
void fill_values(RunState& rs) {
  set_text(rs.PARFILE, "TEST.DAT");
  set_text(rs.EDITFILE, "a:\\CHAR");
  set_text(rs.FILENAME, "a:\\WRITE.BIN");
  // Appears as "1f200 H" in the rows that name a sector address: lower case and without leading
  // zeros.
  rs.txaddr = 0x1F200;
  rs.FULLCHK = INT32_MIN;  // 0x80000000: printed as 32 bits, never sign-extended
  // Differs from FULLCHK on purpose of the check in row 52, which prints both: "abcdef H" must
  // stand on the Parameter-File line and "80000000 H" on the T/U line, so swapped values would
  // fail.
  rs.FULLCHKSUM = 0xABCDEF;
}

// Names the prompt that ends an entry. It decides three things in the catalogue test: the input
// queued beforehand, the prompt text expected after the message, and the value FILEREAD must hold
// afterwards.
enum class Wait { kNone, kEsc, kEndReturn, kMenu };

// One expected entry. `text` holds the message alone; the test puts the cursor, clear and colour
// sequences before it and the prompt text after it.
struct CatalogueRow {
  int code;
  bool colour;
  const char* text;
  Wait wait;
};

// Rows are printed with the values of `fill_values`. Code 1 has an empty text because its whole
// screen is the menu prompt. Codes 40, 41 and 43 are left out here because they have no entry; the
// test for codes without entry covers them. Rows 49 and 50 end without a line end, so what is
// typed next stands right behind the colon.
const CatalogueRow kRows[] = {
    {1, false, "", Wait::kMenu},
    {2, true, "Writing to Flash Memory.[a:\\WRITE.BIN]\n\n", Wait::kNone},
    {3, false, "Flash Memory was written successfully.[a:\\WRITE.BIN]\n", Wait::kEsc},
    {4, false, "Source file to transfer not found.\n", Wait::kEsc},
    {5, false, "Error occured while making data to write.\n", Wait::kEsc},
    {6, false, "Data to be written not found.\nMake data to be written.\n", Wait::kEsc},
    {7, false, "Error occured at start of transfer.\n", Wait::kEsc},
    {8, false,
     "Error occured during data transfer (ROM writing)\n"
     " --- transfering sector address = 1f200 H\n",
     Wait::kEsc},
    {9, false,
     "Error occured during data transfer (ROM erasing)\n"
     " --- transfering sector address = 1f200 H\n",
     Wait::kEsc},
    {10, false,
     "Accessed prohibited territory during data transfer.\n"
     " --- transfering sector address = 1f200 H\n",
     Wait::kEsc},
    {11, false, "Checksum error occured.\n --- transfering sector address = 1f200 H\n", Wait::kEsc},
    {12, false, "Cannot write data to ROM.\n --- transfering sector address = 1f200 H\n",
     Wait::kEsc},
    {13, false, "Error occured during data transfer.\n", Wait::kEsc},
    {14, false, "Error occured at end of transfer.\n", Wait::kEsc},
    {15, false,
     "Receive data error occured at T/U side.\n --- transfering sector address = 1f200 H\n",
     Wait::kEsc},
    {16, false, "Parameter file not found.\nMake a parameter file.\n", Wait::kNone},
    {17, false, "Wrong description with parameter(s) or value range(s).\nRewrite correctly.\n",
     Wait::kNone},
    {18, false, "Cannot receive Write-Mode ACK.\n", Wait::kEndReturn},
    {19, false, "Cannot receive Write-Completion.\n", Wait::kEsc},
    {20, false, "Error occured during data receiving.\n", Wait::kEsc},
    {21, true, "Sending Write-Mode request. Please turn T/U's Power ON.\n\n", Wait::kNone},
    {22, false, "Verify error occurred.\n --- transfering sector address = 1f200 H\n", Wait::kEsc},
    {23, false, "Parameter file data is wrong.\nRewrite correctly.\n", Wait::kNone},
    {24, true, "Editing data.\n\n", Wait::kNone},
    {25, false, "Sector error occurred at T/U side.\n --- transfering sector address = 1f200 H\n",
     Wait::kEsc},
    {26, true, "Calculating Full Check-Sum.\n\n", Wait::kNone},
    {27, false, "Full Check-Sum calculation finished successfuly.\nFull Check-Sum = 80000000 H\n",
     Wait::kEsc},
    {28, false, "Error occured in sector size.\n", Wait::kEsc},
    {29, false, "WSM BUSY occurred.\n --- transfering sector address = 1f200 H\n", Wait::kEsc},
    {30, false, "Vpp Low Detect occurred.\n --- transfering sector address = 1f200 H\n",
     Wait::kEsc},
    {31, false, "Error In Byte Program occurred.\n --- transfering sector address = 1f200 H\n",
     Wait::kEsc},
    {32, false, "Cannot receive Sector-Size designation ACK.\n", Wait::kEsc},
    {33, false, "Cannot receive Erase-Completion.\n", Wait::kEsc},
    {34, false, "Error occurred while saving Check-Sum file.\n", Wait::kEsc},
    {35, false, "Cannot receive Full Check-Sum indication.\n", Wait::kEsc},
    {36, false, "Transaction discontinued during program start.\n\n", Wait::kNone},
    {37, false, "Transaction discontinued during Write-Mode request.\n", Wait::kEndReturn},
    {38, false, "Transaction discontinued while writing.\n", Wait::kEsc},
    {39, false, "Transaction discontinued while calculating Check-Sum.\n", Wait::kEsc},
    {42, false, "No description of Erase / Write in parameter file.\nRewrite correctly.\n",
     Wait::kEsc},
    {44, true, "Starting program now \xA5\xA5\xA5\n\n", Wait::kNone},
    {45, false, "Making Write-Data finished successfully.[a:\\WRITE.BIN]\n", Wait::kEsc},
    {46, false, "Transaction discontinued while making Write-Data.\n", Wait::kEsc},
    {47, false, "Error occurred in Block Erasure.\n --- transfering sector address = 1f200 H\n",
     Wait::kEsc},
    {48, false, "Gang Writing now ...[a:\\WRITE.BIN]\n", Wait::kNone},
    {49, false,
     "Make Write-Data. Input File-name.\n"
     "(Return to MENU with ESC key.)\n"
     "File-name described in Parameter-File:[a:\\CHAR]\n"
     "New File-name (Drive#,Full-pass)     :",
     Wait::kNone},
    {50, false,
     "Write Flash-Memory. Input File name\n"
     "(Return to Menu with ESC key.)\n"
     "File-name described in Parameter-File:[a:\\CHAR]\n"
     "Write File-name (Drive#,Full-pass)   :",
     Wait::kNone},
    {51, false, "Requesting Full Check-Sum comparison.\n", Wait::kNone},
    {52, false,
     "Full Check-Sum comparison finished.\n"
     "Full Check-Sum of Parameter-File:abcdef H\n"
     "Calculated value of T/U         :80000000 H\n",
     Wait::kEsc},
    {53, false, "Full Check-Sum not described in Parameter-File.\n", Wait::kEsc},
    {54, false, "Transaction discontinued while comparing Full Check-Sum.\n", Wait::kEsc},
    {55, false, "Transaction discontinued while inputting File name.\n", Wait::kEsc},
    {56, false, "Flash-Memory writing. Transaction discontinued while inputting File name.\n",
     Wait::kEsc},
};

TEST(Catalogue, EveryEntryPrintsItsExactBytesAndRunsItsPrompt) {
  for (const CatalogueRow& row : kRows) {
    SCOPED_TRACE(row.code);
    // A new host for each row keeps screen output and unread input, such as the line end left
    // after the "2", from reaching the next row.
    VirtualHostScope vh;
    fill_values(vh.unit().rs);
    vh.unit().rs.creaf = 1;
    // The order is part of the check: cursor off, clear, colour if the row has it, then the text.
    // The clear is expected in each row because `creaf` was set to 1 just above.
    std::string expected = std::string(kHide) + kClear + (row.colour ? kColour : "") + row.text;
    switch (row.wait) {
      case Wait::kEsc:
        // The 'x' must be dropped by the prompt and the ESC must end it. The later `kbhit` check
        // shows that both keys were taken.
        vh->press('x');
        vh->press(27);
        expected += kEscPrompt;
        break;
      case Wait::kEndReturn:
        vh->type_line("2\n");
        expected += kEndReturn;
        break;
      case Wait::kMenu:
        vh->type_line("7\n");
        expected += kMenu;
        break;
      case Wait::kNone:
        break;
    }
    // No prompt stores -1, so a row without a prompt can be told from one that stored an answer,
    // including the 0 of the ESC prompt.
    vh.unit().rs.FILEREAD = -1;
    crt(vh.unit(), row.code);
    EXPECT_EQ(vh->screen, expected);
    EXPECT_EQ(vh.unit().rs.creaf, 1);
    switch (row.wait) {
      case Wait::kEsc:
        EXPECT_EQ(vh.unit().rs.FILEREAD, 0);
        EXPECT_FALSE(vh->kbhit());
        break;
      case Wait::kEndReturn:
        EXPECT_EQ(vh.unit().rs.FILEREAD, 2);
        break;
      case Wait::kMenu:
        EXPECT_EQ(vh.unit().rs.FILEREAD, 7);
        break;
      case Wait::kNone:
        EXPECT_EQ(vh.unit().rs.FILEREAD, -1);  // returned at once, nothing read
        break;
    }
  }
}

TEST(Catalogue, CodesWithoutEntryOnlyHideTheCursorAndClear) {
  // Covers the gaps inside the catalogue (40, 41, 43), the codes next to its two ends (0 and 57),
  // and values far outside or negative, which must not reach an entry either.
  for (int code : {0, 40, 41, 43, 57, -1, 1000}) {
    SCOPED_TRACE(code);
    VirtualHostScope vh;
    vh.unit().rs.creaf = 1;
    crt(vh.unit(), code);
    EXPECT_EQ(vh->screen, std::string(kHide) + kClear);
    EXPECT_EQ(vh.unit().rs.creaf, 1);
  }
}

TEST(Catalogue, FirstMessageOfTheRunIsPrintedWithoutClear) {
  VirtualHostScope vh;
  crt(vh.unit(), 44);  // creaf is 0 at start
  // The first call left `creaf` at 1, so this one clears the screen although the test never set
  // the field.
  crt(vh.unit(), 21);
  EXPECT_EQ(vh->screen, std::string(kHide) + kColour + "Starting program now \xA5\xA5\xA5\n\n" +
                            kHide + kClear + kColour +
                            "Sending Write-Mode request. Please turn T/U's Power ON.\n\n");
  EXPECT_EQ(vh.unit().rs.creaf, 1);
}

// On a UTF-8 screen the catalogue's half-width katakana go out in UTF-8; a file name put
// into a message goes out as its bytes.
TEST(Catalogue, KatakanaOfTheCatalogueInUtf8ButNotTheValues) {
  VirtualHostScope vh;
  // The setting takes no unit and so does not go away with the host. It has to be switched back
  // before the test ends, or later tests would see UTF-8 bytes where they expect the catalogue's
  // own.
  set_screen_utf8(true);
  std::snprintf(vh.unit().rs.FILENAME.data(), vh.unit().rs.FILENAME.size(), "\xA5.BIN");
  crt(vh.unit(), 44);
  crt(vh.unit(), 2);
  set_screen_utf8(false);
  // Worked value: 0xA5 lies 4 above 0xA1, so it becomes U+FF61 + 4 = U+FF65, which is EF BD A5 in
  // UTF-8.
  EXPECT_NE(vh->screen.find("Starting program now \xEF\xBD\xA5\xEF\xBD\xA5\xEF\xBD\xA5\n"),
            std::string::npos);
  // The bracket directly before the byte matters: a converted name would have EF BD between them,
  // and the search would fail.
  EXPECT_NE(vh->screen.find("[\xA5.BIN]"), std::string::npos) << vh->screen;
}

// The host's own line (a device that went away) waits for the next message that waits for
// the operator, and stands just above it, once.
TEST(Catalogue, HostNoticeStandsAboveTheNextMessageThatWaits) {
  VirtualHostScope vh;
  vh.unit().rs.creaf = 1;
  const std::string notice = "tuflash: /dev/ttyUSB0: the serial device went away (hang-up)";
  vh->notice = notice;
  // One ESC for each of the two messages 35. With a single key the second prompt would run out of
  // input and throw InputEnded.
  vh->press(kEscKey);
  vh->press(kEscKey);
  // Message 21 has no prompt, so it leaves the notice waiting. The first 35 prints it after its
  // clear, where the clear cannot wipe it, and uses it up; the second 35 shows only its own text.
  crt(vh.unit(), 21);
  crt(vh.unit(), 35);
  crt(vh.unit(), 35);
  const std::string message = "Cannot receive Full Check-Sum indication.\n";
  EXPECT_EQ(vh->screen, std::string(kHide) + kClear + kColour +
                            "Sending Write-Mode request. Please turn T/U's Power ON.\n\n" + kHide +
                            kClear + notice + "\n" + message + kEscPrompt + kHide + kClear +
                            message + kEscPrompt);
}

TEST(Catalogue, UnknownCodeStillSetsCreaf) {
  VirtualHostScope vh;
  crt(vh.unit(), 0);
  // `creaf` starts at 0, so nothing but the cursor sequence goes out. The call still counts as a
  // message: the next one will clear the screen.
  EXPECT_EQ(vh->screen, kHide);
  EXPECT_EQ(vh.unit().rs.creaf, 1);
}

TEST(Catalogue, TextFieldWithoutTerminatorStopsAtItsSize) {
  VirtualHostScope vh;
  // Fills all 66 bytes and leaves no zero byte, so printing has to stop at the size of the field
  // and not at a terminator.
  vh.unit().rs.FILENAME.fill('A');
  crt(vh.unit(), 48);
  EXPECT_EQ(vh->text(), "Gang Writing now ...[" + std::string(66, 'A') + "]\n");
}

TEST(Hex32, LowerCaseWithoutLeadingZeros) {
  EXPECT_EQ(hex32(0), "0");
  EXPECT_EQ(hex32(0xF), "f");
  EXPECT_EQ(hex32(0x10), "10");
  // Only the zeros in front go; the one at the end belongs to the value.
  EXPECT_EQ(hex32(0x000ABC0), "abc0");
  EXPECT_EQ(hex32(0x80000000u), "80000000");
  EXPECT_EQ(hex32(0xFFFFFFFFu), "ffffffff");
}

TEST(Hex32, NegativeRunStateValuesPrintAs32Bits) {
  VirtualHostScope vh;
  // As a signed value -1 could widen to sixteen digits where long has 64 bits. The expected "=
  // ffffffff H" allows exactly eight.
  vh.unit().rs.txaddr = -1;
  vh->press(27);
  crt(vh.unit(), 8);
  EXPECT_NE(vh->text().find(" --- transfering sector address = ffffffff H\n"), std::string::npos);
}

TEST(StartMenu, DropsEverythingButDigitsOneToNineWithoutRedrawing) {
  VirtualHostScope vh;
  set_text(vh.unit().rs.PARFILE, "TEST.DAT");
  set_text(vh.unit().rs.EDITFILE, "a:\\CHAR");
  // The literal is split because a hex escape takes as many hex digits as follow: "\x1b9" in one
  // piece would be a single escape and the digit 9 would be lost.
  vh->type_line(
      "ab0\n \x1b"
      "9x\n");
  contin3(vh.unit());
  EXPECT_EQ(vh.unit().rs.FILEREAD, 9);
  // Seven characters were read (six dropped, then the 9), yet the menu stands on the screen once.
  EXPECT_EQ(vh->screen, kMenu);
  EXPECT_EQ(vh->line_getc(), 'x');  // the rest of the line stays pending
}

TEST(StartMenu, PendingCharactersAreTakenByTheNextPrompt) {
  VirtualHostScope vh;
  // The menu takes the 3 and leaves "1\n" pending. The END/Return prompt of message 18 then reads
  // the 1 as its answer without waiting, and only the line end remains.
  vh->type_line("31\n");
  contin3(vh.unit());
  EXPECT_EQ(vh.unit().rs.FILEREAD, 3);
  crt(vh.unit(), 18);  // a failed mode request
  EXPECT_EQ(vh.unit().rs.FILEREAD, 1);
  EXPECT_EQ(vh->line_getc(), '\n');
}

TEST(StartMenu, EndOfLineInputEndsTheWait) {
  VirtualHostScope vh;
  vh->type_line("abc\n");
  EXPECT_THROW(contin3(vh.unit()), InputEnded);
  // A 3 is valid in the start menu but not at this prompt, so it is dropped like any other
  // character and the input runs out.
  vh->type_line("3\n");
  EXPECT_THROW(contin2(vh.unit()), InputEnded);
}

TEST(EndReturnPrompt, AcceptsOnlyOneOrTwo) {
  VirtualHostScope vh;
  // The digits 3 to 5 must be refused here although the start menu takes them, and reading goes on
  // past the line end to the 1.
  vh->type_line("0345\n1");
  contin2(vh.unit());
  EXPECT_EQ(vh.unit().rs.FILEREAD, 1);
  EXPECT_EQ(vh->screen, kEndReturn);
}

TEST(EscPrompt, DropsOtherKeysUntilEsc) {
  VirtualHostScope vh;
  vh.unit().rs.FILEREAD = 4;
  // `int{'1'}` gives the braced list one element type; a plain char among ints would not compile.
  // Enter, zero, 255 and Backspace have no meaning at this prompt.
  for (int key : {int{'1'}, 13, 0, 255, 8}) vh->press(key);
  // The second argument delays the key in virtual time, so the prompt finds no key for a while and
  // has to wait.
  vh->press(27, 50);
  vh->press('z', 50);
  contin4(vh.unit());
  EXPECT_EQ(vh.unit().rs.FILEREAD, 0);
  EXPECT_EQ(vh->screen, kEscPrompt);
  EXPECT_GE(vh->now, 50u);  // waited through idle(), tick by tick
  // Reading stops at the ESC; a key behind it is left for the next reader.
  EXPECT_EQ(vh->getch(), 'z');
}

// Without an operator the prompts are answered at once and none is shown; the host's own
// line still stands above the message.
TEST(AnsweredPrompts, LeaveAtOnceAndStandNotOnTheScreen) {
  VirtualHostScope vh;
  // No key or line is queued in this test, so a prompt that still read input would throw
  // InputEnded. The setting is not tied to the unit and is reset before the last check, so later
  // tests get real prompts again.
  set_prompts_answered(true);
  // Neither answer is 4, so the 0 and the 2 checked below must have been stored by the prompts.
  vh.unit().rs.FILEREAD = 4;
  vh->notice = "tuflash: /dev/ttyUSB0: the serial device went away (hang-up)";
  crt(vh.unit(), 35);
  EXPECT_EQ(vh.unit().rs.FILEREAD, 0);
  crt(vh.unit(), 18);
  EXPECT_EQ(vh.unit().rs.FILEREAD, 2);  // Return to Start screen
  set_prompts_answered(false);
  EXPECT_EQ(vh->text(),
            "tuflash: /dev/ttyUSB0: the serial device went away (hang-up)\n"
            "Cannot receive Full Check-Sum indication.\n"
            "Cannot receive Write-Mode ACK.\n");
}

TEST(EscPrompt, EndOfKeysEndsTheWait) {
  VirtualHostScope vh;
  vh->press('a');
  // The 'a' is dropped, and with no further key the wait ends by exception, not in an endless
  // loop.
  EXPECT_THROW(contin4(vh.unit()), InputEnded);
}

// Runs fnamein on these keys; the buffer starts filled with '#' so stray writes show.
struct NameInput {
  int result;
  DosPath f;
  std::string screen;
};

NameInput name_input(std::initializer_list<int> keys) {
  VirtualHostScope vh;
  for (int key : keys) vh->press(key);
  NameInput r{};
  r.f.fill('#');
  r.result = fnamein(vh.unit(), r.f);
  r.screen = vh->screen;
  return r;
}

// One scripted input and everything it must leave behind. The length of `stored` sets how many
// buffer bytes are compared, so a '#' at its end checks that writing stopped there.
struct NameCase {
  const char* name;
  std::vector<int> keys;
  int result;
  std::string stored;  // the buffer's first bytes afterwards ('#' where nothing was written)
  std::string screen;
  int next_key;  // the key left for the next reader, -1 for none
};

TEST(FileNameInput, EnterBackspaceAndEsc) {
  // Strings with a zero byte are built with an explicit length, since a plain literal would end at
  // it. Backspace on "abc" echoes "\b \b" (back, blank, back) and leaves "ab"; Enter echoes "\r"
  // and writes the terminator. ESC echoes nothing and writes nothing: after "a:" the third byte is
  // still '#', so the buffer is no valid C string when the result is -1.
  const NameCase cases[] = {
      {"Enter alone gives an empty name", {13}, 0, std::string("\0#", 2), "\r", -1},
      {"Backspace with nothing stored does nothing",
       {8, 127, 'a', 13},
       0,
       std::string("a\0", 2),
       "a\r",
       -1},
      {"Backspace (8) forgets the last character",
       {'a', 'b', 'c', 8, 13},
       0,
       std::string("ab\0", 3),
       "abc\b \b\r",
       -1},
      {"Delete (127) forgets the last character",
       {'a', 'b', 'c', 127, 13},
       0,
       std::string("ab\0", 3),
       "abc\b \b\r",
       -1},
      {"ESC returns at once and leaves no terminator",
       {'a', ':', 27, 'z', 13},
       -1,
       "a:#",
       "a:",
       'z'},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualHostScope vh;
    for (int key : c.keys) vh->press(key);
    DosPath f;
    f.fill('#');
    EXPECT_EQ(fnamein(vh.unit(), f), c.result);
    EXPECT_EQ(std::string(f.data(), c.stored.size()), c.stored);
    EXPECT_EQ(vh->screen, c.screen);
    // -1 means that no key is left, so there is nothing to fetch.
    if (c.next_key >= 0) {
      EXPECT_EQ(vh->getch(), c.next_key);
    }
  }
}

TEST(FileNameInput, AnyByteValueIsStoredAndEchoed) {
  // Apart from Enter, ESC, Backspace and Delete, keys are not filtered: control characters, line
  // feed and even zero become part of the name. Six keys are stored and the terminator makes seven
  // bytes; the screen has the six echoes and the "\r". Read as a C string, such a name ends at its
  // stored zero.
  const NameInput r = name_input({1, 0x7E, 0xA5, 0xFF, 0x00, '\n', 13});
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(std::string(r.f.data(), 7), std::string("\x01\x7E\xA5\xFF\x00\n\x00", 7));
  EXPECT_EQ(r.screen, std::string("\x01\x7E\xA5\xFF\x00\n\r", 7));
}

TEST(FileNameInput, WaitsForKeysThroughIdle) {
  VirtualHostScope vh;
  vh->press('k', 30);
  vh->press(13, 60);
  DosPath f{};
  EXPECT_EQ(fnamein(vh.unit(), f), 0);
  EXPECT_STREQ(f.data(), "k");
  // Enter comes later than the 'k', so the input must have let virtual time pass between keys and
  // not given up while none was there.
  EXPECT_GE(vh->now, 60u);
}

TEST(FileNameInput, EndOfKeysEndsTheWait) {
  VirtualHostScope vh;
  vh->press('a');
  DosPath f{};
  // Without an Enter the name is never completed: running out of keys throws and gives no result,
  // not even the part typed so far.
  EXPECT_THROW(fnamein(vh.unit(), f), InputEnded);
}

TEST(FileNameInput, KeepsAtMost65CharactersAndDropsMoreUnechoed) {
  VirtualHostScope vh;
  // Fills the name to its limit. The last key, i = 64, is '4' because 64 % 10 = 4.
  for (int i = 0; i < 65; ++i) vh->press('0' + i % 10);
  vh->press('X');
  vh->press('Y');
  // X and Y were dropped, so Backspace removes the stored '4' and not one of them. That frees one
  // place: Z takes it, and W finds the name full again.
  vh->press(8);
  vh->press('Z');
  vh->press('W');
  vh->press(13);
  DosPath f;
  f.fill('#');
  EXPECT_EQ(fnamein(vh.unit(), f), 0);
  std::string typed;
  for (int i = 0; i < 64; ++i) typed += static_cast<char>('0' + i % 10);
  // 64 digits and the Z make 65 characters at indexes 0 to 64, which puts the terminator at index
  // 65.
  EXPECT_EQ(std::string(f.data()), typed + "Z");
  EXPECT_EQ(f[65], '\0');
  // The echo shows the same story: the '4' appears, is wiped by "\b \b" and replaced by Z, while
  // X, Y and W leave no trace.
  EXPECT_EQ(vh->screen, typed + "4" + "\b \b" + "Z" + "\r");
}

}  // namespace
}  // namespace tuflash
