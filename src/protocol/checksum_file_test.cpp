// The Check-Sum file: its name, its records byte for byte, and the failures that give 34.
#include "protocol/checksum_file.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/dos_name.h"
#include "protocol/exchanges.h"
#include "protocol/unit.h"
#include "settings/run_state.h"
#include "testing/scratch_dir.h"
#include "testing/virtual_host.h"

namespace tuflash {
namespace {

void set_parfile(RunState& rs, const char* name) {
  rs.PARFILE = {};
  std::strncpy(rs.PARFILE.data(), name, rs.PARFILE.size() - 1);
}

class CheckSumFile : public ::testing::Test {
 protected:
  CheckSumFile() {
    set_defaults(vh.unit().rs);
    set_parfile(vh.unit().rs, "TEST.DAT");
  }
  ScratchDir dir;
  VirtualHostScope vh;
};

TEST(CheckSumFileName, FromTheParameterFileName) {
  const struct {
    const char* parfile;
    const char* sum;
  } cases[] = {
      {"TEST.DAT", "TEST.SUM"},
      {"A:X.D", "A:X.SUM"},
      {"ABCDEFGH.XYZ", "ABCDEFGH.SUM"},  // the '.' in ninth place still counts
      {"TEST", "TEST"},                  // ends before a '.': unchanged
      {"ABCDEFGHIJ.D", "ABCDEFGHI"},     // nine characters without a '.'
      {".DAT", ".SUM"},
  };
  for (const auto& c : cases) {
    DosName parfile{};
    std::strncpy(parfile.data(), c.parfile, parfile.size() - 1);
    EXPECT_STREQ(sum_file_name(parfile).data(), c.sum) << c.parfile;
  }
}

struct RecordCase {
  const char* name;
  std::vector<tg_cw> entries;
  std::uint32_t full;
  std::string file;
  std::uint8_t entries_walked;
};

TEST_F(CheckSumFile, RecordsOfTheWriteEntriesThenTheFullRecord) {
  const RecordCase cases[] = {
      {"one write entry among others",
       {{1, 1, 0, 0}, {2, 0, 0x10, 0}, {3, 0, 0xFF, 0xFF00}},
       0x5A,
       std::string("00000000-000000FF:0000FF00\r\nFULL:0000005A\0", 42),
       3},  // stopped at the first empty entry
      {"all thirty-two bits in upper case",
       {{3, 0x1ABCDE, 0x1FFFFF, static_cast<std::int32_t>(0xFEDCBA98u)}},
       0xABCDEF01u,
       std::string("001ABCDE-001FFFFF:FEDCBA98\r\nFULL:ABCDEF01\0", 42),
       1},
      {"no write entries: the Full record alone",
       {{2, 0, 0x10, 0}, {2, 0x10000, 0x10, 0}},
       0,
       std::string("FULL:00000000\0", 14),
       2},
  };
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.name);
    vh.unit().rs.SCW_ADR = {};
    for (std::size_t i = 0; i < c.entries.size(); ++i) vh.unit().rs.SCW_ADR[i] = c.entries[i];
    vh.unit().rs.FULLCHK = static_cast<std::int32_t>(c.full);
    EXPECT_EQ(chksave(vh.unit()), 0);
    EXPECT_EQ(ScratchDir::read("TEST.SUM"), c.file);
    EXPECT_EQ(vh.unit().rs.SCW_CNT, c.entries_walked);
  }
}

TEST_F(CheckSumFile, EightWriteEntriesAndAFullListOfSeventeen) {
  for (int i = 0; i < kAreaEntries; ++i) {
    vh.unit().rs.SCW_ADR[i] =
        i % 2 == 0 && i < 16 ? tg_cw{3, i * 0x100, i * 0x100 + 0xFF, i} : tg_cw{2, 0, 1, 0};
  }
  EXPECT_EQ(chksave(vh.unit()), 0);
  const std::string file = ScratchDir::read("TEST.SUM");
  EXPECT_EQ(file.size(), 238u);
  EXPECT_EQ(file.substr(std::size_t{28} * 7, 28), "00000E00-00000EFF:0000000E\r\n");
  EXPECT_EQ(vh.unit().rs.SCW_CNT, 17);
}

