// The name of the Check-Sum file, apart from the writing so that it can be checked alone.
#pragma once

#include "settings/run_state.h"

namespace tuflash {

// The Check-Sum file's name for a parameter-file name: the characters before a '.' among the
// first nine, then ".SUM"; a name that ends first is taken unchanged, and nine characters
// without either are taken as they are.
DosName sum_file_name(const DosName& parfile);

}  // namespace tuflash
