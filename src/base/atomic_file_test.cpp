// AtomicFile: the name holds the old file or the new one, never a part, and no temporary
// file stays behind either way.
#include "base/atomic_file.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>

#include "base/dos_name.h"
#include "base/write_all.h"
#include "testing/scratch_dir.h"

namespace tuflash {
namespace {

namespace fs = std::filesystem;

// The names in the current directory.
std::set<std::string> names() {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(".")) out.insert(e.path().filename().string());
  return out;
}

bool put(AtomicFile& file, const std::string& bytes) {
  return write_all(file.fd(), bytes.data(), bytes.size());
}

std::string g_failure;  // what the file failure hook was told last
struct NoteFailure final : FileFailureWatch {
  void file_failed(std::string_view name, const char* what, int error) override {
    g_failure = std::string(name) + " " + what + " " + std::to_string(error);
  }
} note_failure;

class AtomicFileTest : public ::testing::Test {
 protected:
  AtomicFileTest() {
    g_failure.clear();
    set_file_failure_watch(&note_failure);
  }
  ~AtomicFileTest() override { set_file_failure_watch(nullptr); }
  ScratchDir dir;
};

// Without a commit, whatever ends the writer, the name is as it was: absent, or the old
// bytes; with one, the new bytes. No temporary file stays in either case.
TEST_F(AtomicFileTest, NameHoldsTheOldFileUntilTheCommit) {
  for (const bool old : {false, true}) {
    for (const bool commit : {false, true}) {
      SCOPED_TRACE(std::string(old ? "old file, " : "no file, ") + (commit ? "commit" : "none"));
      fs::remove("OUT.BIN");
      if (old) ScratchDir::write("OUT.BIN", "old bytes");
      {
        AtomicFile file;
        ASSERT_TRUE(file.open("a:\\OUT.BIN"));
        ASSERT_TRUE(put(file, "new"));
        EXPECT_EQ(ScratchDir::read("OUT.BIN"), old ? "old bytes" : "");  // not yet
        if (commit) {
          EXPECT_TRUE(file.commit());
        }
      }
      const std::set<std::string> want =
          commit || old ? std::set<std::string>{"OUT.BIN"} : std::set<std::string>{};
      EXPECT_EQ(names(), want);
      if (commit || old) {
        EXPECT_EQ(ScratchDir::read("OUT.BIN"), commit ? "new" : "old bytes");
      }
    }
  }
  EXPECT_EQ(g_failure, "");
}

// The name that dos_open would find: a file whose name differs only in case is replaced,
// and no second one appears beside it.
TEST_F(AtomicFileTest, ReplacesTheFileThatMatchesButForCase) {
  ScratchDir::write("demo.sum", "old");
  AtomicFile file;
  ASSERT_TRUE(file.open("DEMO.SUM"));
  ASSERT_TRUE(put(file, "new"));
  ASSERT_TRUE(file.commit());
  EXPECT_EQ(names(), std::set<std::string>{"demo.sum"});
  EXPECT_EQ(ScratchDir::read("demo.sum"), "new");
}

// A file that may not be written, or a name that is no file's, is refused before any
// temporary file is made, with the reason told.
TEST_F(AtomicFileTest, RefusesWhatDosOpenWouldNotWrite) {
  ScratchDir::write("RO.BIN", "kept");
  fs::permissions("RO.BIN", fs::perms::owner_read);
  fs::create_directory("DIR");
  const struct {
    const char* name;
    int error;
  } cases[] = {{"RO.BIN", EACCES}, {"DIR", EISDIR}, {"NOWHERE\\X.BIN", ENOENT}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AtomicFile file;
    EXPECT_FALSE(file.open(c.name));
#ifndef _WIN32  // Windows gives a directory opened for writing its own errno
    EXPECT_EQ(errno, c.error);
    EXPECT_EQ(g_failure, std::string(c.name) + " writing " + std::to_string(c.error));
#endif
    EXPECT_EQ(names(), (std::set<std::string>{"DIR", "RO.BIN"}));
  }
  EXPECT_EQ(ScratchDir::read("RO.BIN"), "kept");
  EXPECT_TRUE(fs::is_empty("DIR"));
}

// Overwritten from the start but not shortened: the old bytes past the offset come along,
// and an old file that ends before it gives none.
TEST_F(AtomicFileTest, KeepsTheOldBytesPastAnOffset) {
  std::string old(200000, '\0');
  for (std::size_t i = 0; i < old.size(); ++i) old[i] = static_cast<char>(i * 7 + i / 251);
  const struct {
    std::size_t old_size;
    std::string want;
  } cases[] = {
      {old.size(), std::string(100, 'n') + old.substr(100)},
      {100, std::string(100, 'n')},
      {50, std::string(100, 'n')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.old_size);
    ScratchDir::write("OUT.BIN", old.substr(0, c.old_size));
    AtomicFile file;
    ASSERT_TRUE(file.open("OUT.BIN"));
    ASSERT_TRUE(put(file, std::string(100, 'n')));
    ASSERT_TRUE(file.keep_old_bytes_from(100));
    ASSERT_TRUE(file.commit());
    EXPECT_TRUE(ScratchDir::read("OUT.BIN") == c.want);
  }
}

#ifndef _WIN32  // modes and links of a POSIX file system
// The new file has the old one's permission bits, whatever the umask gives a new file; a
// symbolic link stays a link, and the file it points at gets the new bytes.
TEST_F(AtomicFileTest, KeepsTheModeAndTheLink) {
  ScratchDir::write("OUT.BIN", "old");
  fs::permissions("OUT.BIN", fs::perms::owner_read | fs::perms::owner_write |
                                 fs::perms::group_read | fs::perms::others_write);
  fs::create_directory("real");
  ScratchDir::write("real/IMAGE.BIN", "old");
  fs::create_symlink("real/IMAGE.BIN", "LINK.BIN");
  for (const char* name : {"OUT.BIN", "LINK.BIN"}) {
    AtomicFile file;
    ASSERT_TRUE(file.open(name));
    ASSERT_TRUE(put(file, "new"));
    ASSERT_TRUE(file.commit());
  }
  struct stat st {};
  ASSERT_EQ(::stat("OUT.BIN", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0642u);
  EXPECT_TRUE(fs::is_symlink("LINK.BIN"));
  EXPECT_EQ(ScratchDir::read("real/IMAGE.BIN"), "new");
  EXPECT_EQ(names(), (std::set<std::string>{"LINK.BIN", "OUT.BIN", "real"}));
  EXPECT_EQ(fs::directory_iterator("real")->path().filename(), "IMAGE.BIN");
}
#endif

}  // namespace
}  // namespace tuflash
