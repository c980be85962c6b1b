/*
 * Builds the manual page as one roff string, from the flag definitions and exit statuses the
 * program itself uses, so the page follows them when they change. Text from those sources passes
 * through roff to be escaped. The literals here are already markup and must not, or their font
 * changes would be printed as text.
 */
#include "cli/manual_page.h"

#include "base/exit_status.h"
#include "cli/command_line.h"

namespace simhost::cli {
namespace {

// Text as roff prints it: a backslash and a hyphen escaped (a flag's hyphens
// are minus signs, which a reader copies), and no line that roff would read
// as a request.
std::string roff(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-') {
            out += "\\-";
        } else {
            // \& prints nothing but takes the dot or quote off the line's start: ".5 s" becomes
            // "\&.5 s". An empty out counts as a line start, because the caller may place the text
            // there.
            if ((c == '.' || c == '\'') && (out.empty() || out.back() == '\n')) out += "\\&";
            out += c;
        }
    }
    return out;
}

}  // namespace

std::string manual_page(std::string_view date) {
    // .TH has to come before the sections. The date goes in as given, unescaped.
    std::string page = ".TH SIMHOST 1 \"";
    page += date;
    page += "\" \"invctl " INVCTL_VERSION "\" \"User Commands\"\n";
    page += ".SH NAME\nsimhost \\- run the invctl controller block in a simulated inverter\n";
    page += ".SH SYNOPSIS\n.B simhost\n[\\fIOPTIONS\\fR]\n";
    page += ".SH DESCRIPTION\n";
    page += roff(command_description());
    page += "\n";
    page +=
        ".PP\nEach option's default follows it; a run with none writes the default "
        "simulation's CSV and prints its figures.\n";
    page += ".SH OPTIONS\n";
    for (const FlagHelp& flag : describe_flags()) {
        // .TP takes the next input line as the tag, so name and value must stay on one line, ended
        // by the newline added after them.
        page += ".TP\n.B ";
        page += roff(flag.name);
        if (!flag.value.empty()) {
            page += " \\fI";
            page += roff(flag.value);
            page += "\\fR";
        }
        page += "\n";
        page += roff(flag.description);
        if (flag.name == "--library") {
            // --help shows the path this simhost found; the page says where it looks.
            page += " (default: the block beside simhost or in its prefix, see FILES)";
        } else if (!flag.default_value.empty()) {
            page += " (default: ";
            page += roff(flag.default_value);
            page += ")";
        }
        page += "\n";
    }
    page +=
        ".SH EXIT STATUS\nEvery failure is one line on standard error, "
        "\\(lqsimhost: error: ...\\(rq, and writes no file.\n";
    for (const ExitStatusMeaning& exit : exit_status_meanings) {
        page += ".TP\n.B ";
        page += std::to_string(exit.status);
        page += "\n";
        page += roff(exit.meaning);
        page += "\n";
    }
    // Written apart from the table above, whose entries have one fixed number: here N varies with
    // the signal.
    page += ".TP\n.B 128 + N\n";
    page += roff(exit_signal_meaning);
    page += "\n";
    page +=
        ".SH FILES\n.TP\n.I ../lib/libinvctl.so.1\n"
        "the block, looked for from simhost's own folder: beside it first, then in the lib "
        "folder of its prefix, then in that folder's multiarch folder, where the Debian "
        "package libinvctl1 installs it\n"
        ".TP\n.I share/doc/invctl/\nthe documentation, under the same prefix (from the Debian "
        "package: /usr/share/doc/simhost/)\n";
    page += ".SH SEE ALSO\n.BR gnuplot (1),\n.BR ngspice (1)\n";
    return page;
}

}  // namespace simhost::cli
