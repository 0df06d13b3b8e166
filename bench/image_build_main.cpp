// Benchmark driver for the image builder: builds the Write-Data file from HEX files the
// way start-menu item 5 does (the name prompt answered with Enter, so the image goes to
// EDITFILE), on the virtual host so no terminal is needed.
//
//   image_build_bench DIR OUT HEXFILE...   (DIR holds the HEX files and receives OUT)
#include <unistd.h>

#include <cstdio>

#include "console/write_data_dialogue.h"
#include "settings/run_state.h"
#include "testing/virtual_host.h"

int main(int argc, char** argv) {
  using namespace tuflash;
  if (argc < 4 || argc - 3 > kHexFiles) {
    std::fprintf(stderr, "usage: %s DIR OUT HEXFILE... (at most %d)\n", argv[0], kHexFiles);
    return 2;
  }
  if (chdir(argv[1]) != 0) {
    std::perror(argv[1]);
    return 2;
  }
  VirtualHostScope vh;
  set_defaults();
  std::snprintf(rs.EDITFILE.data(), rs.EDITFILE.size(), "a:\\%s", argv[2]);
  for (int i = 3; i < argc; ++i) {
    std::snprintf(rs.HEXFILE[i - 3].data(), rs.HEXFILE[i - 3].size(), "%s", argv[i]);
  }
  code_count(60) = static_cast<std::uint8_t>(argc - 3);
  vh->press(13);
  const int result = edit();
  if (result != 0) {
    std::fprintf(stderr, "edit() = %d, ERR %d\n", result, rs.ERR);
    return 1;
  }
  return 0;
}
