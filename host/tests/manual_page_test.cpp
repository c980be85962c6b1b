// simhost(1) against --help and the exit statuses: the page is written from
// the same definitions, so every flag --help lists is in its OPTIONS with
// the same words and default, and every exit status in its EXIT STATUS.

#include "cli/manual_page.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <variant>
#include <vector>

#include "base/exit_status.h"
#include "cli/command_line.h"

namespace simhost::cli {
namespace {

std::string help_text() {
    const std::vector<std::string> args{"--help"};
    const CommandLine c = parse_command_line(args);
    return std::get<Help>(c).text;
}

// What roff prints of the page's text: its hyphens and backslashes plain.
std::string printed(std::string text) {
    text = std::regex_replace(text, std::regex(R"(\\-)"), "-");
    return std::regex_replace(text, std::regex(R"(\\e)"), "\\");
}

TEST(ManualPage, ListsEveryFlagOfHelpWithItsWordsAndDefault) {
    const std::string help = help_text();
    const std::string page = printed(manual_page("2027-01-01"));
    // The flags as --help begins their lines: "  --name" or "  -h,--help".
    const std::regex flag_line(R"(^  ((-h,)?--[a-z-]+))", std::regex::multiline);
    std::vector<std::string> flags;
    for (auto it = std::sregex_iterator(help.begin(), help.end(), flag_line);
         it != std::sregex_iterator(); ++it) {
        flags.push_back((*it)[1]);
    }
    // Every flag of the parse: the common ones, each mode's, help and version.
    ASSERT_GE(flags.size(), 30u) << help;
    for (const std::string& flag : flags) {
        const bool listed = page.find("\n.B " + flag + "\n") != std::string::npos ||
                            page.find("\n.B " + flag + " ") != std::string::npos;
        EXPECT_TRUE(listed) << flag << " missing from\n" << page;
    }
    for (const FlagHelp& flag : describe_flags()) {
        EXPECT_NE(help.find(flag.description), std::string::npos) << flag.name;
        const std::string entry =
            "\n.B " + flag.name + (flag.value.empty() ? "\n" : " \\fI" + flag.value + "\\fR\n");
        const std::size_t at = page.find(entry);
        ASSERT_NE(at, std::string::npos) << flag.name;
        const std::string rest = page.substr(at, page.find(".TP", at) - at);
        EXPECT_NE(rest.find(flag.description), std::string::npos) << rest;
        if (!flag.default_value.empty() && flag.name != "--library") {
            EXPECT_NE(help.find(flag.name + " " + flag.value + "=" + flag.default_value),
                      std::string::npos)
                << flag.name;
            EXPECT_NE(rest.find("(default: " + flag.default_value + ")"), std::string::npos)
                << rest;
        }
    }
}

TEST(ManualPage, ListsEveryExitStatusAndTheSignals) {
    const std::string page = printed(manual_page("2027-01-01"));
    const std::size_t section = page.find(".SH EXIT STATUS");
    ASSERT_NE(section, std::string::npos);
    const std::string exits = page.substr(section, page.find(".SH FILES") - section);
    std::vector<std::string> statuses{"128 + N"};
    for (const ExitStatusMeaning& m : exit_status_meanings)
        statuses.push_back(std::to_string(m.status));
    for (const std::string& status : statuses) {
        EXPECT_NE(exits.find(".TP\n.B " + status + "\n"), std::string::npos)
            << status << " missing from\n"
            << exits;
    }
    EXPECT_NE(exits.find("the block library is missing"), std::string::npos);
}

TEST(ManualPage, SaysTheDefaultOutputIntervalNotEveryStep) {
    const std::string page = printed(manual_page("2027-01-01"));
    EXPECT_EQ(page.find("every step's signals"), std::string::npos);
    EXPECT_NE(page.find(".B --output-interval \\fINUMBER\\fR\nTime between output rows, s "
                        "(0: every step) (default: 1e-05)"),
              std::string::npos)
        << page;
    EXPECT_EQ(page.rfind(".TH SIMHOST 1 \"2027-01-01\" \"invctl ", 0), 0u);
}

}  // namespace
}  // namespace simhost::cli
