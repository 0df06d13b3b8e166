// Many units at once: --run with --port given more than once, or with --sim N. The run
// state is program-wide, so each unit gets a worker process of its own, this program run
// again as `tuflash --run ITEMS --port P` (or --sim), with its events on a pipe (see
// scripted_run.h), its screens in a file and its Check-Sum file in a directory named after
// its device, beside the parameter file. Item 5, when listed, runs once here before the
// workers start, so that they all read the one Write-Data file. The parent shows a line
// per unit, then a summary table, appends one report line per unit, and ends with status 0
// only when every unit succeeded; a unit that fails or loses its line stops no other.
#pragma once

#include <functional>

#include "app/command_line.h"

namespace tuflash {

// `run_one` runs a single unit in this process (used for item 5).
int run_units(const CommandLine& cl, const std::function<int(CommandLine)>& run_one);

}  // namespace tuflash
