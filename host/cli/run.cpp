#include "cli/run.h"

#include <cstdio>
#include <exception>
#include <variant>

#include "base/cancellation.h"
#include "base/platform.h"
#include "cli/command_line.h"
#include "cli/mode.h"
#include "cli/publish.h"

namespace simhost::cli {

int run(std::span<const std::string> arguments) {
    static Cancellation cancel;
    platform::cancel_on_signals(cancel);
    try {
        const CommandLine command_line = parse_command_line(arguments);
        if (const auto* help = std::get_if<Help>(&command_line)) {
            std::fputs(help->text.c_str(), stdout);
            return exit_ok;
        }
        if (const auto* failure = std::get_if<Failure>(&command_line)) throw *failure;
        const Request& request = std::get<Request>(command_line);
        if (std::optional<Failure> f = validate(request)) throw *f;
        request.mode->run(request, cancel);
        return exit_ok;
    } catch (const Failure& f) {
        std::fflush(stdout);
        std::fprintf(stderr, "simhost: error: %s\n", one_line(f.message).c_str());
        return f.status;
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "simhost: error: %s\n", one_line(e.what()).c_str());
        return exit_run_failed;
    }
}

}  // namespace simhost::cli
