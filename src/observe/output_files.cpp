// The trace and report files (see output_files.h).
#include "observe/output_files.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tuflash {

namespace {

// A trace or report write failed somewhere in the process: the exit status says so.
std::atomic<bool> g_failed{false};

// Takes the error number as an argument, because errno may have changed by the time a failed write
// is told.
std::string cannot_write(OutputFile which, const std::string& path, int err) {
  return std::string("tuflash: cannot write the ") +
         (which == OutputFile::kTrace ? "trace " : "report ") + path + ": " + std::strerror(err);
}

}  // namespace

bool output_file_opens(OutputFile which, const std::string& path, std::string* error) {
  std::FILE* file = std::fopen(path.c_str(), which == OutputFile::kTrace ? "w" : "ab");
  if (file == nullptr) {
    *error = cannot_write(which, path, errno);
    return false;
  }
  // Opening alone has its effect: an existing trace is already emptied here, while a report keeps
  // its contents.
  std::fclose(file);
  return true;
}

bool output_files_open(const std::string& trace, const std::string& report, std::string* error) {
  // The trace is tried first, and when it fails the report is neither opened nor created, so
  // `*error` holds one reason.
  return (trace.empty() || output_file_opens(OutputFile::kTrace, trace, error)) &&
         (report.empty() || output_file_opens(OutputFile::kReport, report, error));
}

void output_file_failed(OutputFile which, const std::string& path, int err) {
  // Never cleared again: one failed write marks the whole process.
  g_failed = true;
  std::fprintf(stderr, "%s\n", cannot_write(which, path, err).c_str());
}

int exit_status_with_outputs(int status) {
  // A status other than 0 wins: 0 becomes 9 after a failed write, but 3 stays 3.
  return status == 0 && g_failed.load() ? kExitRecordFailed : status;
}

}  // namespace tuflash
