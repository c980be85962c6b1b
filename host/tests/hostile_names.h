// File names and texts that would run a command, or name another file, if
// they reached gnuplot as part of a command, quoted by other rules than its
// scanner's, or as a pipe. Every command in them creates the file hostile_marker in gnuplot's
// working directory, so a test sees whether one ran.
#pragma once

#include <ostream>

namespace simhost::test {

inline constexpr const char* hostile_marker = "pwned";

struct HostileName {
    const char* what;
    const char* text;
};

inline std::ostream& operator<<(std::ostream& out, const HostileName& name) {
    return out << name.what;
}

// None contains a control character (gnuplot cannot be given those) or a
// '/'; on Windows only those that are valid file names there.
inline constexpr HostileName hostile_names[] = {
    {"single quote, then a system call", "x'; system('touch pwned'); '.png"},
    {"quotes already doubled", "x''; system('touch pwned'); ''.png"},
    // Would escape the quote if gnuplot read backslash escapes in single
    // quotes (it reads them only in double quotes).
    {"backslash before the quote", "x\\'; system('touch pwned'); '.png"},
    {"backquote substitution", "`touch pwned`.png"},
    {"shell substitution", "$(touch pwned).png"},
    {"shell escape", "! touch pwned ; x.png"},
    {"semicolon, then a command", "x.png; system 'touch pwned'"},
    // Expanded outside quotes, it would become the working directory.
    {"macro", "@GPVAL_PWD.png"},
    {"comment", "x # y.png"},
    {"end of a data block", "EOD system('touch pwned')"},
    {"UTF-8", "na\xC3\xAFve \xE2\x86\x92 plot.png"},
#if !defined(_WIN32)
    {"double quote, then a system call", "x\"; system(\"touch pwned\"); \".png"},
    {"pipe prefix", "|touch pwned"},
    {"pipe prefix after a quote", "x' . '|touch pwned"},
    {"input redirection prefix", "<touch pwned"},
    {"trailing backslash", "x.png\\"},
#endif
};

// Names gnuplot cannot be given safely in a quoted string: a line end ends
// the command and starts another. Refused with a clear message.
inline constexpr HostileName unquotable_names[] = {
    {"line end, then a system call", "x.png\nsystem('touch pwned')"},
    {"carriage return, then a shell escape", "x.png\r! touch pwned"},
    {"escape sequence", "x\x1b[0m.png"},
    {"tab", "x\t.png"},
};

}  // namespace simhost::test
