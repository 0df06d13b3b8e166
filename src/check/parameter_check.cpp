// The pre-flight check (see parameter_check.h). HEX files are read here the way item 5
// reads them (the record mark, the 128-character record buffer, get_rec for the fields,
// the 1-Mbyte image), with the record's type and checksum read in full besides, so that
// what item 5 passes over or would refuse can be named with its line.
#include "check/parameter_check.h"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <span>

#include "base/dos_name.h"
#include "base/dos_text.h"
#include "base/unique_fd.h"
#include "protocol/unit.h"
#include "settings/run_state.h"
#include "writedata/hex_record.h"
#include "writedata/image_layout.h"

namespace tuflash {

namespace {

constexpr std::size_t kRecordBuffer = 128;  // item 5's record buffer

std::string format(const char* fmt, auto... args) {
  char text[256];
  std::snprintf(text, sizeof text, fmt, args...);
  return text;
}

// The value of each character as a hexadecimal digit, -1 for those that are none.
constexpr std::array<std::int8_t, 256> kHexDigits = [] {
  std::array<std::int8_t, 256> values{};
  values.fill(-1);
  for (int i = 0; i < 10; ++i) values['0' + i] = static_cast<std::int8_t>(i);
  for (int i = 0; i < 6; ++i) {
    values['a' + i] = values['A' + i] = static_cast<std::int8_t>(10 + i);
  }
  return values;
}();

int hex_digit(char c) { return kHexDigits[static_cast<unsigned char>(c)]; }

// A character as a finding names it: 'G', or its code when it does not show.
std::string shown(char c) {
  const auto code = static_cast<unsigned char>(c);
  return code > 0x20 && code < 0x7F ? format("'%c'", c) : format("the byte %02X", code);
}

// The first character of `text` that is not a hexadecimal digit, or npos.
std::size_t first_not_hex(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (hex_digit(text[i]) < 0) return i;
  }
  return std::string_view::npos;
}

// The bytes of a record text of hexadecimal digits, two a byte, into `to` (which holds
// half the record buffer); how many.
std::size_t record_bytes(std::string_view text, std::uint8_t* to) {
  std::size_t n = 0;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    to[n++] = static_cast<std::uint8_t>(hex_digit(text[i]) * 16 + hex_digit(text[i + 1]));
  }
  return n;
}

// A finding about line `line`, or one more line of an earlier finding alike: `alike` says
// what such lines share ("": `what` does).
void add(HexFileCheck& file, HexFinding::Kind kind, int line, std::string what,
         std::string alike = "") {
  const std::string& key = alike.empty() ? what : alike;
  for (HexFinding& h : file.findings) {
    if (h.kind == kind && (h.alike.empty() ? h.what : h.alike) == key) {
      h.last_line = line;
      ++h.lines;
      return;
    }
  }
  file.findings.push_back({kind, line, std::move(what), std::move(alike), line, 1});
}

// What a record of a type item 5 passes over does to the data: a finding, or none.
void passed_over(HexFileCheck& file, int line, int type, std::span<const std::uint8_t> b) {
  const unsigned value = b.size() >= 6 ? (b[4] << 8 | b[5]) : 0;
  switch (type) {
    case 3:
      add(file, HexFinding::kIgnored, line,
          "start segment address (type 03) passed over; it carries no data");
      break;
    case 4:
      if (value != 0) {
        add(file, HexFinding::kPassedOver, line,
            format("extended linear address %04X (type 04) passed over: the data after it "
                   "is placed as if it were 0000",
                   value),
            "extended linear addresses other than 0000 (type 04) passed over: the data after "
            "them is placed as if they were 0000");
      }
      break;
    case 5: {
      const unsigned start =
          b.size() >= 8 ? (unsigned{b[4]} << 24 | b[5] << 16 | b[6] << 8 | b[7]) : 0;
      if (start != 0) {
        add(file, HexFinding::kIgnored, line,
            format("start linear address %08X (type 05) passed over; it carries no data", start),
            "start linear addresses (type 05) passed over; they carry no data");
      }
      break;
    }
    default:
      add(file, HexFinding::kPassedOver, line, format("record type %02X passed over", type));
  }
}

// The byte count against the record's length, and the checksum, of a record of digits.
void check_sum(HexFileCheck& file, std::span<const std::uint8_t> bytes, int line) {
  const std::size_t want = bytes.empty() ? 5 : 5u + bytes[0];
  if (bytes.size() != want) {
    add(file, HexFinding::kLength, line,
        format("a record of %zu bytes, where a byte count of %02zX makes %zu: the count or "
               "the record is wrong",
               bytes.size(), want - 5, want),
        "records whose length does not match their byte count");
    return;
  }
  unsigned sum = 0;
  for (std::uint8_t b : bytes) sum += b;
  if ((sum & 0xFF) != 0) {
    const unsigned right = (bytes.back() + 0x100 - (sum & 0xFF)) & 0xFF;
    add(file, HexFinding::kChecksum, line,
        format("checksum %02X, the record's bytes give %02X (item 5 does not read it)",
               bytes.back(), right),
        "checksums that do not match the record's bytes (item 5 does not read them)");
  }
}

