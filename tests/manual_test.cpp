// The manual pages and --help hold every option that each program parses: the options are
// read from the parsers' sources (the option tables of tuflash and tusim), so an
// option added there and nowhere else fails here.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "testing/pty_session.h"
#include "testing/scratch_dir.h"

namespace tuflash::e2e {
namespace {

std::string source(const std::string& path) {
  return ScratchDir::read(std::string(TUFLASH_SOURCE_DIR) + "/" + path);
}

// Every name of lower-case letters and '-' that stands between `before` and `after`.
std::set<std::string> names_between(const std::string& text, const std::string& before,
                                    const std::string& after) {
  std::set<std::string> found;
  for (std::size_t at = text.find(before); at != std::string::npos;
       at = text.find(before, at + 1)) {
    std::size_t end = at + before.size();
    while (end < text.size() && ((text[end] >= 'a' && text[end] <= 'z') || text[end] == '-')) {
      ++end;
    }
    if (end > at + before.size() && text.compare(end, after.size(), after) == 0) {
      found.insert(text.substr(at + before.size(), end - at - before.size()));
    }
  }
  return found;
}

// What `program option` prints on its standard output.
std::string output_of(const std::string& program, const std::string& option) {
  std::string text;
  if (std::FILE* out = ::popen((program + " " + option).c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) text.append(buf, n);
    EXPECT_EQ(::pclose(out), 0);
  }
  return text;
}

// True when `text` holds "--option" not followed by more of an option's name; with
// `entry`, only on a line of roff markup (".B", ".BI", ".BR": where an option is listed).
bool mentions(const std::string& text, const std::string& option, bool entry) {
  const std::string needle = "--" + option;
  for (std::size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + 1)) {
    const std::size_t after = at + needle.size();
    if (after < text.size() &&
        (std::isalnum(static_cast<unsigned char>(text[after])) || text[after] == '-')) {
      continue;
    }
    const std::size_t line = text.rfind('\n', at);
    const std::size_t start = line == std::string::npos ? 0 : line + 1;
    if (!entry || text.compare(start, 2, ".B") == 0) return true;
  }
  return false;
}

// A roff page as text: the escaped hyphens plain.
std::string manual(const std::string& name) {
  std::string page = source("man/" + name);
  for (std::size_t at; (at = page.find("\\-")) != std::string::npos;) page.erase(at, 1);
  return page;
}

TEST(Manual, EveryOptionParsedIsInHelpAndInTheManualPage) {
  const struct {
    std::string program;
    std::string parser;
    std::string before, after;  // what stands around each option's name in the parser
    std::string page;
  } programs[] = {
      {TUFLASH_BIN, "src/app/command_line.cpp", "{\"", "\", ", "tuflash.1"},
      {TUSIM_BIN, "src/sim/tusim_options.cpp", "{\"--", "\", ", "tusim.1"},
  };
  for (const auto& p : programs) {
    SCOPED_TRACE(p.page);
    const std::set<std::string> options = names_between(source(p.parser), p.before, p.after);
    EXPECT_GE(options.size(), 3u);
    const std::string help = output_of(p.program, "--help");
    const std::string page = manual(p.page);
    for (const std::string& o : options) {
      EXPECT_TRUE(mentions(help, o, false)) << "--" << o << " is not in --help";
      EXPECT_TRUE(mentions(page, o, true)) << "--" << o << " is not an entry of " << p.page;
    }
  }
}

// --help fits a terminal of 80 columns, and --version names the program and its version.
TEST(Manual, HelpFitsEightyColumnsAndVersionNamesTheProgram) {
  for (const auto& [program, name] : {std::pair{TUFLASH_BIN, "tuflash"}, {TUSIM_BIN, "tusim"}}) {
    SCOPED_TRACE(name);
    const std::string help = output_of(program, "--help");
    EXPECT_EQ(help.rfind(std::string("usage: ") + name + " [OPTION]...", 0), 0u) << help;
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) EXPECT_LT(line.size(), 80u) << line;
    const std::string version = output_of(program, "--version");
    EXPECT_EQ(version.rfind(std::string(name) + " ", 0), 0u) << version;
    EXPECT_EQ(version.find("unknown"), std::string::npos) << version;
  }
}

}  // namespace
}  // namespace tuflash::e2e
