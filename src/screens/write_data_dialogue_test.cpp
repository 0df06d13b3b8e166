// Item 5's dialogue around the image builder, on the virtual host, in a fresh directory
// that stands for drive a:.
#include "screens/write_data_dialogue.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "protocol/unit.h"
#include "settings/run_state.h"
#include "testing/scratch_dir.h"
#include "testing/test_util.h"
#include "testing/virtual_host.h"

namespace tuflash {
namespace {

namespace fs = std::filesystem;

constexpr int kEnter = 13;
constexpr int kEsc = 27;

class WriteDataDialogue : public ::testing::Test {
 protected:
  // The defaults put a:\CHAR in EDITFILE, the name the prompt shows, and list no HEX file, so a
  // test that is to get past the first check in edit() must add one itself.
  void SetUp() override { set_defaults(vh.unit().rs); }

  // Declared before vh, so the directory is made first and removed last, after the host is gone.
  ScratchDir dir_;
  VirtualHostScope vh;
};

TEST_F(WriteDataDialogue, ShowsThePromptAndUsesTheTypedName) {
  hex_files(vh.unit().rs, {join({data(0x100, {0x11}), kEnd})});
  // edit() runs to its end on this thread, so all its keys must be queued before the call.
  for (char c : std::string("a:\\IMG.BIN")) vh->press(c);
  vh->press(kEnter);
  EXPECT_EQ(edit(vh.unit()), 0);
  EXPECT_STREQ(vh.unit().rs.FILENAME.data(), "a:\\IMG.BIN");
  // Drive a: stands for the current directory, so a:\IMG.BIN is read back as plain IMG.BIN.
  EXPECT_IMAGE(read_file("IMG.BIN"), image_of({{0, 0x100, {0x11}}}));
  EXPECT_FALSE(fs::exists("CHAR"));
  const std::string text = vh->text();
  EXPECT_NE(text.find("File-name described in Parameter-File:[a:\\CHAR]"), std::string::npos);
  EXPECT_NE(text.find("New File-name (Drive#,Full-pass)     :"), std::string::npos);
  EXPECT_NE(text.find("Editing data."), std::string::npos);
}

// An empty input takes the parameter file's name, not the one the last build used.
TEST_F(WriteDataDialogue, EmptyInputTakesEditfileOverTheLastName) {
  hex_files(vh.unit().rs, {join({data(0x100, {0x11}), kEnd})});
  // The two names differ so that the file created tells which field edit() took.
  std::snprintf(vh.unit().rs.EDITFILE.data(), vh.unit().rs.EDITFILE.size(), "a:\\OTHER.BIN");
  std::snprintf(vh.unit().rs.FILENAME.data(), vh.unit().rs.FILENAME.size(), "a:\\LAST.BIN");
  vh->press(kEnter);
  EXPECT_EQ(edit(vh.unit()), 0);
  EXPECT_STREQ(vh.unit().rs.FILENAME.data(), "a:\\OTHER.BIN");
  EXPECT_IMAGE(read_file("OTHER.BIN"), image_of({{0, 0x100, {0x11}}}));
  EXPECT_FALSE(fs::exists("LAST.BIN"));
  EXPECT_FALSE(fs::exists("CHAR"));
}

TEST_F(WriteDataDialogue, WithoutHexFilesNothingIsShownOrCreated) {
  // With no code 60 entry, edit() returns through outcome() before its first crt() call, hence the
  // empty screen.
  EXPECT_EQ(edit(vh.unit()), -1);
  EXPECT_EQ(vh.unit().rs.ERR, 4);
  EXPECT_EQ(vh->screen, "");
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

TEST_F(WriteDataDialogue, EscAtTheFileNamePromptCreatesNothing) {
  // Without a HEX file edit() would return -1 before it asked for a name.
  hex_files(vh.unit().rs, {join({data(0, {1}), kEnd})});
  // One letter before ESC shows that a partly typed name is not used.
  vh->press('Q');
  vh->press(kEsc);  // leaves the input
  vh->press(kEsc);  // answers the prompt of the message
  EXPECT_EQ(edit(vh.unit()), 1);
  EXPECT_NE(vh->text().find("Transaction discontinued while inputting File name."),
            std::string::npos);
  EXPECT_FALSE(fs::exists("CHAR"));
  EXPECT_FALSE(fs::exists("Q"));
}

}  // namespace
}  // namespace tuflash
