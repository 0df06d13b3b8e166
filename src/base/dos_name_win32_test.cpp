// DOS names on Windows: used as given but for a drive that does not exist, files opened in
// binary mode, and the read-only attribute honoured.
#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include "base/dos_name.h"
#include "base/file_io.h"
#include "base/unique_fd.h"
#include "testing/scratch_dir.h"

namespace tuflash {
namespace {

// A drive letter with no drive behind it, for the names written for a floppy disk drive.
std::string missing_drive() {
  // Tries the letters in order and gives the first that has no drive, or an empty string when all
  // 26 are taken.
  for (char d = 'A'; d <= 'Z'; ++d) {
    const char root[] = {d, ':', '\\', '\0'};
    if (GetDriveTypeA(root) == DRIVE_NO_ROOT_DIR) return std::string(1, d);
  }
  return "";
}

TEST(DosName, MissingDriveIsTheCurrentDirectoryOthersStayAsGiven) {
  const std::string a = missing_drive();
  // With an empty letter the names would begin with a colon, which is no drive prefix, and
  // dos_host_path would return them unchanged.
  ASSERT_FALSE(a.empty());
  const struct {
    std::string dos;
    std::string host;
  } cases[] = {
      {a + ":\\CHAR", "CHAR"},
      {a + ":X.DAT", "X.DAT"},
      {a + ":\\", "."},
      {a + ":", "."},
      {a + ":\\\\PROG.HEX", "PROG.HEX"},
      {"C:\\data\\IMAGE.BIN", "C:\\data\\IMAGE.BIN"},
      {"HEX\\SUB\\P.HEX", "HEX\\SUB\\P.HEX"},
      {"TEST.DAT", "TEST.DAT"},
      {"1:X", "1:X"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dos);
    EXPECT_EQ(dos_host_path(c.dos), c.host);
  }
}

TEST(DosName, OpensInBinaryAndFindsNamesThatDifferInCase) {
  ScratchDir dir;
  std::filesystem::create_directories("Hex\\Sub");
  {
    // The inner scope closes the descriptor before the file is read back.
    UniqueFd fd(dos_open("Hex\\Sub\\prog.hex", O_WRONLY | O_CREAT | O_TRUNC, 0666));
    ASSERT_TRUE(fd.ok());
    // Five bytes: a, LF, b, 0x1A and c. The literal is split because a c straight after \x1a would
    // be taken as another hex digit.
    ASSERT_EQ(::write(fd.get(),
                      "a\nb\x1a"
                      "c",
                      5),
              5);
  }
  EXPECT_EQ(ScratchDir::read("Hex\\Sub\\prog.hex"),
            "a\nb\x1a"
            "c");
  UniqueFd fd(dos_open(missing_drive() + ":\\HEX\\SUB\\PROG.HEX", O_RDONLY));
  ASSERT_TRUE(fd.ok());
  char buf[8] = {};
  // Text mode would have ended this read at the 0x1A, after three bytes.
  EXPECT_EQ(::read(fd.get(), buf, sizeof buf), 5) << "no text-mode translation";
  // The read above left the position at 5, so these two bytes can only come from offset 3.
  EXPECT_EQ(pread(fd.get(), buf, 2, 3), 2);
  EXPECT_EQ(std::string(buf, 2),
            "\x1a"
            "c");
  std::FILE* f = dos_fopen("HEX\\SUB\\Prog.Hex", "rb");
  EXPECT_NE(f, nullptr);
  if (f != nullptr) std::fclose(f);
}

TEST(DosName, ReadOnlyFileCannotBeOpenedForWriting) {
  ScratchDir dir;
  ScratchDir::write("RO.SUM", "old");
  SetFileAttributesA("RO.SUM", FILE_ATTRIBUTE_READONLY);
  // Cleared so that the EACCES below must come from this call.
  errno = 0;
  EXPECT_EQ(dos_open("RO.SUM", O_WRONLY | O_CREAT | O_TRUNC, 0666), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(ScratchDir::read("RO.SUM"), "old");
  UniqueFd fd(dos_open("RO.SUM", O_RDONLY));
  EXPECT_TRUE(fd.ok()) << "reading it is fine";
  fd.reset();
  // Windows does not delete a read-only file, so the attribute is cleared before the test ends.
  SetFileAttributesA("RO.SUM", FILE_ATTRIBUTE_NORMAL);
}

}  // namespace
}  // namespace tuflash
