// What the hosts of both platforms do alike for main.
#include "app/host_factory.h"

#include <cstdio>
#include <filesystem>

#include "check/parameter_check.h"
#include "protocol/unit.h"
#include "screens/startup.h"

namespace tuflash {

int check_with(Host& no_terminal, const std::vector<std::string>& positional) {
  if (positional.size() != 1) {
    std::fputs("tuflash: --check needs exactly one PARFILE\nTry 'tuflash --help'.\n", stderr);
    return kExitUsage;
  }
  Unit unit(no_terminal);
  take_parfile(unit.rs, positional);
  const CheckReport report = check_parameters(unit);
  std::fputs(format_check(report, unit.rs).c_str(), stdout);
  return report.status();
}

HostOptionSettings host_option_settings(const CommandLine& cl, const std::string& device,
                                        bool screen_is_terminal) {
  HostOptionSettings settings;
  settings.progress = cl.progress;
  settings.trace = cl.trace;
  // Relative to where the tool was started, before a PARFILE directory moves the run.
  if (!cl.report.empty()) settings.report = std::filesystem::absolute(cl.report).string();
  settings.device = device;
  settings.screen_is_terminal = screen_is_terminal;
  return settings;
}

}  // namespace tuflash
