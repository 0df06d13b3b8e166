// The record store and the serial number of a run on one unit (see unit_keeping.h).
#include "app/unit_keeping.h"

#include <cstdio>
#include <filesystem>

#include "app/serial_ports.h"
#include "observe/output_files.h"
#include "screens/startup.h"

#ifndef TUFLASH_VERSION
#define TUFLASH_VERSION "unknown"  // CMake gives the project's version
#endif

namespace tuflash {

// Sets up only what the command line asks for: a recorder with --db, a serial number with
// --serial. The later calls test these pointers, so this must have run before attach() and
// begin(). Only a store that cannot be opened gives false.
bool UnitKeeping::open(const CommandLine& cl, const std::string& device) {
  items_ = cl.run;
  if (!cl.db.empty()) {
    records_ = open_record_store(cl.db);
    if (!records_) return false;
    UnitIdentity who;
    who.host_name = station_host_name();
    who.version = TUFLASH_VERSION;
    who.slot = cl.slot;
    who.cycle = cl.cycle;
    who.device = device;
    // A simulated run or device "none" has no port to describe, so the adapter stays empty.
    if (!cl.sim && device != "none") who.adapter = adapter_identity(describe_serial_port(cl.port));
    recorder_ = std::make_unique<UnitRecorder>(who);
  }
  if (!cl.serial.empty()) {
    store::SerialSpec spec;
    std::string ignored;
    store::parse_serial_spec(cl.serial, &spec, &ignored);  // checked with the command line
    std::error_code ec;
    const std::string counter = (std::filesystem::current_path(ec) / kSerialCounterFile).string();
    // Without --db the store pointer is null here; the counter file's path in the working
    // directory is passed either way.
    serial_ = std::make_unique<UnitSerial>(spec, records_.get(), counter);
  }
  return true;
}

void UnitKeeping::begin() {
  if (recorder_) recorder_->begin();
}

void UnitKeeping::attach(ScriptedRunSettings& settings, std::vector<RunWatch*>& watches) {
  if (recorder_) watches.push_back(recorder_.get());
  if (serial_) {
    // The hooks capture this object and the settings get the address of serial_number_, so it must
    // neither move nor go while the run uses them.
    settings.on_start = [this](Unit& unit) {
      const int status = serial_->begin(unit);
      // A failed start returns before the number is copied, so the record then carries no serial
      // number.
      if (status != kExitEnd) return status;
      serial_number_ = serial_->number();
      std::fprintf(stderr, "tuflash: serial number %s\n", serial_number_.c_str());
      if (recorder_) {
        recorder_->identity().serial_number = serial_number_;
        recorder_->identity().image_file = serial_->image_file();
      }
      return status;
    };
    settings.on_item = [this](Unit& unit, int item, bool begin) {
      // Items 2 and 4 are the writer items; the others leave the image alone.
      if (item != 2 && item != 4) return;
      if (begin) {
        serial_->before_writer(unit);
      } else {
        serial_->after_writer(unit);
      }
    };
    settings.serial_number = &serial_number_;
  }
  if (!records_ && !serial_) return;
  settings.on_end = [this](Unit& unit, const RunOutcome& outcome, int* status) {
    if (records_) {
      store::UnitRun row = recorder_->record(unit, items_, outcome);
      if (serial_) {
        row.serial_sequence = serial_->sequence();
        row.serial_value = serial_->value();
      }
      // A run whose record was kept nowhere has not gone as it should.
      if (!keep_unit_run(*records_, row) && *status == kExitEnd) *status = kExitRecordFailed;
    }
    // Judged by the items' outcome, not by *status, which a failed record may just have changed.
    if (serial_) serial_->end(outcome.status == kExitEnd);
  };
}

}  // namespace tuflash
