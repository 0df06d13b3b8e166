// Many units at once: --run with --port given more than once, or with --sim N. The run
// state is program-wide, so each unit gets a worker process of its own, this program run
// again as `tuflash --run ITEMS --port P` (or --sim), with its events on a pipe (see
// scripted_run.h), its screens in a file and its Check-Sum file in a directory of its own
// beside the parameter file (see unit_names.h). Item 5, when listed, runs once here before
// the workers start, so that they all read the one Write-Data file. The parent shows a
// line per unit, then a summary table, puts each worker's report lines into its report
// with the unit named, adds one line per unit, and ends with status 0 only when every unit
// succeeded; a unit that fails or loses its line stops no other.
//
// SIGINT, SIGTERM and SIGHUP to the parent stop every worker's item as Ctrl-C does; the
// parent waits for them all, shows and reports what ended, and ends with the status of the
// signal. A worker whose parent has gone stops its item the same way (see host_posix.cpp).
#pragma once

#include <functional>

#include "app/command_line.h"

namespace tuflash {

// Exit statuses of a run on many units stopped by a signal (beside kExitInterrupted, 130,
// for SIGINT): 128 and the signal's number, as a shell reports a program the signal ended.
inline constexpr int kExitHungUp = 129;      // SIGHUP
inline constexpr int kExitTerminated = 143;  // SIGTERM

// `run_one` runs a single unit in this process (used for item 5).
int run_units(const CommandLine& cl, const std::function<int(CommandLine)>& run_one);

}  // namespace tuflash
