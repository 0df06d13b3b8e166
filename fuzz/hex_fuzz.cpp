// libFuzzer target for the HEX reading: arbitrary bytes go to the record decoder as one
// record text, and as a whole HEX file through the record reader into a 1-Mbyte image in a
// temporary directory. Nothing may crash, read past its input, or make the image longer
// than 1 Mbyte; a decoded record never claims more than 16 bytes or an address beyond
// 0x10FFEF. The pre-flight check of the same file never passes one that item 5 refuses.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "check/parameter_check.h"
#include "protocol/unit.h"
#include "settings/run_state.h"
#include "testing/virtual_host.h"
#include "writedata/hex_record.h"
#include "writedata/image_builder.h"

namespace {

constexpr off_t kImageSize = 0x100000;

struct Scratch {
  std::string dir;
  std::string hex;
  int image = -1;

  Scratch() {
    char tmpl[] = "/tmp/tuflash-hexfuzz-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) std::abort();
    dir = tmpl;
    hex = dir + "/IN.HEX";
    image = open((dir + "/IMAGE").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (image < 0 || ftruncate(image, kImageSize) != 0) std::abort();
  }
  ~Scratch() {
    close(image);
    std::filesystem::remove_all(dir);
  }
};

Scratch& scratch() {
  static Scratch s;
  return s;
}

void decode_one(tuflash::RunState& rs, const std::uint8_t* data, std::size_t size) {
  const std::size_t len = size < 128 ? size : 128;  // the builder's record buffer
  // Only `len` characters are valid; the rest must never be looked at, which ASan sees
  // when the record sits at the very end of a heap block of its own size.
  char* text = static_cast<char*>(std::malloc(len == 0 ? 1 : len));
  std::memcpy(text, data, len);
  std::int32_t addr = -1;
  int blen = -1;
  const int r = tuflash::get_rec(rs, text, len, &addr, &blen);
  if (r < -1 || r > 2) std::abort();
  if (r == 1 && (blen < 0 || blen > 16 || addr < 0 || addr > 0x10FFEF)) std::abort();
  if (rs.pa < 0 || rs.pa > 0xFFFF) std::abort();
  std::free(text);
}

void read_file(tuflash::Unit& unit, const std::uint8_t* data, std::size_t size) {
  tuflash::RunState& rs = unit.rs;
  Scratch& s = scratch();
  const int out = open(s.hex.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (out < 0 || write(out, data, size) != static_cast<ssize_t>(size)) std::abort();
  close(out);
  const int in = open(s.hex.c_str(), O_RDONLY);
  if (in < 0) std::abort();
  rs.pa = 0;
  const int r = tuflash::place_records(unit.link.host(), rs, s.image, in);
  close(in);
  if (r != 0 && r != -1) std::abort();
  if (r == -1 && rs.ERR != 5) std::abort();  // no key is ever pressed here
  struct stat st;
  if (fstat(s.image, &st) != 0 || st.st_size != kImageSize) std::abort();
  const tuflash::HexFileCheck check =
      tuflash::check_hex_text(rs, std::string_view(reinterpret_cast<const char*>(data), size));
  if (r != 0 && tuflash::hex_file_passes(check)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tuflash::VirtualHostScope vh;
  decode_one(vh.unit().rs, data, size);
  read_file(vh.unit(), data, size);
  return 0;
}
