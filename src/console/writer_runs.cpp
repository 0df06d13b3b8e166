// Flash Memory Writer and Gang Writer runs.
#include "console/writer_runs.h"

#include <sys/stat.h>

#include <cstdio>

#include "base/dos_name.h"
#include "console/messages.h"
#include "console/run_watch.h"
#include "protocol/checksum_file.h"
#include "protocol/exchanges.h"
#include "protocol/unit.h"
#include "settings/run_state.h"

namespace tuflash {

namespace {

enum class Writer { kFlashMemory, kGang };

// The exchange that an entry of the area command list asks for.
int run_entry(const tg_cw& entry) {
  switch (entry.cw_scw) {
    case 1:
      return sectreq(current_unit());
    case 2:
      return clrreq(current_unit());
    default:
      return sndb(current_unit());
  }
}

void final_step(Writer writer) {
  if (writer == Writer::kFlashMemory) {
    if (chkreq(current_unit()) == 0 && chksave(current_unit()) == 0) {
      crt(3);
    } else {
      crt(current_unit().rs.ERR);
    }
  } else {
    crt(chkcmpr(current_unit()) == 0 ? 3 : current_unit().rs.ERR);
  }
}

// What both runs do once the Write-Data file name is settled.
void writer_run(Writer writer) {
  // The block write opens the file itself; here it is only probed. A directory opens on
  // this host but holds no data: it is not found, as on DOS.
  std::FILE* probe = dos_fopen(current_unit().rs.FILENAME.data(), "rb");
  struct stat st {};
  const bool found = probe != nullptr && ::fstat(::fileno(probe), &st) == 0 && !S_ISDIR(st.st_mode);
  if (probe != nullptr) std::fclose(probe);
  if (!found) {
    crt(6);
    return;
  }

  current_unit().rs.txaddr = 0;
  current_unit().rs.txa = 0;
  current_unit().rs.FULLCHK = 0;
  current_unit().rs.SCW_CNT = 0;
  if (code_count(current_unit().rs, 60) == 0 ||
      (code_count(current_unit().rs, 62) == 0 && code_count(current_unit().rs, 63) == 0)) {
    crt(42);
    return;
  }

  current_unit().rs.SCTFLG = 1;
  for (;;) {
    if (current_unit().rs.SCTFLG == 1) {
      const int result = sectreq(current_unit());  // the opening designation, code 3
      current_unit().rs.SCTFLG = 0;
      if (result != 0) {
        crt(current_unit().rs.ERR);
        return;
      }
      watch::walk_begin();
    }
    // The index is tested before the entry is read: never past the 17 entries.
    if (current_unit().rs.SCW_CNT >= kAreaEntries ||
        current_unit().rs.SCW_ADR[current_unit().rs.SCW_CNT].cw_scw == 0) {
      watch::walk_end();
      final_step(writer);
      return;
    }
    watch::entry_begin(current_unit().rs.SCW_CNT);
    const bool ok = run_entry(current_unit().rs.SCW_ADR[current_unit().rs.SCW_CNT]) == 0;
    watch::entry_end(current_unit().rs.SCW_CNT, ok);
    if (!ok) {
      watch::walk_end();
      crt(current_unit().rs.ERR);
      return;
    }
    ++current_unit().rs.SCW_CNT;
  }
}

}  // namespace

bool flash_memory_writer() {
  crt(50);
  if (fnamein(current_unit().rs.FILENAME) != 0) {
    crt(56);
    return true;
  }
  if (current_unit().rs.FILENAME[0] == '\0') filename_from_editfile(current_unit().rs);
  crt(2);
  writer_run(Writer::kFlashMemory);
  return false;
}

void gang_writer() {
  filename_from_editfile(current_unit().rs);
  crt(48);
  writer_run(Writer::kGang);
}

}  // namespace tuflash
