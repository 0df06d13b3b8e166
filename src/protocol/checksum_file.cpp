// The Check-Sum file: one 28-byte record per write entry with its area and the sum sent to
// it, then the Full Check-Sum record. It lies beside the parameter file, NAME.DAT getting
// NAME.SUM, and is replaced on every Flash Memory Writer run.
#include "protocol/checksum_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "host/dos_name.h"
#include "host/unique_fd.h"
#include "protocol/exchanges.h"

namespace tuflash {

namespace {

constexpr std::int16_t kCannotSaveCheckSum = 34;
constexpr std::uint8_t kWriteEntry = 3;
constexpr std::size_t kEntryRecordSize = 28;
constexpr std::size_t kFullRecordSize = 14;

// The file as created; closed on every way out, whose outcome nobody looks at.
class CheckSumFile {
 public:
  explicit CheckSumFile(const char* name)
      : fd_(dos_open(std::string_view(name), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)) {}

  bool is_open() const { return fd_.ok(); }

  bool write_all(const char* bytes, std::size_t count) {
    while (count > 0) {
      const ssize_t n = ::write(fd_.get(), bytes, count);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes += n;
      count -= static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  UniqueFd fd_;
};

}  // namespace

DosName sum_file_name(const DosName& parfile) {
  DosName name{};
  for (std::size_t i = 0; i < 9; ++i) {
    const char c = parfile[i];
    if (c == '\0') return name;
    if (c == '.') {
      std::memcpy(&name[i], ".SUM", 4);
      return name;
    }
    name[i] = c;
  }
  return name;
}

int chksave() {
  bool okf = true;
  rs.SCW_CNT = 0;
  const DosName name = sum_file_name(rs.PARFILE);
  CheckSumFile file(name.data());
  if (!file.is_open()) {
    rs.ERR = kCannotSaveCheckSum;
    return -1;
  }
  // Records are composed in text and written with DOS line ends.
  char record[kEntryRecordSize + 1];
  for (; rs.SCW_CNT < kAreaEntries; ++rs.SCW_CNT) {
    const tg_cw& entry = rs.SCW_ADR[rs.SCW_CNT];
    if (entry.cw_scw == 0) break;
    if (entry.cw_scw != kWriteEntry) continue;
    std::snprintf(record, sizeof record, "%08" PRIX32 "-%08" PRIX32 ":%08" PRIX32 "\r\n",
                  static_cast<std::uint32_t>(entry.cw_adr1),
                  static_cast<std::uint32_t>(entry.cw_adr2),
                  static_cast<std::uint32_t>(entry.cw_chk));
    if (!file.write_all(record, kEntryRecordSize)) {
      rs.ERR = kCannotSaveCheckSum;
      okf = false;
      break;
    }
  }
  // The Full Check-Sum record has no line end; its terminating zero is part of the file.
  std::snprintf(record, sizeof record, "FULL:%08" PRIX32, static_cast<std::uint32_t>(rs.FULLCHK));
  if (!file.write_all(record, kFullRecordSize)) {
    rs.ERR = kCannotSaveCheckSum;
    okf = false;
  }
  return okf ? 0 : -1;
}

}  // namespace tuflash
