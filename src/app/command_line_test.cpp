// The command line: options, values, the positional arguments, and --help made from the
// same table that parses.
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tuflash {
namespace {

// A command line as a test log shows it.
std::string as_typed(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& a : args) text += a + " ";
  return text;
}

// Builds what main would be given: the program's name first, then the arguments, then a null
// pointer that argc does not count. args is taken by value because getopt_long wants writable char
// pointers, and the callers' tables are const. The results are held in std::string members, so
// nothing refers to args once the call has ended.
ParseResult parse(std::vector<std::string> args, CommandLine& cl) {
  // The name goes in before any pointer is taken: inserting at the front moves the strings, and
  // the characters of a short one can move with it.
  args.insert(args.begin(), "tuflash");
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return parse_command_line(static_cast<int>(args.size()), argv.data(), "9.9", cl);
}

// Each row is parsed into a fresh CommandLine. A refused row is checked for port, sim and check as
// well, so it also shows what the parser had stored by then: two --port leave the last one there,
// and --port= leaves an empty port. The rows also fix where a number belongs: in --sim 4 A.DAT the
// 4 is the count, while in --run 3,4 -- 4 the 4 behind -- is a positional argument.
TEST(CommandLine, OptionsValuesAndPositionalArguments) {
  const struct {
    std::vector<std::string> args;
    int status;  // -1: go on
    std::vector<std::string> positional;
    std::string port;
    bool sim;
    bool check;
    const char* err;  // part of the message on standard error
  } cases[] = {
      {{"A.DAT"}, -1, {"A.DAT"}, kDefaultPort, false, false, ""},
      {{}, -1, {}, kDefaultPort, false, false, ""},
      {{"A.DAT", "B.DAT"}, -1, {"A.DAT", "B.DAT"}, kDefaultPort, false, false, ""},
      {{"--port", "/dev/ttyUSB0", "A.DAT"}, -1, {"A.DAT"}, "/dev/ttyUSB0", false, false, ""},
      {{"A.DAT", "--port=/dev/x"}, -1, {"A.DAT"}, "/dev/x", false, false, ""},
      {{"--sim", "A.DAT"}, -1, {"A.DAT"}, kDefaultPort, true, false, ""},
      {{"--check", "A.DAT"}, -1, {"A.DAT"}, kDefaultPort, false, true, ""},
      {{"--", "--sim"}, -1, {"--sim"}, kDefaultPort, false, false, ""},
      {{"-"}, -1, {"-"}, kDefaultPort, false, false, ""},
      {{"--sim", "--port", "/dev/x", "A.DAT"}, 2, {}, "/dev/x", true, false, "exclude each other"},
      {{"A.DAT", "--port"}, 2, {}, kDefaultPort, false, false, "--port needs a device"},
      {{"--port=", "A.DAT"}, 2, {}, "", false, false, "--port needs a device"},
      {{"--bogus", "A.DAT"}, 2, {}, kDefaultPort, false, false, "unknown option --bogus"},
      {{"-x", "A.DAT"}, 2, {}, kDefaultPort, false, false, "unknown option -x"},
      {{"--sim=0", "A.DAT"}, 2, {}, kDefaultPort, true, false, "count of 1 to 256"},
      {{"--sim", "4", "A.DAT"}, 2, {}, kDefaultPort, true, false, "several units need --run"},
      {{"--sim", "4", "--run", "3,4", "A.DAT"}, -1, {"A.DAT"}, kDefaultPort, true, false, ""},
      {{"--run", "3,4", "--", "4"}, -1, {"4"}, kDefaultPort, false, false, ""},
      {{"--run", "3,8", "A.DAT"}, 2, {}, kDefaultPort, false, false, "items 1 to 7"},
      {{"--run", "3,,4", "A.DAT"}, 2, {}, kDefaultPort, false, false, "items 1 to 7"},
      {{"--no-check", "A.DAT"}, 2, {}, kDefaultPort, false, false, "--no-check needs --run"},
      {{"--port", "/dev/a", "--port", "/dev/b", "A.DAT"},
       2,
       {},
       "/dev/b",
       false,
       false,
       "several units need --run"},
      {{"--run", "3", "--port", "/dev/a", "--port", "/dev/a", "A.DAT"},
       2,
       {},
       "/dev/a",
       false,
       false,
       "given twice"},
      {{"--sim", "2", "--run", "3", "--events-fd", "3", "A.DAT"},
       2,
       {},
       kDefaultPort,
       true,
       false,
       "for a run on one unit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(as_typed(c.args));
    CommandLine cl;
    const ParseResult r = parse(c.args, cl);
    EXPECT_EQ(r.exit_status, c.status);
    // find gives 0 for an empty text, so a row with an empty err passes here whatever r.err holds;
    // the message is compared for the refused rows.
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(cl.port, c.port);
    EXPECT_EQ(cl.sim, c.sim);
    EXPECT_EQ(cl.check, c.check);
    if (c.status < 0) {
      EXPECT_EQ(cl.positional, c.positional);
    }
  }
}

// --check opens no line and runs nothing: an option of a run beside it would do nothing.
TEST(CommandLine, CheckWithAnOptionOfARunIsAUsageError) {
  // Each row is an option of a run as it would be typed, its name first, since the loop looks for
  // run[0] in the message. The last row gives --events-fd together with --run, and the message
  // expected there names --run.
  const std::vector<std::vector<std::string>> runs = {
      {"--run", "7"},   {"--sim"},         {"--port", "/dev/x"}, {"--progress"},
      {"--trace", "t"}, {"--report", "r"}, {"--sum-dir", "d"},   {"--run", "7", "--events-fd", "3"},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run[0]);
    // --check and the parameter file come first, so the option under test stands behind a
    // positional argument and must still be seen.
    std::vector<std::string> args{"--check", "A.DAT"};
    args.insert(args.end(), run.begin(), run.end());
    CommandLine cl;
    const ParseResult r = parse(args, cl);
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_NE(r.err.find("--check and " + run[0] + " exclude each other"), std::string::npos)
        << r.err;
  }
}

// --list-ports opens no line and takes no PARFILE; --port narrows its table, any other
// option of a run beside it would do nothing.
TEST(CommandLine, ListPortsGoesWithPortAlone) {
  // The names in a message follow the rule, not the typing: --check --list-ports is still reported
  // as --list-ports and --check. Two --port are accepted here without --run, which two devices
  // otherwise need unless --station is given. In the last row --help ends with status 0 although
  // it stands behind --list-ports.
  const struct {
    std::vector<std::string> args;
    int status;       // -1: go on
    const char* err;  // part of the message on standard error
  } cases[] = {
      {{"--list-ports"}, -1, ""},
      {{"--list-ports", "--port", "serial=A1"}, -1, ""},
      {{"--port", "/dev/ttyUSB0", "--port", "path=x", "--list-ports"}, -1, ""},
      {{"--list-ports", "A.DAT"}, 2, "--list-ports takes no PARFILE"},
      {{"--list-ports", "--sim"}, 2, "--list-ports and --sim exclude each other"},
      {{"--list-ports", "--run", "3"}, 2, "--list-ports and --run exclude each other"},
      {{"--check", "--list-ports"}, 2, "--list-ports and --check exclude each other"},
      {{"--list-ports", "--report", "r"}, 2, "--list-ports and --report exclude each other"},
      {{"--list-ports", "--trace", "t"}, 2, "--list-ports and --trace exclude each other"},
      {{"--list-ports", "--progress"}, 2, "--list-ports and --progress exclude each other"},
      {{"--list-ports", "--sum-dir", "d"}, 2, "--list-ports and --sum-dir exclude each other"},
      {{"--list-ports", "--help"}, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    CommandLine cl;
    const ParseResult r = parse(c.args, cl);
    EXPECT_EQ(r.exit_status, c.status);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    if (c.status < 0) {
      EXPECT_TRUE(cl.list_ports);
    }
  }
}

// --bogus behind the help option must not turn into a usage error: --help ends the parse where it
// stands, with status 0 and its text in r.out.
TEST(CommandLine, HelpAndVersionEndAtOnce) {
  for (const char* arg : {"--help", "-h"}) {
    CommandLine cl;
    const ParseResult r = parse({arg, "--bogus"}, cl);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, tuflash_usage());
  }
  CommandLine cl;
  const ParseResult r = parse({"--version"}, cl);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, "tuflash 9.9\n");
}

