// The Check-Sum file: one 28-byte record per write entry with its area and the sum sent to
// it, then the Full Check-Sum record. It lies beside the parameter file, NAME.DAT getting
// NAME.SUM, and is replaced on every Flash Memory Writer run: whole, or not at all, so that
// a save that fails (a full disk) leaves the file of the run before, or none, and never a
// part that reads as a record of this one.
#include "protocol/checksum_file.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "base/atomic_file.h"
#include "base/dos_name.h"
#include "base/write_all.h"
#include "protocol/exchanges.h"
#include "settings/message_code.h"

namespace tuflash {

namespace {

constexpr std::uint8_t kWriteEntry = 3;
constexpr std::size_t kEntryRecordSize = 28;
constexpr std::size_t kFullRecordSize = 14;

// Set by main from --sum-dir before any unit runs, only read afterwards; "": the current
// directory.
std::string sum_directory;

}  // namespace

DosName sum_file_name(const DosName& parfile) {
  const std::string_view given = field_text(parfile);
  const std::size_t dot = dos_extension_dot(given);
  // Without a '.', the name as it is, up to nine characters.
  const std::size_t keep =
      dot == std::string_view::npos ? std::min<std::size_t>(given.size(), 9) : dot;
  DosName name{};
  std::memcpy(name.data(), given.data(), keep);
  if (dot != std::string_view::npos) std::memcpy(&name[keep], ".SUM", 4);
  return name;
}

int chksave(Unit& u) {
  bool okf = true;
  u.rs.SCW_CNT = 0;
  const DosName name = sum_file_name(u.rs.PARFILE);
  const std::string path =
      sum_directory.empty() ? std::string(name.data()) : sum_directory + "/" + name.data();
  AtomicFile file;  // takes the name only when every record is written
  if (!file.open(path)) {
    u.rs.ERR = kCheckSumFileNotSaved;
    return -1;
  }
  // Records are composed in text and written with DOS line ends.
  char record[kEntryRecordSize + 1];
  for (; u.rs.SCW_CNT < kAreaEntries; ++u.rs.SCW_CNT) {
    const tg_cw& entry = u.rs.SCW_ADR[u.rs.SCW_CNT];
    if (entry.cw_scw == 0) break;
    if (entry.cw_scw != kWriteEntry) continue;
    std::snprintf(record, sizeof record, "%08" PRIX32 "-%08" PRIX32 ":%08" PRIX32 "\r\n",
                  static_cast<std::uint32_t>(entry.cw_adr1),
                  static_cast<std::uint32_t>(entry.cw_adr2),
                  static_cast<std::uint32_t>(entry.cw_chk));
    if (!write_all(file.fd(), record, kEntryRecordSize)) {
      dos_io_failed(std::string_view(name.data()), "write", errno);
      u.rs.ERR = kCheckSumFileNotSaved;
      okf = false;
      break;
    }
  }
  // The Full Check-Sum record has no line end; its terminating zero is part of the file.
  std::snprintf(record, sizeof record, "FULL:%08" PRIX32, static_cast<std::uint32_t>(u.rs.FULLCHK));
  if (!write_all(file.fd(), record, kFullRecordSize)) {
    dos_io_failed(std::string_view(name.data()), "write", errno);
    u.rs.ERR = kCheckSumFileNotSaved;
    okf = false;
  }
  if (okf && !file.commit()) {
    u.rs.ERR = kCheckSumFileNotSaved;
    okf = false;
  }
  return okf ? 0 : -1;
}

void set_sum_directory(std::string dir) { sum_directory = std::move(dir); }

}  // namespace tuflash
