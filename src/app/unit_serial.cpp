// A unit's serial number in its own copy of the image (see unit_serial.h).
#include "app/unit_serial.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/dos_name.h"
#include "screens/startup.h"
#include "settings/run_state.h"

namespace tuflash {

namespace {

// The text field `field` set to `text` (which fits).
template <std::size_t N>
void set_field(std::array<char, N>& field, const std::string& text) {
  field.fill('\0');
  std::memcpy(field.data(), text.data(), std::min(text.size(), N - 1));
}

// Whether [address, address + length) lies inside one write area of the list.
bool inside_write_area(const RunState& rs, std::uint32_t address, int length) {
  const std::uint64_t end = std::uint64_t{address} + static_cast<std::uint64_t>(length);
  for (const tg_cw& entry : rs.SCW_ADR) {
    if (entry.cw_scw == 0) break;
    if (entry.cw_scw != 3) continue;
    const auto start = static_cast<std::uint32_t>(entry.cw_adr1);
    const auto stop = static_cast<std::uint32_t>(entry.cw_adr2);
    if (address >= start && end <= stop) return true;
  }
  return false;
}

}  // namespace

std::string serial_misfit(const RunState& rs, const store::SerialSpec& spec) {
  if (inside_write_area(rs, spec.address, spec.length)) return "";
  char text[160];
  std::snprintf(text, sizeof text,
                "--serial: the %d bytes at %X are not inside one write area of the parameter "
                "file (code 63), so no unit would get its number",
                spec.length, spec.address);
  return text;
}

UnitSerial::~UnitSerial() {
  if (!copy_.empty()) std::remove(dos_host_path(copy_).c_str());
}

int UnitSerial::begin(Unit& unit) {
  RunState& rs = unit.rs;
  if (const std::string why = serial_misfit(rs, spec_); !why.empty()) {
    std::fprintf(stderr, "tuflash: %s\n", why.c_str());
    return kExitUsage;
  }
  std::string parfile(field_text(rs.PARFILE));
  if (const std::size_t dot = dos_extension_dot(parfile); dot != std::string::npos) {
    parfile = parfile.substr(0, dot) + ".DAT";
  }
  sequence_ = parfile;
  image_ = std::string(field_text(rs.EDITFILE));
  std::string error;
  const bool took = records_ != nullptr
                        ? records_->take_serial_number(sequence_, spec_.first, &number_, &error)
                        : store::SerialCounterFile(counter_).take(spec_.first, &number_, &error);
  if (!took) {
    std::fprintf(stderr, "tuflash: --serial: no serial number: %s\n", error.c_str());
    return kExitUsage;
  }
  taken_ = true;
  number_text_ = std::to_string(number_);
  if (number_ > store::serial_capacity(spec_)) {
    std::fprintf(stderr, "tuflash: --serial: the number %s does not fit in %d bytes\n",
                 number_text_.c_str(), spec_.length);
    end(false);
    return kExitUsage;
  }
  return 0;
}

bool UnitSerial::make_copy(RunState& rs) {
  std::vector<std::uint8_t> bytes;
  store::encode_serial(spec_, number_, &bytes);
  std::string image;
  if (std::FILE* in = dos_fopen(image_, "rb")) {
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;) image.append(buf, n);
    std::fclose(in);
  } else {
    return false;  // the writer item then finds no Write-Data file, as it would have
  }
  // Bytes past the file's end are 0xFF, as a writer run sends them.
  if (image.size() < spec_.address + bytes.size())
    image.resize(spec_.address + bytes.size(), '\xFF');
  // The T/U's Full Check-Sum is the sum of its flash bytes: this unit's expected one
  // differs from the parameter file's by what the number changes.
  std::uint32_t delta = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    delta += bytes[i];
    delta -= static_cast<std::uint8_t>(image[spec_.address + i]);
  }
  std::memcpy(image.data() + spec_.address, bytes.data(), bytes.size());
  rs.FULLCHKSUM += delta;
  // A name of this unit's own: the units of a run on many units share the directory.
  const std::string name = "tuflash-serial-" + store::new_run_id().substr(0, 8) + ".bin";
  std::FILE* out = dos_fopen(name, "wb");
  bool ok = out != nullptr && std::fwrite(image.data(), 1, image.size(), out) == image.size();
  if (out != nullptr && std::fclose(out) != 0) ok = false;
  copy_ = name;
  if (!ok) {
    // Never a part of it: the writer item then finds no Write-Data file (message 6).
    std::remove(dos_host_path(name).c_str());
    std::fprintf(stderr, "tuflash: --serial: the unit's image %s cannot be written\n",
                 name.c_str());
  }
  return ok;
}

void UnitSerial::before_writer(Unit& unit) {
  if (!taken_) return;
  if (copy_.empty() && !copy_failed_) copy_failed_ = !make_copy(unit.rs);
  // A copy that failed: the writer run finds no such file (message 6), not the image
  // without the number.
  if (!copy_.empty()) set_field(unit.rs.EDITFILE, copy_);
}

void UnitSerial::after_writer(Unit& unit) {
  if (!taken_) return;
  set_field(unit.rs.EDITFILE, image_);
}

void UnitSerial::end(bool passed) {
  if (!taken_ || passed || records_ != nullptr) return;
  std::string error;
  if (!store::SerialCounterFile(counter_).give_back(number_, &error)) {
    std::fprintf(stderr, "tuflash: --serial: the number %s was not given back: %s\n",
                 number_text_.c_str(), error.c_str());
  }
  taken_ = false;
}

}  // namespace tuflash
