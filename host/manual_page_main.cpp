// Writes simhost's manual page, dated by its one argument (YYYY-MM-DD), to
// standard output: the install step runs it, so the page is always this
// build's flags and exit statuses.

#include <cstdio>
#include <string>

#include "cli/manual_page.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: simhost_manual_page YYYY-MM-DD\n", stderr);
        return 2;
    }
    const std::string page = simhost::cli::manual_page(argv[1]);
    return std::fputs(page.c_str(), stdout) < 0 ? 1 : 0;
}
