// What --db and --serial add to a run on one unit (--run, and each worker of a run on many
// units): the record store opened before anything is shown or sent, the unit's serial
// number taken before its first item and written into its own image around its writer
// items, and the unit run recorded when the items have run. One object per unit's run,
// living as long as the run.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/unit_record.h"
#include "app/unit_serial.h"
#include "scripted/scripted_run.h"

namespace tuflash {

class UnitKeeping {
 public:
  // For the run `cl` asks for on `device` (as the report names it); opens the store. False
  // with the reason on standard error (the run then ends with status 2).
  bool open(const CommandLine& cl, const std::string& device);
  // Hooks the store and the serial number into the run's settings, which must outlive
  // this; `watches` gets the watcher that notes the area walk.
  void attach(ScriptedRunSettings& settings, std::vector<RunWatch*>& watches);
  // The unit's run begins now.
  void begin();

 private:
  std::string items_;
  std::unique_ptr<store::RecordStore> records_;
  std::unique_ptr<UnitRecorder> recorder_;
  std::unique_ptr<UnitSerial> serial_;
  std::string serial_number_;
};

}  // namespace tuflash
