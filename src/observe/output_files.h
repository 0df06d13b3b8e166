// The files the operator asked for besides the run's own (--trace FILE, --report FILE):
// each must open before anything is shown or sent, since a run must not go without the
// record asked for; a write that fails later (a full disk) is told on standard error at
// once, the run goes on, and the program then ends with a status of its own.
#pragma once

#include <string>

namespace tuflash {

// The run ended as it should, but its trace or report could not be written whole.
inline constexpr int kExitRecordFailed = 9;

enum class OutputFile { kTrace, kReport };

// Opens `path` as the trace opens it (created or emptied) or the report (appended to,
// created when missing) and closes it again. False with the line for standard error in
// `*error`: "tuflash: cannot write the trace PATH: REASON".
bool output_file_opens(OutputFile which, const std::string& path, std::string* error);

// output_file_opens for the trace and the report of a run ("" where none was asked for).
bool output_files_open(const std::string& trace, const std::string& report, std::string* error);

// A write of `which` at `path` failed with errno `err`: told on standard error, and kept
// for the exit status. Any thread.
void output_file_failed(OutputFile which, const std::string& path, int err);

// `status`, or kExitRecordFailed when it is 0 and a trace or report write failed.
int exit_status_with_outputs(int status);

}  // namespace tuflash