// The `n` image bytes from `at` hold data of the file.
void mark_placed(HexFileCheck& file, std::int32_t at, int n) {
  for (int k = 0; k < n; ++k) {
    const auto a = static_cast<std::uint32_t>(at + k);
    if (!file.any_data || a < file.low) file.low = a;
    if (!file.any_data || a > file.high) file.high = a;
    file.any_data = true;
    file.placed[a] = true;
  }
}

// One record text (after the ':'), line `line`. False when item 5 would stop here.
// NOLINTNEXTLINE(readability-function-cognitive-complexity): one switch over the record kinds
bool check_record(RunState& rs, HexFileCheck& file, char* rec, std::size_t len, int line) {
  // Blanks after the checksum are no part of the record.
  std::size_t used = len;
  while (used > 0 && (rec[used - 1] == ' ' || rec[used - 1] == '\t')) --used;
  const std::string_view text(rec, used);
  const std::size_t bad = first_not_hex(text);
  const bool hex = bad == std::string_view::npos && used % 2 == 0;
  std::uint8_t raw[kRecordBuffer / 2];
  const std::span<const std::uint8_t> bytes(
      raw, bad == std::string_view::npos ? record_bytes(text, raw) : 0);
  const int type = len >= 8 && hex_digit(rec[6]) >= 0 && hex_digit(rec[7]) >= 0
                       ? hex_digit(rec[6]) * 16 + hex_digit(rec[7])
                       : -1;
  if (bad != std::string_view::npos) {
    add(file, HexFinding::kNotHex, line,
        shown(text[bad]) + format(" in column %zu is not a hexadecimal digit", bad + 2),
        "characters that are not hexadecimal digits");
  } else if (!hex) {
    add(file, HexFinding::kNotHex, line,
        "an odd number of hexadecimal digits: one is missing or left over");
  }
  if (type >= 0) ++file.records_by_type[type];
  if (type >= 0 && rec[6] != '0') {
    add(file, HexFinding::kMisreadType, line,
        format("record type %02X is read by item 5 as type 0%c", type, rec[7]));
  }

  std::int32_t addr = 0;
  int blen = 0;
  const int decoded = get_rec(rs, rec, len, &addr, &blen);  // data records overwrite `rec`
  if (decoded >= 0 && hex) check_sum(file, bytes, line);
  switch (decoded) {
    case 0:
      if (type != 2 && type >= 0) passed_over(file, line, type, bytes);
      return true;
    case 1: {
      if (blen == 0) return true;
      const RecordPlacement p = place_record(rs.pa, rs.lad, blen);
      if (!p.fits) {
        add(file, HexFinding::kRefused, line,
            format("data at %05X lies beyond the 1-Mbyte image (message 5)", addr),
            "data beyond the 1-Mbyte image (message 5)");
        return false;
      }
      mark_placed(file, p.at, p.head);
      mark_placed(file, p.wrap_at, p.tail);
      file.data_bytes += static_cast<std::uint32_t>(blen);
      return true;
    }
    case 2:
      file.ended = true;
      return true;
    default: {
      const int count = used >= 2 && hex_digit(rec[0]) >= 0 && hex_digit(rec[1]) >= 0
                            ? hex_digit(rec[0]) * 16 + hex_digit(rec[1])
                            : 0;
      if (count > kMaxRecordBytes) {
        add(file, HexFinding::kRefused, line,
            format("%d data bytes in one record, more than item 5 takes (16; message 5)", count),
            "records of over 16 data bytes, more than item 5 takes (message 5)");
      } else {
        add(file, HexFinding::kRefused, line,
            "record shorter than its byte count says (message 5)");
      }
      return false;
    }
  }
}

// The next character of `in` without taking it, or -1 at its end.
int next_char(DosText& in) {
  const std::string_view ahead = in.peek();
  return ahead.empty() ? -1 : static_cast<unsigned char>(ahead[0]);
}

// Takes the rest of the line up to its CR or LF (left for the caller), the first `size`
// characters into `to`; how many there were.
std::size_t collect_line(DosText& in, char* to, std::size_t size) {
  std::size_t n = 0;
  for (int c; (c = next_char(in)) >= 0 && c != '\r' && c != '\n'; in.take(1)) {
    if (n < size) to[n] = static_cast<char>(c);
    ++n;
  }
  return n;
}

