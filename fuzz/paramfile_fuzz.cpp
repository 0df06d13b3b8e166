// Feeds arbitrary bytes to the parameter file reader as the contents of a parameter file.
// Besides the sanitizers' findings, an accepted file must leave the run state the way the
// rest of the tool relies on: the required settings in range, text fields terminated, and
// the area command list within its table.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "settings/paramfile.h"
#include "settings/run_state.h"
#include "testing/virtual_host.h"

namespace {

template <std::size_t N>
bool terminated(const std::array<char, N>& field) {
  return std::memchr(field.data(), '\0', N) != nullptr;
}

void check_accepted(const tuflash::RunState& rs) {
  bool ok = rs.BAUDRATE >= 75 && rs.BAUDRATE <= 115200;
  ok = ok && (rs.PARITY == 0 || rs.PARITY == 1 || rs.PARITY == 3);
  ok = ok && (rs.STOPBIT == 1.0f || rs.STOPBIT == 1.5f || rs.STOPBIT == 2.0f);
  ok = ok && rs.BITLENGTH >= 0 && rs.BITLENGTH <= 3;
  ok = ok && rs.TXTIME >= 1 && rs.TXTIME <= 1000;
  ok = ok && rs.SCW_CNT <= tuflash::kAreaEntries;
  ok = ok && terminated(rs.EDITFILE) && terminated(rs.FILENAME) && terminated(rs.HEXDRV);
  for (const auto& name : rs.HEXFILE) ok = ok && terminated(name);
  for (int i = 0; i < tuflash::kAreaEntries; ++i) {
    const tuflash::tg_cw& e = rs.SCW_ADR[i];
    ok = ok && ((i < rs.SCW_CNT) == (e.cw_scw != 0));
    if (e.cw_scw == 3) ok = ok && e.cw_adr1 >= 0 && e.cw_adr1 < e.cw_adr2 && e.cw_adr2 <= 0x1FFFFF;
    if (e.cw_scw == 2) ok = ok && e.cw_adr2 >= 1 && e.cw_adr2 <= 0xFFFF;
    if (e.cw_scw == 1) ok = ok && e.cw_adr1 >= 1 && e.cw_adr1 <= 7;
  }
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tuflash::VirtualHostScope scope;  // no keys: the reader never sees ESC
  tuflash::RunState& rs = scope.unit().rs;
  tuflash::set_defaults(rs);
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::int16_t r = tuflash::paramtext_bytes(*scope, rs, bytes);
  if (r == 0) {
    check_accepted(rs);
  } else if (r != -1 || (rs.ERR != 17 && rs.ERR != 23)) {
    std::abort();  // from memory neither a read error nor a key can happen
  }
  return 0;
}
