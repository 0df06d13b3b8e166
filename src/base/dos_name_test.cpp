// DOS names on this host: how a name maps to a path, and that a name differing only in
// case finds, and when creating replaces, the file that is there.
#include "base/dos_name.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "testing/scratch_dir.h"

namespace tuflash {
namespace {

int entries(const std::filesystem::path& dir) {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

TEST(DosName, MapsDrivesAndBackslashes) {
  ScratchDir dir;  // empty: nothing to match
  const struct {
    const char* dos;
    const char* host;
  } cases[] = {
      {"a:\\CHAR", "CHAR"},
      {"A:X.DAT", "X.DAT"},
      {"c:\\data\\IMAGE.BIN", "data/IMAGE.BIN"},
      {"a:\\", "."},
      {"a:", "."},
      {"a:\\\\PROG.HEX", "PROG.HEX"},  // HEXDRV "a:\" joined with a backslash and a name
      {"HEX\\SUB\\P.HEX", "HEX/SUB/P.HEX"},
      {"\\no-such-dir-here\\X", "/no-such-dir-here/X"},
      {"TEST.DAT", "TEST.DAT"},
      {"1:X", "1:X"},  // not a drive letter
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dos);
    EXPECT_EQ(dos_host_path(c.dos), c.host);
  }
}

TEST(DosName, JoinsADirectoryAndANameWithOneBackslash) {
  const struct {
    const char* dir;
    const char* joined;
  } cases[] = {{"a:\\", "a:\\X.HEX"},
               {"a:", "a:\\X.HEX"},
               {"a:\\HEX", "a:\\HEX\\X.HEX"},
               {"HEX/", "HEX/X.HEX"},
               {"", "\\X.HEX"}};
  for (const auto& c : cases) EXPECT_EQ(dos_join(c.dir, "X.HEX"), c.joined) << c.dir;
}

TEST(DosName, FindsNamesThatDifferInCase) {
  ScratchDir dir;
  std::filesystem::create_directories("Hex/Sub");
  ScratchDir::write("test.dat", "lower");
  ScratchDir::write("Hex/Sub/prog.hex", "hex");
  for (const char* name : {"test.dat", "TEST.DAT", "Test.Dat", "a:\\TEST.dat"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(dos_host_path(name), "test.dat");
    std::FILE* f = dos_fopen(name, "rb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  EXPECT_EQ(dos_host_path("a:\\HEX\\SUB\\PROG.HEX"), "Hex/Sub/prog.hex");
  EXPECT_EQ(dos_host_path("hex\\sub\\NEW.HEX"), "Hex/Sub/NEW.HEX");
  EXPECT_EQ(dos_host_path("NODIR\\test.dat"), "NODIR/test.dat");
  const std::string absolute = (dir.path() / "TEST.DAT").string();
  EXPECT_EQ(dos_host_path(absolute), (dir.path() / "test.dat").string());
}

TEST(DosName, ExactNameWinsAndSeveralMatchesChooseTheSameOne) {
  ScratchDir dir;
  ScratchDir::write("a.txt", "lower");
  ScratchDir::write("A.TXT", "upper");
  EXPECT_EQ(dos_host_path("a.txt"), "a.txt");
  EXPECT_EQ(dos_host_path("A.TXT"), "A.TXT");
  EXPECT_EQ(dos_host_path("A.txt"), "A.TXT");  // the smallest in byte order
}

TEST(DosName, CreatingReplacesTheFileThatDiffersInCase) {
  ScratchDir dir;
  ScratchDir::write("test.sum", "old contents");

  std::FILE* f = dos_fopen("TEST.SUM", "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("new", f);
  std::fclose(f);
  EXPECT_EQ(ScratchDir::read("test.sum"), "new");

  const int fd = dos_open("a:\\Test.Sum", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "fd", 2), 2);
  ::close(fd);
  EXPECT_EQ(ScratchDir::read("test.sum"), "fd");
  EXPECT_EQ(entries(dir.path()), 1);

  // With nothing to match, the name is created as given.
  f = dos_fopen("a:\\CHAR", "wb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "CHAR"));
}

// A file without write permission is read-only for every user, root included: opening it
// for writing fails and leaves it as it was; reading it still works.
TEST(DosName, ReadOnlyFileCannotBeOpenedForWriting) {
  ScratchDir dir;
  ScratchDir::write("RO.SUM", "old");
  std::filesystem::permissions(
      "RO.SUM", std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  for (const int flags : {O_WRONLY | O_CREAT | O_TRUNC, O_WRONLY | O_CREAT, O_RDWR}) {
    errno = 0;
    EXPECT_EQ(dos_open("a:\\ro.sum", flags, 0666), -1) << flags;
    EXPECT_EQ(errno, EACCES);
  }
  EXPECT_EQ(ScratchDir::read("RO.SUM"), "old");
  const int fd = dos_open("RO.SUM", O_RDONLY);
  EXPECT_GE(fd, 0);
  if (fd >= 0) ::close(fd);

  // Writable files are still truncated when asked.
  ScratchDir::write("RW.SUM", "longer");
  const int rw = dos_open("RW.SUM", O_WRONLY | O_TRUNC);
  ASSERT_GE(rw, 0);
  ::close(rw);
  EXPECT_EQ(ScratchDir::read("RW.SUM"), "");
}

// Only regular files open, and nothing blocks on the way: a FIFO without a writer (or
// reader), a directory, a device and a socket are missing when read and cannot be created
// when written; no write reaches them and nothing is truncated.
TEST(DosName, WhatIsNotARegularFileIsRefusedAtOnce) {
  ScratchDir dir;
  ASSERT_EQ(::mkfifo("PIPE", 0666), 0);
  std::filesystem::create_directory("ADIR");
  const struct {
    const char* name;
    int error;
  } cases[] = {{"PIPE", ENXIO},
               {"ADIR", EISDIR},
               {"/dev/zero", ENXIO},
               {"/dev/null", ENXIO},
               {"a:\\pipe", ENXIO}};
  for (const auto& [name, error] : cases) {
    errno = 0;
    EXPECT_EQ(dos_open(name, O_RDONLY | O_CLOEXEC), -1) << name;
    EXPECT_EQ(errno, error) << name;
    EXPECT_EQ(dos_fopen(name, "rb"), nullptr) << name;
    EXPECT_EQ(dos_open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666), -1) << name;
    EXPECT_EQ(dos_open(name, O_RDWR | O_CLOEXEC), -1) << name;
  }
  // A regular file behind a symbolic link is a regular file, and reads block as usual.
  ScratchDir::write("DATA", "abc");
  std::filesystem::create_symlink("DATA", "LINK");
  std::FILE* f = dos_fopen("LINK", "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(::fcntl(::fileno(f), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(std::fgetc(f), 'a');
  std::fclose(f);
}

}  // namespace
}  // namespace tuflash
