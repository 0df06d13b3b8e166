// Serial numbers written into each unit's image: --serial ADDR:LEN:FORMAT[:FIRST] says
// where (ADDR, hexadecimal, a flash address), how many bytes (LEN) and how the number is
// laid out in them (FORMAT), and the first number of a sequence not used before (FIRST,
// decimal, default 1). The numbers come from the record store's sequence
// (record_store.h), or without a store from a counter file (SerialCounterFile).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tuflash::store {

enum class SerialFormat {
  kHexLe,  // binary, least significant byte first
  kHexBe,  // binary, most significant byte first
  kBcd,    // two decimal digits a byte, the most significant first
  kAscii,  // decimal digits as ASCII, zero-padded
};

struct SerialSpec {
  std::uint32_t address = 0;
  int length = 0;
  SerialFormat format = SerialFormat::kHexLe;
  std::uint64_t first = 1;
};

// "1F00:4:hex-le:1000". False with the reason.
bool parse_serial_spec(std::string_view text, SerialSpec* spec, std::string* error);

// The largest number that the LEN bytes of --serial's value hold in its FORMAT.
std::uint64_t serial_capacity(const SerialSpec& spec);

// `number` laid out in the LEN bytes as FORMAT says; false when it does not fit.
bool encode_serial(const SerialSpec& spec, std::uint64_t number, std::vector<std::uint8_t>* bytes);

// A counter file: the next number and the numbers given back, for runs without a store.
// Taking and giving back lock the file (flock), so the workers of a run on many units share
// it; each change replaces the file whole.
class SerialCounterFile {
 public:
  explicit SerialCounterFile(std::string path) : path_(std::move(path)) {}
  // The smallest number given back, else the next (FIRST for a file not there yet).
  bool take(std::uint64_t first, std::uint64_t* number, std::string* error);
  // A number whose unit did not pass goes back, for the next unit.
  bool give_back(std::uint64_t number, std::string* error);

 private:
  std::string path_;
};

}  // namespace tuflash::store
