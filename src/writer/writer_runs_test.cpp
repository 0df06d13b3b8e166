// The Flash Memory Writer and Gang Writer runs on the virtual host against the simulated T/U:
// what each run shows, what goes on the line in which order, where a run stops, and the
// Check-Sum file that a Flash Memory Writer run leaves.
#include "writer/writer_runs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "protocol/unit.h"
#include "settings/run_state.h"
#include "testing/scratch_dir.h"
#include "testing/sim_peer.h"
#include "testing/virtual_host.h"

namespace tuflash {
namespace {

constexpr int kEsc = 27;
constexpr int kEnter = 13;
// The operator answers the closing ESC prompt this many ticks after the run starts, well
// after any exchange of a test has ended (their time-outs are 20 ticks), so no exchange
// sees that key.
constexpr std::uint64_t kPromptTick = 100000;

using Bytes = std::vector<std::uint8_t>;

std::string image_bytes(std::size_t size) {
  std::string image(size, '\0');
  for (std::size_t a = 0; a < size; ++a) image[a] = static_cast<char>(a * 7 + (a >> 8));
  return image;
}

std::uint32_t byte_sum(const std::string& image, std::size_t from, std::size_t to) {
  std::uint32_t sum = 0;
  for (std::size_t a = from; a < to; ++a) sum += static_cast<std::uint8_t>(image[a]);
  return sum;
}

class WriterRuns : public ::testing::Test {
 protected:
  WriterRuns() {
    set_defaults(vh.unit().rs);  // EDITFILE and FILENAME "a:\CHAR"
    std::strcpy(vh.unit().rs.PARFILE.data(), "TEST.DAT");
    vh.unit().rs.SECTTIME = 20;
    vh.unit().rs.CLRTIME = 20;
    vh.unit().rs.ENDTIME = 20;
    vh.unit().rs.CHKTIME = 20;
    code_count(vh.unit().rs, 60) = 1;
    code_count(vh.unit().rs, 62) = 1;
    code_count(vh.unit().rs, 63) = 1;
    code_count(vh.unit().rs, 72) = 1;
    vh.unit().rs.FULLCHKSUM = 0x12345678;
    ScratchDir::write("CHAR", image);
  }

  void start_tu(sim::SimConfig config = {}) {
    tu = std::make_unique<sim::SimPeer>(*vh, std::move(config));
  }
  // Enter at the file-name input (an empty name, or `name` typed first).
  void type_name(const std::string& name = "") {
    for (char c : name) vh->press(static_cast<unsigned char>(c));
    vh->press(kEnter);
  }
  void answer_prompt() { vh->press(kEsc, vh->now + kPromptTick); }

  std::vector<std::uint8_t> frame_kinds() const {
    std::vector<std::uint8_t> kinds;
    for (const sim::Frame& f : tu->frames()) kinds.push_back(f.kind);
    return kinds;
  }
  std::size_t shown(const std::string& line) { return vh->text().find(line); }

