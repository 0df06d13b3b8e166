// The start menu loop on the virtual host: where each selection continues, and line input
// that stays pending from one selection to the next.
#include "screens/menu.h"

#include <gtest/gtest.h>

#include <string>

#include "protocol/unit.h"
#include "settings/run_state.h"
#include "testing/sim_peer.h"
#include "testing/test_util.h"
#include "testing/virtual_host.h"

namespace tuflash {
namespace {

constexpr int kEsc = 27;
constexpr const char* kWriteModeMessage = "Sending Write-Mode request. Please turn T/U's Power ON.";
constexpr const char* kMenuTitle = "MENU for ATMEL Flash Memory Version 2.0 1999/OCT/9";

// Runs the loop until the scripted line input runs out.
void run_until_input_ends(Unit& unit) { EXPECT_THROW(menu_loop(unit), InputEnded); }

class MenuLoop : public ::testing::Test {
 protected:
  void SetUp() override { set_defaults(vh.unit().rs); }
  VirtualHostScope vh;
};

TEST_F(MenuLoop, EndReturnsAndNineShowsTheMenuAgain) {
  vh->type_line("x09\n8\n");
  menu_loop(vh.unit());
  EXPECT_EQ(count_of(vh->text(), kMenuTitle), 2u);
  EXPECT_EQ(count_of(vh->text(), kWriteModeMessage), 1u);
}

TEST_F(MenuLoop, PendingSelectionIsTakenByTheReturningMenu) {
  // "45": item 4 is left with ESC at its file-name input (message 56, ESC), message 21 and
  // the menu come back and take the pending 5 at once: item 5 without a HEX file line.
  vh->type_line("45\n");
  vh->press(kEsc);
  vh->press(kEsc);
  vh->press(kEsc);
  run_until_input_ends(vh.unit());
  const std::string text = vh->text();
  const auto prompt = text.find("Write Flash-Memory. Input File name");
  const auto left = text.find("Flash-Memory writing. Transaction discontinued while inputting");
  const auto again = text.find(kWriteModeMessage, left);
  const auto no_source = text.find("Source file to transfer not found.");
  ASSERT_NE(prompt, std::string::npos);
  ASSERT_NE(left, std::string::npos);
  ASSERT_NE(again, std::string::npos);
  ASSERT_NE(no_source, std::string::npos);
  EXPECT_LT(prompt, left);
  EXPECT_LT(left, again);
  EXPECT_LT(again, no_source);
}

struct ModeRequestChoice {
  const char* input;
  std::size_t write_mode_messages;
};

void PrintTo(const ModeRequestChoice& c, std::ostream* os) {
  *os << c.write_mode_messages << " write-mode messages";
}

class FailedModeRequest : public MenuLoop,
                          public ::testing::WithParamInterface<ModeRequestChoice> {};

TEST_P(FailedModeRequest, ContinuesWhereTheEndReturnPromptSays) {
  vh.unit().rs.ACKTIME = 5;  // nobody answers on the virtual line
  vh->type_line(GetParam().input);
  run_until_input_ends(vh.unit());
  EXPECT_NE(vh->text().find("Cannot receive Write-Mode ACK."), std::string::npos);
  EXPECT_EQ(count_of(vh->text(), kWriteModeMessage), GetParam().write_mode_messages);
}

// Choice 1 shows message 21 before the menu; choice 2 goes straight back to the menu.
INSTANTIATE_TEST_SUITE_P(Choices, FailedModeRequest,
                         ::testing::Values(ModeRequestChoice{"3\n1\n", 3},
                                           ModeRequestChoice{"3\n2\n", 2}),
                         [](const auto& info) {
                           return info.param.write_mode_messages == 3 ? "MessageThenMenu"
                                                                      : "StraightToMenu";
                         });

// What each selection shows, in full, against a healthy simulated T/U. The line input ends
// every script with 8 (END); the keys answer the ESC prompts and the file-name input.
constexpr const char* kMessage21 = "Sending Write-Mode request. Please turn T/U's Power ON.\n\n";
constexpr const char* kMenu =
    "MENU for ATMEL Flash Memory Version 2.0 1999/OCT/9\n"
    "1. Send Mode-request(without ACK check)\n"
    "2. Gang Writer[][a:\\CHAR]\n"
    "----------------------------------------------------------\n"
    "3. Send Mode-request(with ACK check)\n"
    "4. Flash Memory Writer[]\n"
    "5. Make a write-data for 1Mbyte\n"
    "6. Verify Full-check sum modified by K.Z.\n"
    "7. Read Full-check sum\n"
    "8. END\n"
    "Select Number\n";
constexpr const char* kEscPrompt = "(Return to Menu with ESC key.)\n";

struct SelectionCase {
  const char* name;
  const char* line_input;
  int esc_keys;         // pressed after the exchange, which would take an earlier ESC as a cancel
  std::string between;  // everything shown between the first and the last start menu
};

class Selection : public MenuLoop, public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(Selection, ShowsExactlyItsMessagesAndReturnsToTheMenu) {
  sim::SimPeer tu(*vh);
  vh.unit().rs.FULLCHKSUM = 0x1FE00000;  // what an erased simulated T/U sums to
  code_count(vh.unit().rs, 72) = 1;
  code_count(vh.unit().rs, 60) = 1;  // a HEX file is named
  vh.unit().rs.FULLCHK = 0x1234;     // cleared before each Full Check-Sum exchange
  vh->type_line(GetParam().line_input);
  for (int i = 0; i < GetParam().esc_keys; ++i) vh->press(kEsc, 1000);
  menu_loop(vh.unit());
  EXPECT_EQ(vh->text(), kMessage21 + std::string(kMenu) + GetParam().between + kMenu);
  EXPECT_FALSE(vh->kbhit());
}

INSTANTIATE_TEST_SUITE_P(Items, Selection,
                         ::testing::Values(
                             // The bell is the mode request's; on success nothing more is shown.
                             SelectionCase{"ModeRequestAnswered", "3\n8\n", 0,
                                           kMessage21 + std::string("\a")},
                             SelectionCase{"WriteDataLeftWithEsc", "5\n8\n", 2,
                                           "Make Write-Data. Input File-name.\n"
                                           "(Return to MENU with ESC key.)\n"
                                           "File-name described in Parameter-File:[a:\\CHAR]\n"
                                           "New File-name (Drive#,Full-pass)     :"
                                           "Transaction discontinued while inputting File name.\n" +
                                               std::string(kEscPrompt)},
                             SelectionCase{"FullCheckSumRead", "7\n8\n", 1,
                                           "Calculating Full Check-Sum.\n\n"
                                           "Full Check-Sum calculation finished successfuly.\n"
                                           "Full Check-Sum = 1fe00000 H\n" +
                                               std::string(kEscPrompt)},
                             SelectionCase{"FullCheckSumCompared", "6\n8\n", 1,
                                           "Requesting Full Check-Sum comparison.\n"
                                           "Full Check-Sum comparison finished.\n"
                                           "Full Check-Sum of Parameter-File:1fe00000 H\n"
                                           "Calculated value of T/U         :1fe00000 H\n" +
                                               std::string(kEscPrompt)},
                             SelectionCase{"NineOnlyRedraws", "9\n8\n", 0, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MenuLoop, ChoiceOneAfterAFailedModeRequestShowsMessage21ThenTheMenu) {
  vh.unit().rs.ACKTIME = 5;  // nobody answers on the virtual line
  vh->type_line("31\n8\n");  // the pending 1 answers the END/Return prompt at once
  menu_loop(vh.unit());
  EXPECT_EQ(vh->text(), kMessage21 + std::string(kMenu) + kMessage21 + "\a" +
                            "Cannot receive Write-Mode ACK.\n"
                            "(Please choose a number)\n1. END\n2. Return to Start screen\n" +
                            kMessage21 + kMenu);
}

}  // namespace
}  // namespace tuflash