// An existing file is replaced, also one whose name differs only in case.
TEST_F(CheckSumFile, ExistingFileIsTruncated) {
  ScratchDir::write("test.sum", std::string(100, 'x'));
  EXPECT_EQ(chksave(vh.unit()), 0);
  EXPECT_EQ(ScratchDir::read("test.sum"), std::string("FULL:00000000\0", 14));
  // The one file replaced, no TEST.SUM beside it.
  int files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(".")) ++files;
  EXPECT_EQ(files, 1);
}

TEST_F(CheckSumFile, DriveLetterMeansTheCurrentDirectory) {
  set_parfile(vh.unit().rs, "A:X.D");
  EXPECT_EQ(chksave(vh.unit()), 0);
  EXPECT_EQ(ScratchDir::read("X.SUM").size(), 14u);
}

TEST_F(CheckSumFile, FileThatCannotBeCreated) {
  std::filesystem::create_directory("TEST.SUM");
  vh.unit().rs.SCW_ADR[0] = tg_cw{3, 0, 0xFF, 0xFF00};
  EXPECT_EQ(chksave(vh.unit()), -1);
  EXPECT_EQ(vh.unit().rs.ERR, 34);
  EXPECT_TRUE(std::filesystem::is_empty("TEST.SUM"));
}

TEST_F(CheckSumFile, ReadOnlyFileIsNotWritten) {
  ScratchDir::write("TEST.SUM", "old");
  std::filesystem::permissions("TEST.SUM", std::filesystem::perms::owner_read);
  vh.unit().rs.SCW_ADR[0] = tg_cw{3, 0, 0xFF, 0xFF00};
  EXPECT_EQ(chksave(vh.unit()), -1);
  EXPECT_EQ(vh.unit().rs.ERR, 34);
  EXPECT_EQ(ScratchDir::read("TEST.SUM"), "old");
}

#ifndef _WIN32          // the failure comes from a POSIX file-size limit
std::string g_failure;  // what the file failure hook was last told
struct NoteFailure final : FileFailureWatch {
  void file_failed(std::string_view name, const char* what, int error) override {
    g_failure = std::string(name) + " " + what + " " + std::to_string(error);
  }
} note_failure;

// A write that fails (the file-size limit here, as a full disk would) is told to the
// failure hook with the OS's reason, for the trace and the report, and leaves no part of a
// file: the Check-Sum file of the run before stays as it was, or there is none.
TEST_F(CheckSumFile, WriteFailureLeavesTheOldFileOrNone) {
  vh.unit().rs.SCW_ADR[0] = tg_cw{3, 0, 0xFF, 0xFF00};
  vh.unit().rs.SCW_ADR[1] = tg_cw{3, 0x100, 0x1FF, 0xFF00};
  for (const bool had_old : {false, true}) {
    SCOPED_TRACE(had_old ? "old file" : "no file");
    if (had_old) ScratchDir::write("TEST.SUM", "the last run's records");
    g_failure.clear();
    set_file_failure_watch(&note_failure);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    auto* old_handler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old;
    limit.rlim_cur = 28;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    const int result = chksave(vh.unit());
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, old_handler);
    set_file_failure_watch(nullptr);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(vh.unit().rs.ERR, 34);
    EXPECT_EQ(g_failure, "TEST.SUM write " + std::to_string(EFBIG));
    EXPECT_EQ(vh.unit().rs.SCW_CNT, 1);  // the walk ended at the record that failed
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(".")) {
      names.push_back(e.path().filename().string());
    }
    EXPECT_EQ(names, had_old ? std::vector<std::string>{"TEST.SUM"} : std::vector<std::string>{});
    if (had_old) {
      EXPECT_EQ(ScratchDir::read("TEST.SUM"), "the last run's records");
    }
  }
}
#endif

}  // namespace
}  // namespace tuflash
