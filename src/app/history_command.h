// tuflash history: what the record store (--db) holds, without a parameter file or a line.
// The last unit runs (or one unit's, those since a time, the failed ones), then the yield
// per job and per slot, as a table, CSV or JSON; and how many unit runs wait in the spool
// for a server that was away (which it sends first when the server is back).
#pragma once

namespace tuflash {

// The store a history reads when --db names none: the station's SQLite file here.
inline constexpr const char* kDefaultStore = "tuflash.db";

// argv[0] is "history". Returns the exit status: 0, 2 for a usage error or a store that
// cannot be read.
int history_main(int argc, char** argv);

}  // namespace tuflash
