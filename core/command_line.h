// SPDX-License-Identifier: GPL-3.0-or-later
// What every program answers on its own command line before it touches
// anything: --help, --version and options it does not know. The host passes
// only ordinary arguments ("EBR 0.05", "Download", "res2"), never options.
//
// An argument is an option when it starts with '-' and is not a negative
// number: "-0.05", "-.5" and "-5mV" stay ordinary arguments. "--" ends the
// options: the arguments after it are ordinary whatever they start with, and
// "--" itself is not handed to the program. The first option decides:
// "--help" and "-h" print the help, "--version" the suite's version (both to
// `out`, exit code 0), any other option is refused on `err` with one usage
// line (exit code 2).
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace caltrim {

// The exit code of a refused option.
inline constexpr int kBadOptionExitCode = 2;

// The program's name as its executable is called: the last part of `path`
// (argv[0]) without a ".exe" ending.
std::string executableName(std::string_view path);

// Whether `argument` is an option (see above).
bool isOption(std::string_view argument);

// The exit code when `program` must stop at once because of `arguments`
// (the words after its name), having printed what they ask for; nothing when
// the run goes on.
std::optional<int> answerCommandLine(std::string_view program,
                                     const std::vector<std::string>& arguments, std::ostream& out,
                                     std::ostream& err);

// The arguments the run takes: `arguments` without the "--" that ends the
// options.
std::vector<std::string> runArguments(const std::vector<std::string>& arguments);

// The text of --help for `program`; a program the suite does not know gets
// the parts every program shares.
std::string helpText(std::string_view program);

// The names of the programs that have their own help text.
std::vector<std::string> programsWithHelp();

} // namespace caltrim
