// Program entry: reads the command line, then has the host of this platform picked and
// installed (app/host_factory.h), which runs the program (screens/startup.h) or --check.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/history_command.h"
#include "app/host_factory.h"
#include "app/port_options.h"
#include "app/serial_ports.h"
#include "observe/output_files.h"
#include "protocol/checksum_file.h"
#include "screens/startup.h"
#include "store/sql_connection.h"

#ifndef TUFLASH_VERSION
#define TUFLASH_VERSION "unknown"  // CMake gives the project's version
#endif

namespace tuflash {

int tuflash_main(int argc, char** argv) {
  // "tuflash history ...": the record store's, no parameter file.
  if (argc > 1 && std::string(argv[1]) == "history") {
    if (!store::store_backends_built()) {
      std::fputs("tuflash: this build of tuflash has no record store (history, --db)\n", stderr);
      return kExitUsage;
    }
    return history_main(argc - 1, argv + 1);
  }
  CommandLine cl;
  const ParseResult parsed = parse_command_line(argc, argv, TUFLASH_VERSION, cl);
  std::fputs(parsed.out.c_str(), stdout);
  std::fputs(parsed.err.c_str(), stderr);
  if (parsed.exit_status >= 0) return parsed.exit_status;
  if (!cl.db.empty() && !store::store_backends_built()) {
    std::fputs("tuflash: this build of tuflash has no record store (--db)\n", stderr);
    return kExitUsage;
  }
  if (cl.check) return check_on_host(cl.positional);
  // The serial devices are looked at only when something asks what identifies them.
  const bool by_identity = std::any_of(cl.ports.begin(), cl.ports.end(), port_by_identity);
  if (cl.list_ports || by_identity) {
    const std::vector<SerialPort> ports = list_serial_ports();
    std::string text;
    std::string error;
    const bool ok =
        cl.list_ports ? list_ports(cl, ports, &text, &error) : resolve_ports(cl, ports, &error);
    if (!ok) {
      std::fprintf(stderr, "tuflash: %s\n", error.c_str());
      return kExitUsage;
    }
    if (cl.list_ports) {
      std::fputs(text.c_str(), stdout);
      return kExitEnd;
    }
  }
  if (!cl.sum_dir.empty()) set_sum_directory(std::filesystem::absolute(cl.sum_dir).string());
  const int status = run_on_host(cl);
  // Message 16 is on the screen: what the command line lacked.
  if (cl.positional.size() != 1) std::fputs(tuflash_usage_line().c_str(), stderr);
  // A trace or report write that failed is told already; the status says it too.
  return exit_status_with_outputs(status);
}

}  // namespace tuflash

int main(int argc, char** argv) { return tuflash::tuflash_main(argc, argv); }
