// The builder against a reference written the plain way, a character at a time over the
// whole text of each file into an image held in memory: on generated HEX files, well made
// and broken in every way a file breaks, both must give the same outcome (the message code)
// and, when the image is built, the same 1 Mbyte byte for byte. The builder reads in
// buffers, decodes where the text stands, and writes the 0xFF fill only into the gaps;
// none of that may show.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "protocol/unit.h"
#include "settings/run_state.h"
#include "testing/scratch_dir.h"
#include "testing/test_util.h"
#include "testing/virtual_host.h"
#include "writedata/image_builder.h"

namespace tuflash {
namespace {

// A character as one hexadecimal digit the way the T/U's tool chain read it: lower case
// folded, then anything above '9' less 0x37, else less 0x30, modulo 256.
unsigned digit(char ch) {
  unsigned c = static_cast<unsigned char>(ch);
  if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
  return (c > 0x39 ? c - 0x37 : c - 0x30) & 0xFF;
}
unsigned pair(const std::string& t, std::size_t i) { return digit(t[i]) << 4 | digit(t[i + 1]); }

struct Outcome {
  int code = 0;  // 0 built, else the message code
  Bytes image;
};

// The text of the next record from `pos` on, after its ':' and without its line end; false
// when something else than blanks and line ends stands before it.
bool next_record(const std::string& text, std::size_t& pos, std::string& rec) {
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\n' || text[pos] == '\r')) {
    ++pos;
  }
  if (pos == text.size() || text[pos] != ':') return false;
  ++pos;
  rec.clear();
  while (pos < text.size() && text[pos] != '\r' && text[pos] != '\n') rec += text[pos++];
  if (pos < text.size()) ++pos;
  return true;
}

// One file's records into `image`: 0 at its end record, else 5.
int reference_file(std::string text, Bytes& image) {
  text = text.substr(0, text.find('\x1A'));  // DOS text ends at Ctrl-Z
  unsigned pa = 0;
  std::size_t pos = 0;
  for (std::string rec;;) {
    if (!next_record(text, pos, rec)) return 5;
    if (rec.size() > 128 || rec.size() < 2) return 5;
    const unsigned count = pair(rec, 0);
    if (count > 16 || rec.size() < 8) return 5;
    const unsigned type = (static_cast<unsigned char>(rec[7]) - 0x30) & 0xFF;
    if (type == 1) return 0;
    if (type == 2) {
      if (rec.size() < 12) return 5;
      pa = (pair(rec, 8) << 8 | pair(rec, 10)) & 0xFFFF;
    }
    if (type != 0) continue;
    if (rec.size() < 8 + 2 * count) return 5;
    const unsigned lad = (pair(rec, 2) << 8 | pair(rec, 4)) & 0xFFFF;
    // The whole record is refused when any of its bytes lies beyond the image.
    for (unsigned k = 0; k < count; ++k) {
      if (pa * 16 + ((lad + k) & 0xFFFF) >= kMbyte) return 5;
    }
    for (unsigned k = 0; k < count; ++k) {
      image[pa * 16 + ((lad + k) & 0xFFFF)] = static_cast<std::uint8_t>(pair(rec, 8 + 2 * k));
    }
  }
}

Outcome reference_build(const std::vector<std::string>& files) {
  Outcome out;
  out.image.assign(kMbyte, 0xFF);
  for (const std::string& f : files) {
    out.code = reference_file(f, out.image);
    if (out.code != 0) break;
  }
  return out;
}

Outcome builder(const std::vector<std::string>& files) {
  ScratchDir dir;
  VirtualHostScope vh;
  RunState& rs = vh.unit().rs;
  set_defaults(rs);
  filename_from_editfile(rs);
  hex_files(rs, files);
  Outcome out;
  out.code = build_image(*vh, rs);
  if (out.code == 0) out.image = read_file("CHAR");
  return out;
}

// Well-made files of many shapes: segments anywhere (the top ones reach past the image),
// records in and out of address order, overlapping, wrapping at 0xFFFF, of 0 to 16 bytes,
// the passed-over types, all three line ends, blank lines, blanks before the mark, text
// after the checksum, lower-case digits; long enough to cross the reader's buffers.
std::string generated_file(std::mt19937& rng) {
  const auto pick = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
  const char* const ends[] = {"\r\n", "\n", "\r", "\r\n\r\n", "\n  \n"};
  const unsigned records = pick(8) == 0 ? 1500 + pick(2000) : pick(60);
  unsigned at = pick(0x10000);
  std::string text;
  for (unsigned i = 0; i < records; ++i) {
    std::string line;
    switch (pick(12)) {
      case 0:
        line = seg(pick(10) == 0 ? 0xF000 + pick(0x1000) : pick(0x10000));
        break;
      case 1:
        line = rec(3 + static_cast<int>(pick(3)), 0,
                   run_of(static_cast<int>(pick(5)), static_cast<int>(pick(256))));
        break;
      case 2:
        at = pick(0x10000);  // somewhere else, perhaps over earlier bytes
        [[fallthrough]];
      case 3:
        at = (at + pick(3) * 16 + pick(2)) & 0xFFFF;  // a short gap
        [[fallthrough]];
      default: {
        // Now and then a record longer than 16 bytes, right otherwise: refused.
        const int n = pick(400) == 0 ? 17 + static_cast<int>(pick(16))
                      : pick(6) == 0 ? static_cast<int>(pick(17))
                                     : 16;
        line = data(at, run_of(n, static_cast<int>(pick(256))));
        at = (at + static_cast<unsigned>(n)) & 0xFFFF;
      }
    }
    if (pick(10) == 0) line += pick(2) == 0 ? "  " : "junk after the checksum";
    if (pick(10) == 0) {
      for (char& c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (pick(20) == 0) text += " ";
    text += line + ends[pick(5)];
  }
  if (pick(10) != 0) text += kEnd + (pick(2) == 0 ? std::string("\r\n") : "");
  if (pick(4) == 0) text += "whatever follows is not read\n";
  return text;
}

// The same, broken: a character changed, put in or taken out, a line end added, the file
// cut short.
std::string broken(std::string text, std::mt19937& rng) {
  const auto pick = [&](std::size_t n) { return n == 0 ? 0 : rng() % n; };
  const char nasty[] = {':', '\r', '\n', ' ', '\x1A', 'G', 'z', '\0', '\x80', '\xFF', '0', 'F'};
  const std::size_t edits = 1 + pick(3);
  for (std::size_t e = 0; e < edits && !text.empty(); ++e) {
    const std::size_t at = pick(text.size());
    switch (pick(5)) {
      case 0:
        text[at] = nasty[pick(sizeof nasty)];
        break;
      case 1:
        text[at] = static_cast<char>(pick(256));
        break;
      case 2:
        text.insert(at, 1, nasty[pick(sizeof nasty)]);
        break;
      case 3:
        text.erase(at, 1 + pick(40));
        break;
      default:
        text.resize(at);
    }
  }
  return text;
}

TEST(ImageBuilderReference, SameImageAndOutcomeOnGeneratedFiles) {
  std::mt19937 rng(20261226);
  int built = 0;
  int refused = 0;
  for (int round = 0; round < 240; ++round) {
    std::vector<std::string> files(1 + rng() % 3);
    for (std::string& f : files) f = generated_file(rng);
    if (round % 2 == 1) {
      std::string& victim = files[rng() % files.size()];
      victim = broken(victim, rng);
    }
    const Outcome want = reference_build(files);
    const Outcome got = builder(files);
    ASSERT_EQ(got.code, want.code) << "round " << round;
    if (want.code == 0) {
      ASSERT_EQ(first_difference(got.image, want.image), "") << "round " << round;
      ++built;
    } else {
      ++refused;
    }
  }
  // Both kinds of outcome were met often enough to mean something.
  EXPECT_GT(built, 60);
  EXPECT_GT(refused, 60);
}

}  // namespace
}  // namespace tuflash
