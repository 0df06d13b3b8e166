// What main does with the --port values before anything opens a line: each one that
// chooses by identity (serial=XYZ, path=P) becomes the device it chooses, and
// --list-ports shows the devices, or those the --port values choose.
#pragma once

#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/serial_ports.h"

namespace tuflash {

// Every --port of `cl` that chooses by identity replaced by the device it chooses among
// `ports` (cl.port too: the last --port). False with the reason when one chooses no device
// or several, or two --port come to one device.
bool resolve_ports(CommandLine& cl, const std::vector<SerialPort>& ports, std::string* error);

// The text of --list-ports: the table of `ports`, or with --port of the devices each
// chooses (a device named that is not among them is shown by its name alone). False with
// the reason when a --port chooses none or several, or names no device at all.
bool list_ports(const CommandLine& cl, const std::vector<SerialPort>& ports, std::string* out,
                std::string* error);

}  // namespace tuflash
