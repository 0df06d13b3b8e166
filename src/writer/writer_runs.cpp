// Flash Memory Writer and Gang Writer runs.
#include "writer/writer_runs.h"

#include <sys/stat.h>

#include <cstdio>

#include "base/dos_name.h"
#include "protocol/checksum_file.h"
#include "protocol/exchanges.h"
#include "protocol/unit.h"
#include "say/messages.h"
#include "say/run_watch.h"
#include "settings/message_code.h"
#include "settings/run_state.h"

namespace tuflash {

namespace {

enum class Writer { kFlashMemory, kGang };

// The exchange that an entry of the area command list asks for.
int run_entry(Unit& u, const tg_cw& entry) {
  switch (entry.cw_scw) {
    case 1:
      return sectreq(u);
    case 2:
      return clrreq(u);
    default:
      return sndb(u);
  }
}

void final_step(Unit& u, Writer writer) {
  if (writer == Writer::kFlashMemory) {
    if (chkreq(u) == 0 && chksave(u) == 0) {
      crt(u, kFlashWritten);
    } else {
      crt(u, u.rs.ERR);
    }
  } else {
    crt(u, chkcmpr(u) == 0 ? kFlashWritten : u.rs.ERR);
  }
}

// What both runs do once the Write-Data file name is settled.
void writer_run(Unit& u, Writer writer) {
  RunState& rs = u.rs;
  // The block write opens the file itself; here it is only probed. A directory opens on
  // this host but holds no data: it is not found, as on DOS.
  std::FILE* probe = dos_fopen(rs.FILENAME.data(), "rb");
  struct stat st {};
  const bool found = probe != nullptr && ::fstat(::fileno(probe), &st) == 0 && !S_ISDIR(st.st_mode);
  if (probe != nullptr) std::fclose(probe);
  if (!found) {
    crt(u, kWriteDataNotFound);
    return;
  }

  rs.txaddr = 0;
  rs.txa = 0;
  rs.FULLCHK = 0;
  rs.SCW_CNT = 0;
  if (code_count(rs, 60) == 0 || (code_count(rs, 62) == 0 && code_count(rs, 63) == 0)) {
    crt(u, kNoEraseWriteDescription);
    return;
  }

  rs.SCTFLG = 1;
  for (;;) {
    if (rs.SCTFLG == 1) {
      const int result = sectreq(u);  // the opening designation, code 3
      rs.SCTFLG = 0;
      if (result != 0) {
        crt(u, rs.ERR);
        return;
      }
      watch::walk_begin(u);
    }
    // The index is tested before the entry is read: never past the 17 entries.
    if (rs.SCW_CNT >= kAreaEntries || rs.SCW_ADR[rs.SCW_CNT].cw_scw == 0) {
      watch::walk_end(u);
      final_step(u, writer);
      return;
    }
    watch::entry_begin(u, rs.SCW_CNT);
    const bool ok = run_entry(u, rs.SCW_ADR[rs.SCW_CNT]) == 0;
    watch::entry_end(u, rs.SCW_CNT, ok);
    if (!ok) {
      watch::walk_end(u);
      crt(u, rs.ERR);
      return;
    }
    ++rs.SCW_CNT;
  }
}

}  // namespace

bool flash_memory_writer(Unit& u) {
  RunState& rs = u.rs;
  crt(u, kWriteFlashPrompt);
  if (fnamein(u, rs.FILENAME) != 0) {
    crt(u, kWriteFileNameInputDiscontinued);
    return true;
  }
  if (rs.FILENAME[0] == '\0') filename_from_editfile(rs);
  crt(u, kWritingFlash);
  writer_run(u, Writer::kFlashMemory);
  return false;
}

void gang_writer(Unit& u) {
  filename_from_editfile(u.rs);
  crt(u, kGangWriting);
  writer_run(u, Writer::kGang);
}

}  // namespace tuflash
