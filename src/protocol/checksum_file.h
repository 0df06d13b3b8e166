// The Check-Sum file: one record per write entry of the last writer run and the Full
// Check-Sum record, beside the parameter file.
// DOS-era names: see docs/glossary.md.
#pragma once

#include <string>

#include "protocol/unit.h"
#include "settings/run_state.h"

namespace tuflash {

// The Check-Sum file's name for a parameter-file name: the characters before a '.' among the
// first nine, then ".SUM"; a name that ends first is taken unchanged, and nine characters
// without either are taken as they are.
DosName sum_file_name(const DosName& parfile);

// Writes the Check-Sum file named after PARFILE with the extension SUM.
int chksave(Unit& u);

// Puts the Check-Sum file into the host directory `dir` ("": beside the parameter file, the
// current directory), so that units programmed at once each keep their own.
void set_sum_directory(std::string dir);

}  // namespace tuflash
