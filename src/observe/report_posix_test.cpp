// A report line that the disk has no room for is not left half written, where the next
// line would run into it: the file keeps the lines it had, and the failure counts for the
// exit status.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <string>

#include "observe/output_files.h"
#include "observe/report.h"
#include "testing/scratch_dir.h"

namespace tuflash {
namespace {

TEST(ReportFile, LineThatDoesNotFitLeavesTheLinesBefore) {
  ScratchDir dir;
  const std::string path = dir.file("report.jsonl");
  append_report_line(path, "{\"item\":4}");
  const std::string before = ScratchDir::read(path);
  ASSERT_EQ(before, "{\"item\":4}\n");
  EXPECT_EQ(exit_status_with_outputs(0), 0);

  // Room for five bytes more: the write stops inside the line (EFBIG, as ENOSPC would).
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = before.size() + 5;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  append_report_line(path, "{\"item\":5,\"outcome\":{\"ok\":true}}");
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(ScratchDir::read(path), before);
  EXPECT_EQ(exit_status_with_outputs(0), kExitRecordFailed);
  EXPECT_EQ(exit_status_with_outputs(7), 7) << "a failed run keeps its own status";
}

}  // namespace
}  // namespace tuflash
