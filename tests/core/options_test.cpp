// The command line, exercised on the real binary.
#include <gtest/gtest.h>

#include "support/run_program.h"

namespace quorvel {
namespace {

const std::string BANNER =
    "[DEBUG] Debug mode enabled - tool communications will be logged to stdout\n";
const std::string HELP =
    "Quorvel Desktop - A native desktop client for Quorvel AI\n"
    "\n"
    "USAGE:\n"
    "    quorvel-desktop [OPTIONS]\n"
    "\n"
    "OPTIONS:\n"
    "    -d, --debug    Enable debug mode (log tool communications to stdout)\n"
    "    -h, --help     Print this help message\n"
    "    -V, --version  Print version information\n";
const std::string VERSION = "quorvel-desktop 0.1.0\n";

std::string unknown(const std::string& arg) {
    return "Unknown option: " + arg + "\nRun with --help for usage information\n";
}

struct Case {
    std::string name;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
};

void PrintTo(const Case& c, std::ostream* os) {
    for (const std::string& arg : c.args) *os << '"' << arg << "\" ";
}

class OptionScan : public testing::TestWithParam<Case> {};

TEST_P(OptionScan, PrintsAndExitsAsExpected) {
    const Case& c = GetParam();
    std::vector<std::string> argv{"quorvel-desktop"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto run = test::run_program(QUORVEL_BINARY, argv);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
}

// Only scans that stop before start-up: the runs that reach start-up open the window and are
// driven on a virtual display (tests/ui/program_test.cpp).
INSTANTIATE_TEST_SUITE_P(
    Table, OptionScan,
    testing::Values(
        Case{"help", {"--help"}, 0, HELP, ""},                                          //
        Case{"short_help", {"-h"}, 0, HELP, ""},                                        //
        Case{"short_version", {"-V"}, 0, VERSION, ""},                                  //
        Case{"version", {"--version"}, 0, VERSION, ""},                                 //
        Case{"debug_then_help", {"-d", "--help"}, 0, BANNER + HELP, ""},                //
        Case{"help_stops_the_scan", {"--help", "--bogus"}, 0, HELP, ""},                //
        Case{"unknown_before_help", {"--bogus", "--help"}, 1, "", unknown("--bogus")},  //
        Case{"empty_argument", {"", "-V"}, 0, VERSION, ""},                             //
        Case{"wrong_case", {"--Debug"}, 1, "", unknown("--Debug")},                     //
        Case{"lower_v", {"-v"}, 1, "", unknown("-v")},                                  //
        Case{"joined_flags", {"-dh"}, 1, "", unknown("-dh")},                           //
        Case{"debug_with_value", {"--debug=1"}, 1, "", unknown("--debug=1")},           //
        Case{"prefix_of_help", {"--hel"}, 1, "", unknown("--hel")},                     //
        Case{"single_dash", {"-"}, 1, "", unknown("-")},                                //
        Case{"double_dash", {"--"}, 1, "", unknown("--")},                              //
        Case{"unknown_after_banner", {"-d", "-x", "-V"}, 1, BANNER, unknown("-x")}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
}  // namespace quorvel
