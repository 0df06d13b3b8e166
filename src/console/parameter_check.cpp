// The pre-flight check (see parameter_check.h). HEX files are read here the way item 5
// reads them (the record mark, the 128-character record buffer, get_rec for the fields,
// the 1-Mbyte image), with the record's type and checksum read in full besides, so that
// what item 5 passes over or would refuse can be named with its line.
#include "console/parameter_check.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "base/dos_name.h"
#include "settings/run_state.h"
#include "writedata/hex_record.h"

namespace tuflash {

namespace {

constexpr std::size_t kRecordBuffer = 128;  // item 5's record buffer
// 1 Mbyte: valid addresses are 00000 to FFFFF, and this is also the length of each table of flags
// indexed by address.
constexpr std::uint32_t kImageSize = 0x100000;
constexpr std::int32_t kSegmentSize = 0x10000;

// The result is cut at 255 characters. The arguments go straight to snprintf, so they must match
// the conversions, and a std::string has to be passed as c_str().
std::string format(const char* fmt, auto... args) {
  char text[256];
  std::snprintf(text, sizeof text, fmt, args...);
  return text;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes of a record text written in hexadecimal digits; false when a character is not
// a digit or one is left over.
bool record_bytes(std::string_view text, std::vector<std::uint8_t>& bytes) {
  // An odd length is refused first, so text[i + 1] exists in every pass of the loop. After a bad
  // digit the bytes decoded before it stay in `bytes`, and callers have to look at its size.
  if (text.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = hex_digit(text[i]);
    const int low = hex_digit(text[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return true;
}

// What a record of a type item 5 passes over does to the data: a finding, or none.
void passed_over(HexFileCheck& file, int line, int type, const std::vector<std::uint8_t>& b) {
  // The bytes are the count, two of address, the type, then the data, then the checksum, so the
  // first two data bytes are b[4] and b[5]. A record too short to hold them counts as 0 and gives
  // no finding.
  const unsigned value = b.size() >= 6 ? (b[4] << 8 | b[5]) : 0;
  switch (type) {
    // kIgnored is for records that lose no data; status() leaves such findings out.
    case 3:
      file.findings.push_back({HexFinding::kIgnored, line,
                               "start segment address (type 03) passed over; it carries no data"});
      break;
    case 4:
      // Address 0000 is where the data goes anyway, so passing it over changes nothing.
      if (value != 0) {
        file.findings.push_back(
            {HexFinding::kPassedOver, line,
             format("extended linear address %04X (type 04) passed over: the data after it "
                    "is placed as if it were 0000",
                    value)});
      }
      break;
    case 5: {
      // The first byte is made unsigned before the shift by 24, which could otherwise reach the
      // sign bit of an int. Data 00 00 01 00 gives 00000100.
      const unsigned start =
          b.size() >= 8 ? (unsigned{b[4]} << 24 | b[5] << 16 | b[6] << 8 | b[7]) : 0;
      if (start != 0) {
        file.findings.push_back(
            {HexFinding::kIgnored, line,
             format("start linear address %08X (type 05) passed over; it carries no data", start)});
      }
      break;
    }
    default:
      file.findings.push_back(
          {HexFinding::kPassedOver, line, format("record type %02X passed over", type)});
  }
}

// One record text (after the ':'), line `line`. False when item 5 would stop here.
// NOLINTNEXTLINE(readability-function-cognitive-complexity): one switch over the record kinds
bool check_record(HexFileCheck& file, char* rec, std::size_t len, int line) {
  std::vector<std::uint8_t> bytes;
  const bool hex = record_bytes(std::string_view(rec, len), bytes);
  // The type digits are at 6 and 7, after two of count and four of address. They are read from the
  // text itself, so the type is known even when another character spoils the record; -1 means
  // unreadable.
  const int type = len >= 8 && hex_digit(rec[6]) >= 0 && hex_digit(rec[7]) >= 0
                       ? hex_digit(rec[6]) * 16 + hex_digit(rec[7])
                       : -1;
  // Faults found up to get_rec() are noted without stopping. Whether the record is taken is
  // decided by get_rec() alone, so one record can give several findings.
  if (!hex) {
    file.findings.push_back(
        {HexFinding::kNotHex, line, "characters that are not hexadecimal digits"});
  } else if (bytes.size() >= 5 && bytes.size() == 5u + bytes[0]) {
    unsigned sum = 0;
    for (std::uint8_t b : bytes) sum += b;
    if ((sum & 0xFF) != 0) {
      // The excess of the sum is taken off the checksum found. For 01 00 00 00 07 F9 the sum is
      // 0x101, the excess 01, and F8 is wanted. Adding 0x100 keeps the difference from going below
      // zero.
      const unsigned want = (bytes.back() + 0x100 - (sum & 0xFF)) & 0xFF;
      file.findings.push_back(
          {HexFinding::kChecksum, line,
           format("checksum %02X, the record's bytes give %02X (item 5 does not read it)",
                  bytes.back(), want)});
    }
  }
  if (type >= 0) ++file.records_by_type[type];
  if (type >= 0 && rec[6] != '0') {
    file.findings.push_back(
        {HexFinding::kMisreadType, line,
         format("record type %02X is read by item 5 as type 0%c", type, rec[7])});
  }

  std::int32_t addr = 0;
  int blen = 0;
  // The result selects the effect: 0 for a record that places no data, 1 for data, 2 for the end
  // record, anything else for a record that is refused.
  switch (get_rec(rec, len, &addr, &blen)) {
    case 0:
      // Type 02 is left out because the segment record is used, not passed over.
      if (type != 2 && type >= 0) passed_over(file, line, type, bytes);
      return true;
    case 1: {
      // Without this, the last address worked out below would lie one before the record's start.
      if (blen == 0) return true;
      const std::int32_t base = rs.pa * 16;
      // `head` is the part of the record that fits before the end of the segment; the rest wraps
      // to the segment's start. With pa 1000, lad FFFF and two bytes, head is 1, and the bytes go
      // to 1FFFF and 10000.
      const int head = blen < kSegmentSize - rs.lad ? blen : kSegmentSize - rs.lad;
      // The highest address touched: the segment's last byte when the record wraps, else that of
      // its own last byte. With pa F800, lad FFF0 and one byte it is 107FF0, beyond the image.
      const std::int32_t last = head < blen ? base + kSegmentSize - 1 : base + rs.lad + blen - 1;
      if (last >= static_cast<std::int32_t>(kImageSize)) {
        file.findings.push_back(
            {HexFinding::kRefused, line,
             format("data at %05X lies beyond the 1-Mbyte image (message 5)", addr)});
        // Left before anything is marked, so a refused record adds neither addresses nor bytes.
        // The check above also keeps the index into `placed` within its size.
        return false;
      }
      for (int k = 0; k < blen; ++k) {
        const std::uint32_t a = static_cast<std::uint32_t>(base + ((rs.lad + k) % kSegmentSize));
        // any_data makes the first byte set both ends of the range, whatever they held before.
        if (!file.any_data || a < file.low) file.low = a;
        if (!file.any_data || a > file.high) file.high = a;
        file.any_data = true;
        file.placed[a] = true;
      }
      // Counts bytes read, not addresses: data placed twice at one address counts twice.
      file.data_bytes += static_cast<std::uint32_t>(blen);
      return true;
    }
    case 2:
      // Ends the loop in check_hex_text(); text after the end record is not looked at.
      file.ended = true;
      return true;
    default:
      // The byte count tells the two refusals apart: within the limit the record must be too short
      // for it, above it the count itself is the reason. An empty `bytes` is tested first, as
      // bytes[0] would not exist.
      file.findings.push_back(
          {HexFinding::kRefused, line,
           bytes.empty() || bytes[0] <= kMaxRecordBytes
               ? std::string("record shorter than its byte count says (message 5)")
               : format("%u data bytes in one record, more than item 5 takes (16; message 5)",
                        unsigned{bytes[0]})});
      return false;
  }
}

// The contents of a file named the DOS way; false with the OS's reason.
bool read_dos_file(const std::string& dos_name, std::string& bytes, std::string& error) {
  std::FILE* file = dos_fopen(dos_name, "rb");
  if (file == nullptr) {
    error = std::strerror(errno);
    return false;
  }
  char buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, file)) > 0;) bytes.append(buf, n);
  // fread gives 0 at the end of the file and on an error alike; ferror separates them. The reason
  // is taken before fclose, which may change errno. After a failure `bytes` may hold the part
  // already read.
  const bool ok = std::ferror(file) == 0;
  if (!ok) error = std::strerror(errno);
  std::fclose(file);
  return ok;
}

// Data bytes that no write area sends, as ranges.
void check_coverage(CheckReport& report) {
  std::vector<bool> placed(kImageSize, false);
  for (const HexFileCheck& f : report.hex_files) {
    // A file that could not be opened has an empty table and adds nothing.
    for (std::uint32_t a = 0; a < f.placed.size(); ++a) {
      if (f.placed[a]) placed[a] = true;
    }
  }
  std::vector<bool> sent(kImageSize, false);
  for (const WalkedEntry& area : report.areas) {
    if (area.kind != 3) continue;
    // Runs to sent_end, not to the end of the area given, because whole blocks are sent and may
    // reach further. An area past the image is cut at its end.
    for (std::uint32_t a = static_cast<std::uint32_t>(area.adr1);
         a < area.sent_end && a < kImageSize; ++a) {
      sent[a] = true;
    }
  }
  for (std::uint32_t a = 0; a < kImageSize;) {
    if (!placed[a] || sent[a]) {
      ++a;
      continue;
    }
    // The stretch has at least the byte at `a`, so the outer loop moves on each time. Data at
    // 1F0-1FF with blocks sent up to 100 gives 001F0-001FF, 16 bytes.
    std::uint32_t end = a;
    while (end < kImageSize && placed[end] && !sent[end]) ++end;
    report.findings.push_back(
        format("data at %05X-%05X (%u bytes) lies outside every write area: no run writes it", a,
               end - 1, end - a));
    a = end;
  }
}

}  // namespace

// A refused parameter file comes before everything else. Otherwise the result is clean only if
// there are no findings of the report's own, every HEX file was opened and reached its end record,
// and their findings are all kIgnored.
int CheckReport::status() const {
  if (message != 0) return 3;  // as a run: the parameter file refused
  bool clean = findings.empty();
  for (const HexFileCheck& f : hex_files) {
    if (!f.open_error.empty() || !f.ended) clean = false;
    for (const HexFinding& h : f.findings) {
      if (h.kind != HexFinding::kIgnored) clean = false;
    }
  }
  return clean ? kCheckClean : kCheckFindings;
}

// Splits the text into records and has check_record() judge each. After a record that would stop
// item 5 it goes on to the end record, so later faults are told too, and `stopped` remembers that
// item 5 would not have got there. It leaves rs.pa changed.
HexFileCheck check_hex_text(std::string_view bytes) {
  HexFileCheck file;
  file.placed.assign(kImageSize, false);
  rs.pa = 0;  // every HEX file starts in segment 0
  std::size_t pos = 0;
  int line = 1;
  char rec[kRecordBuffer];
  bool stopped = false;
  while (!file.ended && pos < bytes.size()) {
    const char c = bytes[pos++];
    // Lines are counted at LF, so a CR LF pair counts once.
    if (c == '\n') ++line;
    if (c == ' ' || c == '\n' || c == '\r') continue;
    if (c != ':') {
      // Stray text is told only while nothing has stopped the reading; the rest of its line is
      // skipped, so a word gives one finding and not one for each letter.
      if (!stopped) {
        file.findings.push_back(
            {HexFinding::kRefused, line, format("'%c' outside a record (message 5)", c)});
      }
      stopped = true;
      while (pos < bytes.size() && bytes[pos] != '\n' && bytes[pos] != '\r') ++pos;
      continue;
    }
    std::size_t len = 0;
    bool too_long = false;
    while (pos < bytes.size() && bytes[pos] != '\r' && bytes[pos] != '\n') {
      // The buffer takes exactly 128 characters; the next one sets the flag. The rest is read
      // without being stored, so that the following record starts in the right place.
      if (len == sizeof rec) too_long = true;
      if (!too_long) rec[len++] = bytes[pos];
      ++pos;
    }
    if (too_long) {
      file.findings.push_back(
          {HexFinding::kRefused, line, "record longer than 128 characters (message 5)"});
      stopped = true;
      continue;
    }
    if (!check_record(file, rec, len, line)) stopped = true;
  }
  if (stopped) file.ended = false;  // item 5 stops before its end record
  return file;
}

CheckReport check_parameters() {
  CheckReport report;
  // The defaults go in first because the parameter file sets only the codes it names. This also
  // wipes what the run state held before the check.
  set_defaults();
  report.message = paramtext(&report.fault);
  if (report.message != 0) {
    // The return value only tells that the file was refused; the message number is in rs.ERR.
    report.message = rs.ERR;
    return report;
  }
  report.areas = walk_area_list();

  report.write_data_name = std::string(field_text(rs.EDITFILE));
  const std::filesystem::path path = dos_host_path(report.write_data_name);
  std::error_code ec;
  report.write_data_exists = std::filesystem::is_regular_file(path, ec);
  // A file not there yet counts as a full image, the size item 5 makes it, so areas inside the
  // image give no finding.
  report.write_data_size =
      report.write_data_exists ? std::filesystem::file_size(path, ec) : std::uint64_t{kImageSize};

  if (code_count(60) == 0) {
    report.findings.push_back("no HEX file (code 60): item 5 gives message 4");
  }
  // Without a code 60 line both this finding and the one above appear, one for item 5 and one for
  // the writer run.
  if (code_count(60) == 0 || (code_count(62) == 0 && code_count(63) == 0)) {
    report.findings.push_back(
        "a writer run needs a HEX file (60) and an erase (62) or write (63) area: message 42");
  }
  for (const DosName& entry : rs.HEXFILE) {
    // The first empty name ends the list.
    if (entry[0] == '\0') break;
    const std::string name = dos_join(field_text(rs.HEXDRV), entry.data());
    std::string bytes;
    std::string error;
    HexFileCheck file;
    if (read_dos_file(name, bytes, error)) {
      file = check_hex_text(bytes);
    } else {
      // The file stays in the report with its reason and an empty table, and the remaining files
      // are still checked.
      file.open_error = error;
    }
    file.name = name;
    report.hex_files.push_back(std::move(file));
  }
  for (const WalkedEntry& area : report.areas) {
    if (area.kind == 3 && area.sent_end > report.write_data_size) {
      // The range starts at the file's end, or at the area's start when the whole area is past it.
      // An area from 0 sent to 200 with a file of 0x180 bytes gives 000180-0001FF.
      const std::uint32_t from =
          std::max<std::uint32_t>(static_cast<std::uint32_t>(area.adr1),
                                  static_cast<std::uint32_t>(report.write_data_size));
      report.findings.push_back(
          format("entry %d sends %06X-%06X past the end of the Write-Data file: sent as 0xFF",
                 area.index, from, area.sent_end - 1));
    }
  }
  check_coverage(report);
  // The tables have a flag for each of the 1048576 addresses in every file and serve the coverage
  // check alone.
  for (HexFileCheck& f : report.hex_files) f.placed.clear();
  return report;
}

// NOLINTNEXTLINE(readability-function-cognitive-complexity): the report's sections in order
std::string format_check(const CheckReport& report) {
  std::string out;
  auto line = [&](const std::string& text) { out += text + "\n"; };
  if (report.message != 0) {
    std::string where = report.fault.file.empty() ? "parameter file" : report.fault.file;
    if (report.fault.line > 0) where += format(" line %d", report.fault.line);
    line(where + format(": refused (message %d): ", report.message) + report.fault.what);
    if (!report.fault.text.empty()) line("  " + report.fault.text);
    return out;
  }
  line("Parameter file " + report.fault.file + ": accepted");
  static const char* const kParity[] = {"none", "odd", "?", "even"};
  line(format("  20 speed              %d bit/s", rs.BAUDRATE));
  // The mask keeps the index within the four names, whatever the setting holds.
  line(format("  21 parity             %s", kParity[rs.PARITY & 3]));
  line(format("  22 stop bits          %g", rs.STOPBIT));
  // The setting is stored less 5: 3 stands for 8 data bits.
  line(format("  23 data bits          %d", rs.BITLENGTH + 5));
  auto ticks = [&](int code, const char* name, long value) {
    line(format("  %d %-18s %ld ticks%s", code, name, value,
                code_count(code) == 0 ? " (default)" : ""));
  };
  ticks(30, "TXTIME", rs.TXTIME);
  ticks(31, "TXDELY", rs.TXDELY);
  ticks(50, "ACKTIME", rs.ACKTIME);
  ticks(51, "ENDTIME", rs.ENDTIME);
  ticks(52, "SECTTIME", rs.SECTTIME);
  ticks(53, "CLRTIME", rs.CLRTIME);
  ticks(54, "CHKTIME", rs.CHKTIME);
  std::string hex_names;
  for (const DosName& entry : rs.HEXFILE) {
    if (entry[0] != '\0') hex_names += std::string(hex_names.empty() ? "" : " ") + entry.data();
  }
  line("  60 HEX files          " + (hex_names.empty() ? std::string("(none)") : hex_names));
  line("  70 Write-Data file    " + report.write_data_name +
       (code_count(70) == 0 ? " (default)" : ""));
  line(std::string("  71 HEX directory      ") + rs.HEXDRV.data() +
       (code_count(71) == 0 ? " (default)" : ""));
  line(format("  72 Full Check-Sum     %08X%s", rs.FULLCHKSUM,
              code_count(72) == 0 ? " (none given)" : ""));

  line("Area list (a writer run designates sector-size code 3 first):");
  if (report.areas.empty()) line("  (empty)");
  for (const WalkedEntry& a : report.areas) {
    if (a.kind == 1) {
      line(format("  %2d %-11s code %d", a.index, area_kind_name(a.kind), a.adr1));
    } else if (a.kind == 2) {
      line(format("  %2d %-11s start %06X operand %04X", a.index, area_kind_name(a.kind), a.adr1,
                  a.adr2));
    } else {
      // adr2 and sent_end are exclusive, so 1 is taken off for display: 0 and 200 print as
      // 000000-0001FF, 512 bytes.
      line(format("  %2d %-11s %06X-%06X, %u bytes: %u blocks of %d, %06X-%06X sent", a.index,
                  area_kind_name(a.kind), a.adr1, a.adr2 - 1, a.adr2 - a.adr1, a.blocks,
                  a.block_size, a.adr1, a.sent_end - 1));
    }
  }
  if (report.write_data_exists) {
    line(format("Write-Data file %s: %llu bytes", report.write_data_name.c_str(),
                static_cast<unsigned long long>(report.write_data_size)));
  } else {
    line("Write-Data file " + report.write_data_name +
         ": not there yet (item 5 makes it, 1048576 bytes)");
  }
  for (const HexFileCheck& f : report.hex_files) {
    if (!f.open_error.empty()) {
      // A file that was not opened has no records or range to show.
      line("HEX file " + f.name + ": cannot be opened: " + f.open_error + " (message 4)");
      continue;
    }
    std::string types;
    for (const auto& [type, n] : f.records_by_type) {
      types += format("%s%u of type %02X", types.empty() ? "" : ", ", n, type);
    }
    line("HEX file " + f.name + ": " + (types.empty() ? std::string("no records") : types));
    if (f.any_data) {
      line(format("  data %05X-%05X, %u bytes", f.low, f.high, f.data_bytes));
    }
    if (!f.ended) line("  item 5 does not reach an end record here (message 5)");
    for (const HexFinding& h : f.findings) {
      line(format("  line %d: ", h.line) + h.what);
    }
  }
  for (const std::string& finding : report.findings) line(finding);
  // Ignored records are listed above even when this line says that every byte is used, since they
  // do not affect the status.
  line(report.status() == kCheckClean ? "Every data byte is used." : "Findings above.");
  return out;
}

}  // namespace tuflash
