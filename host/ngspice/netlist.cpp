/*
 * Turns the text of a netlist into the lines ngspice will read, or into one problem with its line
 * number. The text is cut into physical lines, then walked in order: each line is joined with its
 * "+" continuations for inspection only, and what goes out is the line as written or a commented
 * copy of it, while a refusal empties the output. Entry i of the output stands for line i + 1 of
 * the file, so a change that drops or inserts an entry before .end would shift the line numbers in
 * ngspice's messages.
 */
#include "ngspice/netlist.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace simhost::ngspice {
namespace {

// Never yields an empty word, which is what lets has_dc_value_before_external read the first
// character of a word unchecked. A blank line gives an empty vector.
std::vector<std::string> split_words(std::string_view line) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        const std::size_t begin = i;
        while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        if (i > begin) words.emplace_back(line.substr(begin, i - begin));
    }
    return words;
}

std::string_view trim_left(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    return s;
}

// Cards that run an analysis or ask for its output: simhost runs the
// transient analysis itself and saves only what the block reads.
constexpr std::array set_aside_cards{
    ".tran", ".op",   ".ac",   ".dc",      ".noise", ".tf",    ".disto", ".pz",    ".sens", ".pss",
    ".sp",   ".four", ".meas", ".measure", ".save",  ".print", ".plot",  ".probe", ".width"};

// Compares the whole word with lower-case entries, so the caller passes the card through
// lower_case first: ".TRAN" is then found.
bool is_set_aside(const std::string& card) {
    return std::find(set_aside_cards.begin(), set_aside_cards.end(), card) != set_aside_cards.end();
}

// An independent source with a DC value before `external`: "Vx a b dc 0
// external", "Vx a b 0 external", "Vx a b ac 1 dc 0 external" (ngspice 39
// crashes on each while it computes the operating point). An AC value alone,
// "Vx a b ac 1 external", it takes.
bool has_dc_value_before_external(const std::vector<std::string>& words) {
    if (words.empty()) return false;
    const char kind = static_cast<char>(std::tolower(static_cast<unsigned char>(words[0][0])));
    if (kind != 'v' && kind != 'i') return false;
    // Word 0 is the source's name, so 0 can mean that no "external" was found; the search stops at
    // the first one.
    std::size_t keyword = 0;
    for (std::size_t k = 1; k < words.size() && keyword == 0; ++k) {
        if (lower_case(words[k]) == "external") keyword = k;
    }
    if (keyword <= 3) return false;  // nothing between the nodes and the keyword
    // The first character decides, so "1k", ".5" and "-3" all count as numbers.
    const auto is_number = [](const std::string& w) {
        const char c = w[0];
        return std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+';
    };
    if (is_number(words[3])) return true;  // the bare DC value, right after the nodes
    // Stops at the keyword: a "dc" written after "external" does not count.
    for (std::size_t k = 3; k < keyword; ++k) {
        const std::string w = lower_case(words[k]);
        if (w == "dc" || w.starts_with("dc=")) return true;
    }
    return false;
}

}  // namespace

std::string lower_case(std::string_view s) {
    std::string out(s);
    // The cast matters: tolower is undefined for a negative char, which a byte above 127 can be.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

PreparedNetlist prepare_netlist(std::string_view text) {
    PreparedNetlist result;
    // Returns a copy of the result with the problem set and no lines, so a refused netlist cannot
    // be run in part.
    const auto refuse = [&result](int line, std::string message) {
        result.problem = NetlistProblem{line, std::move(message)};
        result.lines.clear();
        return result;
    };
    if (text.find('\0') != std::string_view::npos) {
        const auto before = text.substr(0, text.find('\0'));
        return refuse(static_cast<int>(std::count(before.begin(), before.end(), '\n')) + 1,
                      "contains a NUL byte; a netlist is text");
    }

    std::vector<std::string> raw;
    // The bound is <= so that begin can reach the end of the text: "a\nb\n" arrives there with an
    // empty rest, which is dropped, and gives two lines, the same as "a\nb".
    for (std::size_t begin = 0; begin <= text.size();) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(begin, end - begin);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (end == text.size() && line.empty()) break;  // after the last newline
        raw.emplace_back(line);
        begin = end + 1;
    }
    if (raw.empty()) return refuse(1, "is empty; a netlist has a title line, then its elements");

    bool ended = false;
    for (std::size_t i = 0; i < raw.size() && !ended; ++i) {
        const int number = static_cast<int>(i) + 1;
        const std::string& line = raw[i];
        if (i == 0) {  // the title, whatever it says
            result.lines.push_back(line);
            continue;
        }
        // The logical line: this one and its "+" continuations.
        std::string logical = line;
        std::size_t continuations = 0;
        for (std::size_t j = i + 1; j < raw.size(); ++j) {
            const std::string_view next = trim_left(raw[j]);
            // A blank line or a comment between a card and its "+" line ends the card here.
            if (next.empty() || next.front() != '+') break;
            logical += ' ';
            logical += next.substr(1);
            ++continuations;
        }
        const std::vector<std::string> words = split_words(logical);
        const std::string card = words.empty() ? std::string() : lower_case(words[0]);
        if (card == ".control") {
            return refuse(number,
                          "a .control section is not run: simhost runs the transient analysis "
                          "itself; remove the section (.control to .endc)");
        }
        // The whole word is compared, so ".ends" of a subcircuit does not end the netlist. Lines
        // after .end are not passed on.
        if (card == ".end") {
            ended = true;
            result.lines.push_back(line);
            continue;
        }
        if (is_set_aside(card)) {
            result.set_aside.push_back("line " + std::to_string(number) + ": " +
                                       std::string(trim_left(line)));
            result.lines.push_back("* (set aside by simhost) " + line);
            // Takes the continuations along, moving i past them; left active, they would continue
            // whatever card came before. Each still gives one output line.
            for (; continuations > 0; --continuations) {
                result.lines.push_back("* (set aside by simhost) " + raw[++i]);
            }
            continue;
        }
        if (has_dc_value_before_external(words)) {
            return refuse(number, words[0] +
                                      ": a DC value before 'external' crashes ngspice 39; write it "
                                      "as '" +
                                      words[0] + " " + words[1] + " " + words[2] + " external'");
        }
        // Only the physical line goes out. Its continuations come through the loop by themselves,
        // where a first word starting with "+" matches none of the tests.
        result.lines.push_back(line);
    }
    if (!ended) result.lines.emplace_back(".end");
    return result;
}

}  // namespace simhost::ngspice