// A HEX file's text, read as item 5 reads it (DOS text: a 0x1A ends it), to its end
// record; past a record that item 5 would refuse, on to the text's end, so that every
// finding is told.
HexFileCheck check_hex(RunState& rs, DosText& in) {
  HexFileCheck file;
  file.placed.assign(kImageSize, false);
  rs.pa = 0;  // every HEX file starts in segment 0
  int line = 1;
  char rec[kRecordBuffer];
  bool stopped = false;
  for (int c; !file.ended && (c = in.get()) >= 0;) {
    // A line ends at an LF, or at a CR that no LF follows.
    if (c == '\n' || (c == '\r' && next_char(in) != '\n')) ++line;
    if (c == ' ' || c == '\n' || c == '\r') continue;
    if (c != ':') {
      if (!stopped) {
        add(file, HexFinding::kRefused, line,
            shown(static_cast<char>(c)) + " outside a record (message 5)");
      }
      stopped = true;
      collect_line(in, nullptr, 0);
      continue;
    }
    const std::size_t len = collect_line(in, rec, sizeof rec);
    if (len > sizeof rec) {
      add(file, HexFinding::kRefused, line, "record longer than 128 characters (message 5)");
      stopped = true;
    } else if (!check_record(rs, file, rec, len, line)) {
      stopped = true;
    }
  }
  if (stopped) file.ended = false;  // item 5 stops before its end record
  return file;
}

// One HEX file named the DOS way, as item 5 opens it.
HexFileCheck check_hex_file(RunState& rs, const std::string& name) {
  HexFileCheck file;
  UniqueFd fd(dos_open(name, O_RDONLY));
  if (fd.ok()) {
    DosText in(fd.get());
    file = check_hex(rs, in);
  } else {
    file.open_error = std::strerror(errno);
  }
  file.name = name;
  return file;
}

// Every HEX file the run state names, in the order item 5 reads them.
std::vector<HexFileCheck> check_hex_files(RunState& rs) {
  std::vector<HexFileCheck> files;
  for (const DosName& entry : rs.HEXFILE) {
    if (entry[0] == '\0') break;
    files.push_back(check_hex_file(rs, dos_join(field_text(rs.HEXDRV), entry.data())));
  }
  return files;
}

// A finding that keeps item 5 from building what the records mean.
bool blocks(const HexFinding& h) { return h.kind != HexFinding::kIgnored; }

constexpr const char* kNoEndRecord = "item 5 does not reach an end record here (message 5)";

// Data bytes that no write area sends, as ranges.
void check_coverage(CheckReport& report) {
  std::vector<bool> placed(kImageSize, false);
  for (const HexFileCheck& f : report.hex_files) {
    for (std::uint32_t a = 0; a < f.placed.size(); ++a) {
      if (f.placed[a]) placed[a] = true;
    }
  }
  std::vector<bool> sent(kImageSize, false);
  for (const WalkedEntry& area : report.areas) {
    if (area.kind != 3) continue;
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
    std::uint32_t end = a;
    while (end < kImageSize && placed[end] && !sent[end]) ++end;
    report.findings.push_back(
        format("data at %05X-%05X (%u bytes) lies outside every write area: no run writes it", a,
               end - 1, end - a));
    a = end;
  }
}

}  // namespace

std::string HexFinding::text() const {
  if (lines == 1) return format("line %d: ", line) + what;
  return format("lines %d to %d (%u lines): ", line, last_line, lines) +
         (alike.empty() ? what : alike);
}

bool hex_file_passes(const HexFileCheck& file) {
  if (!file.open_error.empty()) return true;
  return file.ended && std::none_of(file.findings.begin(), file.findings.end(), blocks);
}

bool HexPrecheck::passes() const {
  return std::all_of(files.begin(), files.end(), hex_file_passes);
}

std::vector<std::string> HexPrecheck::findings() const {
  std::vector<std::string> lines;
  for (const HexFileCheck& f : files) {
    if (hex_file_passes(f)) continue;
    bool refused = false;
    for (const HexFinding& h : f.findings) {
      if (blocks(h)) lines.push_back(f.name + " " + h.text());
      refused = refused || h.kind == HexFinding::kRefused;
    }
    // A refused record stops item 5 before the end record: no more to tell.
    if (!f.ended && !refused) lines.push_back(f.name + ": " + kNoEndRecord);
  }
  return lines;
}

HexPrecheck precheck_hex_files(RunState& rs) {
  const std::int32_t pa = rs.pa;
  const std::int32_t lad = rs.lad;
  HexPrecheck check;
  check.files = check_hex_files(rs);
  for (HexFileCheck& f : check.files) f.placed = {};
  rs.pa = pa;
  rs.lad = lad;
  return check;
}

