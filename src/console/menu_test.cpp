// The start menu loop on the virtual host: where each selection continues, and line input
// that stays pending from one selection to the next.
#include "console/menu.h"

#include <gtest/gtest.h>

#include <string>

#include "host/virtual_host.h"
#include "settings/run_state.h"

namespace tuflash {
namespace {

constexpr int kEsc = 27;
constexpr const char* kWriteModeMessage = "Sending Write-Mode request. Please turn T/U's Power ON.";
constexpr const char* kMenuTitle = "MENU for ATMEL Flash Memory Version 2.0 1999/OCT/9";

std::size_t occurrences(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Runs the loop until the scripted line input runs out.
void run_until_input_ends() { EXPECT_THROW(menu_loop(), InputEnded); }

class MenuLoop : public ::testing::Test {
 protected:
  void SetUp() override { set_defaults(); }
  VirtualHostScope vh;
};

TEST_F(MenuLoop, EndReturnsAndNineShowsTheMenuAgain) {
  vh->type_line("x09\n8\n");
  menu_loop();
  EXPECT_EQ(occurrences(vh->text(), kMenuTitle), 2u);
  EXPECT_EQ(occurrences(vh->text(), kWriteModeMessage), 1u);
}

TEST_F(MenuLoop, PendingSelectionIsTakenByTheReturningMenu) {
  // "45": item 4 is left with ESC at its file-name input (message 56, ESC), message 21 and
  // the menu come back and take the pending 5 at once: item 5 without a HEX file line.
  vh->type_line("45\n");
  vh->press(kEsc);
  vh->press(kEsc);
  vh->press(kEsc);
  run_until_input_ends();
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

class FailedModeRequest : public MenuLoop,
                          public ::testing::WithParamInterface<ModeRequestChoice> {};

TEST_P(FailedModeRequest, ContinuesWhereTheEndReturnPromptSays) {
  rs.ACKTIME = 5;  // nobody answers on the virtual line
  vh->type_line(GetParam().input);
  run_until_input_ends();
  EXPECT_NE(vh->text().find("Cannot receive Write-Mode ACK."), std::string::npos);
  EXPECT_EQ(occurrences(vh->text(), kWriteModeMessage), GetParam().write_mode_messages);
}

// Choice 1 shows message 21 before the menu; choice 2 goes straight back to the menu.
INSTANTIATE_TEST_SUITE_P(Choices, FailedModeRequest,
                         ::testing::Values(ModeRequestChoice{"3\n1\n", 3},
                                           ModeRequestChoice{"3\n2\n", 2}),
                         [](const auto& info) {
                           return info.param.write_mode_messages == 3 ? "MessageThenMenu"
                                                                      : "StraightToMenu";
                         });

}  // namespace
}  // namespace tuflash