  const std::string image = image_bytes(0x4000);
  ScratchDir dir;
  VirtualHostScope vh;
  std::unique_ptr<sim::SimPeer> tu;
};

TEST_F(WriterRuns, FlashMemoryWriterWithEmptyNameWritesEditfileAndSavesTheSums) {
  vh.unit().rs.SCW_ADR[0] = tg_cw{1, 1, 0, 0};            // 128-byte blocks
  vh.unit().rs.SCW_ADR[1] = tg_cw{2, 0, 1, 0};            // one erase unit
  vh.unit().rs.SCW_ADR[2] = tg_cw{3, 0, 0xFF, 0};         // two blocks
  vh.unit().rs.SCW_ADR[3] = tg_cw{3, 0x1000, 0x1080, 0};  // one block
  start_tu();
  type_name();
  answer_prompt();

  EXPECT_FALSE(flash_memory_writer(vh.unit()));

  EXPECT_STREQ(vh.unit().rs.FILENAME.data(), "a:\\CHAR");
  EXPECT_EQ(frame_kinds(), (Bytes{0x82, 0x82, 0x85, 0x83, 0x83, 0x84, 0x83, 0x84, 0x86}));
  EXPECT_EQ(tu->frames()[0].bytes, (Bytes{0x82, 0x03}));  // the opening designation
  EXPECT_EQ(tu->frames()[1].bytes, (Bytes{0x82, 0x01}));
  EXPECT_EQ(vh.unit().rs.SCTFLG, 0);

  const auto prompt = shown("File-name described in Parameter-File:[a:\\CHAR]");
  const auto writing = shown("Writing to Flash Memory.[a:\\CHAR]");
  const auto done = shown("Flash Memory was written successfully.[a:\\CHAR]");
  ASSERT_NE(prompt, std::string::npos);
  ASSERT_NE(writing, std::string::npos);
  ASSERT_NE(done, std::string::npos);
  EXPECT_LT(prompt, writing);
  EXPECT_LT(writing, done);
  // Nothing is shown between the steps of the walk.
  const std::string between = vh->text().substr(writing, done - writing);
  EXPECT_EQ(between.find_first_not_of("\r\n", std::strlen("Writing to Flash Memory.[a:\\CHAR]")),
            std::string::npos)
      << between;

  char expected[80];
  std::snprintf(expected, sizeof expected, "00000000-000000FF:%08X\r\n00001000-00001080:%08X\r\n",
                byte_sum(image, 0, 0x100), byte_sum(image, 0x1000, 0x1080));
  std::snprintf(expected + 56, sizeof expected - 56, "FULL:%08X",
                static_cast<std::uint32_t>(vh.unit().rs.FULLCHK));
  EXPECT_EQ(ScratchDir::read("TEST.SUM"), std::string(expected, 70));
  EXPECT_EQ(static_cast<std::uint32_t>(vh.unit().rs.FULLCHK), tu->flash().full_sum());
}

// A sector-size entry changes the block size only for the entries after it; the write
// before it streams the 512-byte blocks of the opening designation, and so does the next
// run, which designates code 3 again first. The walk ends at the first empty entry.
TEST_F(WriterRuns, SectorSizeEntryCountsFromItsPlaceAndEveryRunOpensWithCode3) {
  vh.unit().rs.SCW_ADR[0] = tg_cw{3, 0, 0x3FF, 0};        // two 512-byte blocks
  vh.unit().rs.SCW_ADR[1] = tg_cw{1, 1, 0, 0};            // 128-byte blocks from here on
  vh.unit().rs.SCW_ADR[2] = tg_cw{3, 0x1000, 0x10FF, 0};  // two 128-byte blocks
  vh.unit().rs.SCW_ADR[4] = tg_cw{2, 0x2000, 1, 0};       // behind the end of the list: never run
  start_tu();
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    type_name();
    answer_prompt();
    EXPECT_FALSE(flash_memory_writer(vh.unit()));
    EXPECT_EQ(vh.unit().rs.SCW_CNT, 3);
  }
  std::vector<std::pair<std::uint8_t, std::size_t>> frames;
  for (const sim::Frame& f : tu->frames()) frames.emplace_back(f.kind, f.bytes.size());
  const std::vector<std::pair<std::uint8_t, std::size_t>> one_run = {
      {0x82, 2},       {0x83, 4 + 512}, {0x83, 4 + 512}, {0x84, 5}, {0x82, 2},
      {0x83, 4 + 128}, {0x83, 4 + 128}, {0x84, 5},       {0x86, 1}};
  std::vector<std::pair<std::uint8_t, std::size_t>> two_runs = one_run;
  two_runs.insert(two_runs.end(), one_run.begin(), one_run.end());
  EXPECT_EQ(frames, two_runs);
  EXPECT_EQ(tu->frames()[9].bytes, (Bytes{0x82, 0x03}));
  EXPECT_EQ(tu->flash().at(0x3FF), static_cast<std::uint8_t>(image[0x3FF]));
  EXPECT_EQ(tu->flash().at(0x10FF), static_cast<std::uint8_t>(image[0x10FF]));
}

// A typed name is the file written and the name shown; the Gang Writer after it takes
// EDITFILE again and shows that.
TEST_F(WriterRuns, TypedNameThenGangWriterBackOnEditfile) {
  ScratchDir::write("IMG", std::string(0x200, '\x01'));
  vh.unit().rs.SCW_ADR[0] = tg_cw{3, 0, 0x1FF, 0};
  start_tu();
  type_name("IMG");
  answer_prompt();
  EXPECT_FALSE(flash_memory_writer(vh.unit()));
  EXPECT_NE(shown("Writing to Flash Memory.[IMG]"), std::string::npos);
  EXPECT_NE(shown("Flash Memory was written successfully.[IMG]"), std::string::npos);
  EXPECT_EQ(vh.unit().rs.SCW_ADR[0].cw_chk, 0x200);
  EXPECT_EQ(tu->flash().at(0x1FF), 0x01);

  answer_prompt();
  gang_writer(vh.unit());
  EXPECT_STREQ(vh.unit().rs.FILENAME.data(), "a:\\CHAR");
  EXPECT_NE(shown("Gang Writing now ...[a:\\CHAR]"), std::string::npos);
  EXPECT_EQ(tu->flash().at(0x1FF), static_cast<std::uint8_t>(image[0x1FF]));
}

// Gang Writer: the comparison request carries FULLCHKSUM and message 3 follows whatever sum
// the T/U reports; no Check-Sum file is written.
TEST_F(WriterRuns, GangWriterComparesAndReportsSuccess) {
  vh.unit().rs.SCW_ADR[0] = tg_cw{2, 0, 1, 0};
  vh.unit().rs.SCW_ADR[1] = tg_cw{3, 0, 0x1FF, 0};
  start_tu();
  answer_prompt();
  gang_writer(vh.unit());
  EXPECT_EQ(frame_kinds(), (Bytes{0x82, 0x85, 0x83, 0x84, 0x89}));
  EXPECT_EQ(tu->frames().back().bytes, (Bytes{0x89, 0x12, 0x34, 0x56, 0x78}));
  EXPECT_NE(static_cast<std::uint32_t>(vh.unit().rs.FULLCHK), vh.unit().rs.FULLCHKSUM);
  EXPECT_NE(shown("Flash Memory was written successfully.[a:\\CHAR]"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists("TEST.SUM"));
}

TEST_F(WriterRuns, EscAtTheFileNameInputEndsTheRun) {
  vh.unit().rs.SCW_ADR[0] = tg_cw{3, 0, 0x1FF, 0};
  start_tu();
  vh->press('X');
  vh->press(kEsc);  // at the input
  vh->press(kEsc);  // at the prompt of message 56
  EXPECT_TRUE(flash_memory_writer(vh.unit()));
  EXPECT_NE(shown("Flash-Memory writing. Transaction discontinued while inputting File name."),
            std::string::npos);
  EXPECT_EQ(shown("Writing to Flash Memory."), std::string::npos);
  EXPECT_TRUE(vh->wire.empty());
}

// The probe comes first (message 6), then the resets, then the check of codes 60, 62 and 63
// (message 42); either ends the run before anything is sent.
enum class WriteData { kFile, kMissing, kDirectory };

struct EarlyEndCase {
  const char* name;
  WriteData write_data;
  std::uint8_t hex_files, erase_areas, write_areas;
  const char* message;  // empty: the run goes on to the T/U
  bool reset;           // txaddr, txa, FULLCHK and SCW_CNT are 0 afterwards
};

class EarlyEnd : public WriterRuns, public ::testing::WithParamInterface<EarlyEndCase> {};

TEST_P(EarlyEnd, BothRuns) {
  const EarlyEndCase& c = GetParam();
  for (bool gang : {false, true}) {
    SCOPED_TRACE(gang ? "Gang Writer" : "Flash Memory Writer");
    vh->wire.clear();
    vh->screen.clear();
    if (c.write_data != WriteData::kFile) std::filesystem::remove("CHAR");
    if (c.write_data == WriteData::kDirectory) std::filesystem::create_directory("CHAR");
    code_count(vh.unit().rs, 60) = c.hex_files;
    code_count(vh.unit().rs, 62) = c.erase_areas;
    code_count(vh.unit().rs, 63) = c.write_areas;
    vh.unit().rs.SCW_ADR = {};  // an empty list: a run that goes on ends at the final step
    vh.unit().rs.txaddr = 5;
    vh.unit().rs.txa = 5;
    vh.unit().rs.FULLCHK = 5;
    vh.unit().rs.SCW_CNT = 5;
    answer_prompt();  // the closing prompt, whatever it is
    if (gang) {
      gang_writer(vh.unit());
    } else {
      type_name();
      EXPECT_FALSE(flash_memory_writer(vh.unit()));
    }
    const bool ends_early = c.message[0] != '\0';
    if (ends_early) {
      EXPECT_NE(shown(c.message), std::string::npos);
      EXPECT_TRUE(vh->wire.empty());
    } else {
      EXPECT_FALSE(vh->wire.empty());
    }
    EXPECT_EQ(vh.unit().rs.txaddr == 0 && vh.unit().rs.txa == 0 && vh.unit().rs.SCW_CNT == 0,
              c.reset);
    EXPECT_EQ(vh.unit().rs.FULLCHK == 5, !c.reset);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EarlyEnd,
    ::testing::Values(EarlyEndCase{"MissingFile", WriteData::kMissing, 1, 1, 1,
                                   "Data to be written not found.", false},
                      EarlyEndCase{"MissingFileAndList", WriteData::kMissing, 0, 0, 0,
                                   "Data to be written not found.", false},
                      EarlyEndCase{"DirectoryForTheFile", WriteData::kDirectory, 1, 1, 1,
                                   "Data to be written not found.", false},
                      EarlyEndCase{"NoHexFile", WriteData::kFile, 0, 1, 1,
                                   "No description of Erase / Write", true},
                      EarlyEndCase{"NoArea", WriteData::kFile, 1, 0, 0,
                                   "No description of Erase / Write", true},
                      EarlyEndCase{"EraseAreasOnly", WriteData::kFile, 1, 1, 0, "", true},
                      EarlyEndCase{"WriteAreasOnly", WriteData::kFile, 1, 0, 1, "", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WriterRuns, FailedOpeningDesignationRunsNoEntry) {
  vh.unit().rs.SCW_ADR[0] = tg_cw{2, 0, 1, 0};
  sim::SimConfig silent;
  silent.silent = true;
  start_tu(silent);
  answer_prompt();
  gang_writer(vh.unit());
  EXPECT_EQ(frame_kinds(), (Bytes{0x82}));
  EXPECT_NE(shown("Cannot receive Sector-Size designation ACK."), std::string::npos);
  EXPECT_EQ(vh.unit().rs.SCTFLG, 0);
}

// The second entry fails: the first stays done, its message is shown, no final step runs.
TEST_F(WriterRuns, FailureInTheWalkEndsTheRunThere) {
  vh.unit().rs.SCW_ADR[0] = tg_cw{3, 0, 0x1FF, 0};
  vh.unit().rs.SCW_ADR[1] = tg_cw{2, 0x1000, 1, 0};
  vh.unit().rs.SCW_ADR[2] = tg_cw{3, 0x1000, 0x11FF, 0};
  sim::SimConfig config;
  config.faults.push_back({0x85, 1, {0x88, 0x09}, -1});  // WSM busy
  start_tu(config);
  answer_prompt();
  type_name();
  EXPECT_FALSE(flash_memory_writer(vh.unit()));
  EXPECT_EQ(frame_kinds(), (Bytes{0x82, 0x83, 0x84, 0x85}));
  EXPECT_NE(shown("WSM BUSY occurred."), std::string::npos);
  EXPECT_EQ(shown("Flash Memory was written successfully."), std::string::npos);
  EXPECT_EQ(vh.unit().rs.SCW_CNT, 1);
  EXPECT_EQ(tu->flash().at(0x100), static_cast<std::uint8_t>(image[0x100]));
  EXPECT_FALSE(std::filesystem::exists("TEST.SUM"));
}

// One code-61 designation, eight erase and eight write areas: the final step runs after the
// 17th entry.
TEST_F(WriterRuns, FullListOfSeventeenEntries) {
  vh.unit().rs.SCW_ADR[0] = tg_cw{1, 2, 0, 0};
  for (int i = 0; i < 8; ++i) {
    vh.unit().rs.SCW_ADR[1 + 2 * i] = tg_cw{2, i * 0x1000, 1, 0};
    vh.unit().rs.SCW_ADR[2 + 2 * i] = tg_cw{3, i * 0x1000, i * 0x1000 + 0xFF, 0};
  }
  start_tu();
  type_name();
  answer_prompt();
  EXPECT_FALSE(flash_memory_writer(vh.unit()));
  const auto& kinds = tu->counters().by_kind;
  EXPECT_EQ(kinds[0x82], 2u);
  EXPECT_EQ(kinds[0x85], 8u);
  EXPECT_EQ(kinds[0x83], 8u);  // one 256-byte block each
  EXPECT_EQ(kinds[0x84], 8u);
  EXPECT_EQ(kinds[0x86], 1u);
  EXPECT_EQ(ScratchDir::read("TEST.SUM").size(), 8u * 28 + 14);
  EXPECT_NE(shown("Flash Memory was written successfully."), std::string::npos);
}

// A failed Full Check-Sum read leaves no Check-Sum file; a Check-Sum file that cannot be
// created gives message 34.
TEST_F(WriterRuns, FinalStepFailures) {
  vh.unit().rs.SCW_ADR[0] = tg_cw{3, 0, 0x1FF, 0};
  sim::SimConfig config;
  config.faults.push_back({0x86, 1, {}, -1});  // the first Full Check-Sum request goes unanswered
  start_tu(config);
  type_name();
  answer_prompt();
  EXPECT_FALSE(flash_memory_writer(vh.unit()));
  EXPECT_NE(shown("Cannot receive Full Check-Sum indication."), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists("TEST.SUM"));

  std::filesystem::create_directory("TEST.SUM");
  vh->screen.clear();
  type_name();
  answer_prompt();
  EXPECT_FALSE(flash_memory_writer(vh.unit()));
  EXPECT_NE(shown("Error occurred while saving Check-Sum file."), std::string::npos);
  EXPECT_EQ(shown("Flash Memory was written successfully."), std::string::npos);
}

// Two units in one process, each on a virtual host of its own in a thread of its own, run
// the Flash Memory Writer at the same time: neither sees the other's line, ticks or run
// state, and each leaves its own Check-Sum file with its own areas and sums.
TEST(TwoUnits, RunTheFlashMemoryWriterAtOnceInTwoThreads) {
  ScratchDir dir;
  const std::string image = image_bytes(0x4000);
  ScratchDir::write("CHAR", image);
  struct Run {
    const char* parfile;
    tg_cw area;
    bool menu_again = true;
    std::uint32_t full = 0;
    std::uint32_t tu_full = 0;
  };
  Run runs[] = {{"UNITA.DAT", tg_cw{3, 0, 0x3FF, 0}}, {"UNITB.DAT", tg_cw{3, 0x1000, 0x1FFF, 0}}};
  const auto run_unit = [](Run* run) {
    VirtualHost vh;
    Unit unit(vh);
    RunState& rs = unit.rs;
    set_defaults(rs);
    std::strcpy(rs.PARFILE.data(), run->parfile);
    rs.SECTTIME = rs.CLRTIME = rs.ENDTIME = rs.CHKTIME = 20;
    for (const int code : {60, 62, 63}) code_count(rs, code) = 1;
    rs.SCW_ADR[0] = run->area;
    sim::SimPeer tu(vh);
    vh.press(kEnter);             // the file name of the parameter file
    vh.press(kEsc, kPromptTick);  // the closing prompt
    run->menu_again = flash_memory_writer(unit);
    run->full = static_cast<std::uint32_t>(rs.FULLCHK);
    run->tu_full = tu.flash().full_sum();
  };
  std::thread first(run_unit, &runs[0]);
  std::thread second(run_unit, &runs[1]);
  first.join();
  second.join();

  for (const Run& run : runs) {
    SCOPED_TRACE(run.parfile);
    EXPECT_FALSE(run.menu_again);
    EXPECT_EQ(run.full, run.tu_full);
    // Whole 512-byte blocks from the area's start: 2 for the first unit, 8 for the second.
    const auto blocks = static_cast<std::size_t>(run.area.cw_adr2 - run.area.cw_adr1) / 512 + 1;
    const auto from = static_cast<std::size_t>(run.area.cw_adr1);
    char expected[43];
    std::snprintf(expected, sizeof expected, "%08X-%08X:%08X\r\nFULL:%08X", run.area.cw_adr1,
                  run.area.cw_adr2, byte_sum(image, from, from + blocks * 512), run.full);
    std::string sum_file(run.parfile);
    sum_file.replace(sum_file.find(".DAT"), 4, ".SUM");
    EXPECT_EQ(ScratchDir::read(sum_file), std::string(expected, 42));
  }
}

}  // namespace
}  // namespace tuflash
