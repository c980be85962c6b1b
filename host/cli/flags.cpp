/*
 * Registers flags whose texts are checked and converted while the command line is parsed. The
 * helpers that take numbers share number_or_throw, so a bad text ends the parse as a
 * CLI::ValidationError naming the flag. Targets are held by reference, so a target must outlive
 * the parse, and one whose flag is absent keeps its value.
 */
#include "cli/flags.h"

#include <iterator>
#include <optional>

#include "base/number_text.h"
#include "base/text_fields.h"
#include "controller/parameters.h"
#include "engine/blocks.h"

namespace simhost::cli {
namespace {

double number_or_throw(const std::string& flag, const std::string& text) {
    const std::optional<double> v = parse_double(text);
    if (!v) throw CLI::ValidationError(flag, "\"" + text + "\" " + why_not_a_double(text));
    return *v;
}

}  // namespace

CLI::Option* add_number(CLI::App& app, const std::string& flag, double& target,
                        const std::string& help) {
    // The default shown in the help is the target's value at this moment, so the target must hold
    // it before the flag is added.
    return app
        .add_option_function<std::string>(
            flag,
            [&target, flag](const std::string& text) { target = number_or_throw(flag, text); },
            help)
        ->type_name("NUMBER")
        ->default_str(shortest_text(target));
}

CLI::Option* add_timed_values(CLI::App& app, const std::string& flag,
                              std::vector<TimedValue>& target, const std::string& value_name,
                              const std::string& help) {
    return app
        .add_option_function<std::vector<std::string>>(
            flag,
            [&target, flag, value_name](const std::vector<std::string>& items) {
                // TakeAll hands over the texts of all occurrences together. They are appended in
                // the order given; their times are not sorted or compared here.
                for (const std::string& item : items) {
                    const std::size_t colon = item.find(':');
                    if (colon == std::string::npos) {
                        throw CLI::ValidationError(
                            flag, "expected TIME:" + value_name + ", got \"" + item + "\"");
                    }
                    // The first colon splits the text: 0.02:10 gives time 0.02 and value 10, while
                    // 0.02:10:5 leaves "10:5" for the number parser to judge. Braces evaluate left
                    // to right, so a bad time is reported before a bad value.
                    target.push_back(TimedValue{number_or_throw(flag, item.substr(0, colon)),
                                                number_or_throw(flag, item.substr(colon + 1))});
                }
            },
            help)
        ->type_name("TIME:" + value_name)
        // One value per occurrence (so the help shows no "..."), every
        // occurrence kept.
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->allow_extra_args(false);
}

CLI::Option* add_parameter_values(CLI::App& app, const std::string& flag,
                                  std::vector<std::pair<std::string, double>>& target,
                                  const std::string& help) {
    return app
        .add_option_function<std::vector<std::string>>(
            flag,
            [&target, flag](const std::vector<std::string>& items) {
                for (const std::string& item : items) {
                    const std::size_t equals = item.find('=');
                    if (equals == std::string::npos) {
                        throw CLI::ValidationError(flag,
                                                   "expected NAME=VALUE, got \"" + item + "\"");
                    }
                    const std::string name = item.substr(0, equals);
                    const invctl::Parameter* parameter = nullptr;
                    std::vector<std::string_view> names;
                    // The loop runs on after a match, because names must hold the whole table for
                    // the error message.
                    for (const invctl::Parameter& q : invctl::parameter_table) {
                        if (name == q.name) parameter = &q;
                        names.push_back(q.name);
                    }
                    if (!parameter) {
                        throw CLI::ValidationError(
                            flag, "\"" + name + "\" is not one of the controller's parameters, " +
                                      joined(names, ", ", " and "));
                    }
                    const double value = number_or_throw(flag, item.substr(equals + 1));
                    // The rule belongs to the parameter found above, so the lookup has to succeed
                    // before the value can be judged.
                    if (Reason why = check_parameter(*parameter, value)) {
                        throw CLI::ValidationError(flag, *why);
                    }
                    // A name given twice is appended twice, in order; nothing here merges the two.
                    target.emplace_back(name, value);
                }
            },
            help)
        ->type_name("NAME=VALUE")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->allow_extra_args(false);
}

// Unlike the helpers above, this one binds the texts straight to target with no conversion, and
// the empty default_str keeps the target's contents out of the help.
CLI::Option* add_repeatable(CLI::App& app, const std::string& flag,
                            std::vector<std::string>& target, const std::string& value_name,
                            const std::string& help) {
    return app.add_option(flag, target, help)
        ->type_name(value_name)
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->allow_extra_args(false)
        ->default_str("");
}

}  // namespace simhost::cli