// Every option of the table is in --help with its value, and every one of them parses.
TEST(CommandLine, HelpListsEveryOptionOfTheTable) {
  const std::string help = tuflash_usage();
  for (const OptionInfo& o : tuflash_options()) {
    std::string synopsis = std::string("--") + o.name;
    if (o.value != nullptr) synopsis += std::string(" ") + o.value;
    // An option with the name help and the letter h is looked for as "-h, --help"; one with the
    // name run, the value ITEMS and no letter as "--run ITEMS".
    const std::string shown =
        (o.letter != 0 ? std::string("-") + o.letter + ", " : std::string()) + synopsis;
    // Its description after it, on the same line or, for a wide one, below it.
    EXPECT_TRUE(help.find("  " + shown + " ") != std::string::npos ||
                help.find("  " + shown + "\n ") != std::string::npos)
        << shown;
    CommandLine cl;
    std::vector<std::string> args{std::string("--") + o.name};
    // x serves as a value for every option that takes one. An option may refuse it, and no
    // parameter file is given, but those are other messages: the check below fails only on
    // "unknown option".
    if (o.value != nullptr) args.push_back("x");
    EXPECT_EQ(parse(args, cl).err.find("unknown option"), std::string::npos) << o.name;
  }
}

// What goes with --station and what does not: its own options need it, the options its
// workers are given are its own to give, and --items lists only what a unit gets.
TEST(CommandLine, StationOptionsAndWhatTheyExclude) {
  // --items accepts 5 in front of the others, as in 5,4,6, but refuses 5 alone, which leaves the
  // units without an item. --limit must be at least 1 when typed, since 0 is the field's own value
  // for no limit. --new-unit needs --wait-unit, which in turn needs --run, so the accepted row has
  // all three.
  const struct {
    std::vector<std::string> args;
    int status;       // -1: accepted
    const char* err;  // part of the usage error
  } cases[] = {
      {{"--station", "--port", "/dev/a", "--port", "/dev/b", "A.DAT"}, -1, ""},
      {{"--station", "--sim", "4", "--items", "5,4,6", "--auto", "--limit", "10", "A.DAT"}, -1, ""},
      {{"--station", "--sim", "--expect-image", std::string(64, 'A'), "--report", "r", "A.DAT"},
       -1,
       ""},
      {{"--station", "--items", "3,4", "A.DAT"}, 2, "--items takes items 2, 4, 5, 6 and 7"},
      {{"--station", "--items", "1", "A.DAT"}, 2, "--items takes items"},
      {{"--station", "--items", "5", "A.DAT"}, 2, "an item for the units"},
      {{"--station", "--run", "4", "A.DAT"}, 2, "--station and --run exclude each other"},
      {{"--station", "--no-check", "A.DAT"}, 2, "--station and --no-check"},
      {{"--station", "--wait-unit", "A.DAT"}, 2, "--station and --wait-unit"},
      {{"--station", "--check", "A.DAT"}, 2, "--check and --station exclude each other"},
      {{"--station", "--limit", "0", "A.DAT"}, 2, "--limit takes a count of 1 or more"},
      {{"--station", "--expect-image", "abc", "A.DAT"}, 2, "64 hex digits"},
      {{"--items", "4", "A.DAT"}, 2, "--items needs --station"},
      {{"--auto", "A.DAT"}, 2, "--auto needs --station"},
      {{"--limit", "3", "A.DAT"}, 2, "--limit needs --station"},
      {{"--station-file", "s", "A.DAT"}, 2, "--station-file needs --station"},
      {{"--wait-unit", "A.DAT"}, 2, "--wait-unit needs --run"},
      {{"--run", "4", "--new-unit", "A.DAT"}, 2, "--new-unit needs --wait-unit"},
      {{"--run", "4", "--wait-unit", "--new-unit", "A.DAT"}, -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(as_typed(c.args));
    CommandLine cl;
    const ParseResult r = parse(c.args, cl);
    EXPECT_EQ(r.exit_status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  // The rows above compare only status and message; this parse looks at what is stored. The 64
  // digits typed as A come back as a, and items keeps its default 4 because --items was not given.
  CommandLine cl;
  parse({"--station", "--expect-image", std::string(64, 'A'), "A.DAT"}, cl);
  EXPECT_EQ(cl.expect_image, std::string(64, 'a'));
  EXPECT_EQ(cl.items, "4");
}

}  // namespace
}  // namespace tuflash