std::vector<std::string> hex_recipe() {
  return {
      "HEX files that item 5 reads as meant (data records of 16 bytes at most, segment",
      "addresses) are made from a HEX file by either of",
      "  objcopy -I ihex -O ihex IN.HEX OUT.HEX",
      "  srec_cat IN.HEX -intel -o OUT.HEX -intel -address-length=3 -output-block-size=16",
      "and from a binary image that starts at 8000 by",
      "  objcopy -I binary -O ihex --change-addresses 0x8000 app.bin OUT.HEX",
      "Neither takes wrong checksums or digits: make such a file again from its source.",
  };
}

int CheckReport::status() const {
  if (message != 0) return 3;  // as a run: the parameter file refused
  bool clean = findings.empty();
  for (const HexFileCheck& f : hex_files) {
    if (!f.open_error.empty() || !hex_file_passes(f)) clean = false;
  }
  return clean ? kCheckClean : kCheckFindings;
}

HexFileCheck check_hex_text(RunState& rs, std::string_view bytes) {
  DosText in(bytes);
  return check_hex(rs, in);
}

CheckReport check_parameters(Unit& unit) {
  RunState& rs = unit.rs;
  CheckReport report;
  set_defaults(rs);
  report.message = paramtext(unit.link.host(), rs, &report.fault);
  if (report.message != 0) {
    report.message = rs.ERR;
    return report;
  }
  report.areas = walk_area_list(rs);

  report.write_data_name = std::string(field_text(rs.EDITFILE));
  const std::filesystem::path path = dos_host_path(report.write_data_name);
  std::error_code ec;
  report.write_data_exists = std::filesystem::is_regular_file(path, ec);
  report.write_data_size =
      report.write_data_exists ? std::filesystem::file_size(path, ec) : std::uint64_t{kImageSize};

  if (code_count(rs, 60) == 0) {
    report.findings.push_back("no HEX file (code 60): item 5 gives message 4");
  }
  if (code_count(rs, 60) == 0 || (code_count(rs, 62) == 0 && code_count(rs, 63) == 0)) {
    report.findings.push_back(
        "a writer run needs a HEX file (60) and an erase (62) or write (63) area: message 42");
  }
  report.hex_files = check_hex_files(rs);
  for (const WalkedEntry& area : report.areas) {
    if (area.kind == 3 && area.sent_end > report.write_data_size) {
      const std::uint32_t from =
          std::max<std::uint32_t>(static_cast<std::uint32_t>(area.adr1),
                                  static_cast<std::uint32_t>(report.write_data_size));
      report.findings.push_back(
          format("entry %d sends %06X-%06X past the end of the Write-Data file: sent as 0xFF",
                 area.index, from, area.sent_end - 1));
    }
  }
  check_coverage(report);
  for (HexFileCheck& f : report.hex_files) f.placed.clear();
  return report;
}

// NOLINTNEXTLINE(readability-function-cognitive-complexity): the report's sections in order
std::string format_check(const CheckReport& report, RunState& rs) {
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
  line(format("  21 parity             %s", kParity[rs.PARITY & 3]));
  line(format("  22 stop bits          %g", rs.STOPBIT));
  line(format("  23 data bits          %d", rs.BITLENGTH + 5));
  auto ticks = [&](int code, const char* name, long value) {
    line(format("  %d %-18s %ld ticks%s", code, name, value,
                code_count(rs, code) == 0 ? " (default)" : ""));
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
       (code_count(rs, 70) == 0 ? " (default)" : ""));
  line(std::string("  71 HEX directory      ") + rs.HEXDRV.data() +
       (code_count(rs, 71) == 0 ? " (default)" : ""));
  line(format("  72 Full Check-Sum     %08X%s", rs.FULLCHKSUM,
              code_count(rs, 72) == 0 ? " (none given)" : ""));

  line("Area list (a writer run designates sector-size code 3 first):");
  if (report.areas.empty()) line("  (empty)");
  for (const WalkedEntry& a : report.areas) {
    if (a.kind == 1) {
      line(format("  %2d %-11s code %d", a.index, area_kind_name(a.kind), a.adr1));
    } else if (a.kind == 2) {
      line(format("  %2d %-11s start %06X operand %04X", a.index, area_kind_name(a.kind), a.adr1,
                  a.adr2));
    } else {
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
    if (!f.ended) line(std::string("  ") + kNoEndRecord);
    for (const HexFinding& h : f.findings) line("  " + h.text());
  }
  for (const std::string& finding : report.findings) line(finding);
  line(report.status() == kCheckClean ? "Every data byte is used." : "Findings above.");
  if (!std::all_of(report.hex_files.begin(), report.hex_files.end(), hex_file_passes)) {
    for (const std::string& text : hex_recipe()) line(text);
  }
  return out;
}

}  // namespace tuflash
