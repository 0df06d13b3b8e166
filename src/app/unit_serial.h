// --serial ADDR:LEN:FORMAT[:FIRST] on one unit's run: the unit's number, taken from the
// record store's sequence (one per parameter file) or, without --db, from the counter file
// tuflash-serial.txt in the directory the tool was started in, is written into the unit's
// own copy of the Write-Data image at ADDR, which the unit's writer items send in place of
// the image itself; so the areas' transfer sums are the unit's own, and so is the Full
// Check-Sum that items 2 and 6 expect (the parameter file's, changed by what the number's
// bytes change). The number is used up
// only when the unit passes: a unit that did not gives it back, for the next unit. An
// ADDR whose bytes are not all inside one write area of the parameter file is refused
// before any item runs.
#pragma once

#include <cstdint>
#include <string>

#include "protocol/unit.h"
#include "store/record_store.h"
#include "store/serial_number.h"

namespace tuflash {

// The counter file's name, where the tool was started.
inline constexpr const char* kSerialCounterFile = "tuflash-serial.txt";

// Why `spec` gives no unit its number under the parameter file read into `rs` (its bytes
// are not all inside one write area), as standard error says it; "" when it fits.
std::string serial_misfit(const RunState& rs, const store::SerialSpec& spec);

class UnitSerial {
 public:
  // `records`: the store whose sequence gives the numbers (null: the counter file at
  // `counter_path`). Not owned; must outlive this.
  UnitSerial(const store::SerialSpec& spec, store::RecordStore* records, std::string counter_path)
      : spec_(spec), records_(records), counter_(std::move(counter_path)) {}
  ~UnitSerial();
  UnitSerial(const UnitSerial&) = delete;
  UnitSerial& operator=(const UnitSerial&) = delete;

  // The parameter file read: refuses an ADDR outside every write area, takes the number.
  // 0, or the exit status with the reason on standard error.
  int begin(Unit& unit);
  // Around a writer item (2 or 4): the unit's copy as its Write-Data file, then the
  // parameter file's own name back.
  void before_writer(Unit& unit);
  void after_writer(Unit& unit);
  // The run ended (`passed` or not); with the counter file, a number not used goes back.
  // With the store, its transaction for the unit run does that.
  void end(bool passed);

  const std::string& number() const { return number_text_; }  // "" before begin
  std::uint64_t value() const { return number_; }
  const std::string& sequence() const { return sequence_; }
  const std::string& image_file() const { return image_; }  // the image the copy is of

 private:
  bool make_copy(RunState& rs);
  store::SerialSpec spec_;
  store::RecordStore* records_;
  std::string counter_;
  std::string sequence_;
  std::uint64_t number_ = 0;
  std::string number_text_;
  bool taken_ = false;
  std::string image_;  // EDITFILE as the parameter file gave it
  std::string copy_;   // the unit's copy, "" until made
  bool copy_failed_ = false;
};

}  // namespace tuflash
