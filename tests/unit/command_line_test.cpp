// SPDX-License-Identifier: GPL-3.0-or-later
// What a program answers on its command line before it touches anything, and
// the help text of every program.
#include "core/command_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>

#include "core/host_record.h"
#include "core/version.h"

namespace caltrim {
namespace {

// Runs argument lists and paths through answerCommandLine, runArguments and executableName, then
// takes the help text of each name in CALTRIM_PROGRAM_NAMES apart line by line and word by word.
// The helpers entryPoints and section cut the name list and the record part out of longer text for
// that last test. The tests share no state and may run in any order.
struct Case {
    std::vector<std::string> arguments;
    // No value means the program goes on to its run, 0 that help or version was printed, 2 that an
    // option was refused.
    std::optional<int> code;
    std::string out; // kHelp for the help text
    std::string err;
};

// A marker, not text a program prints: the loop swaps it for helpText("ietrim") before comparing.
constexpr const char* kHelp = "(help)";

TEST(CommandLine, AnswersHelpVersionAndUnknownOptionsAndPassesTheHostsArguments) {
    const std::string version = std::string("ietrim ") + suiteVersion() + "\n";
    const auto refused = [](const std::string& option) {
        return "ietrim: unknown option " + option +
               "\nusage: ietrim [--help | --version] FUNCTION RANGE | Download\n";
    };
    // Arguments are judged from left to right and the first option decides: "--bogus --help" is
    // refused, "--help --bogus" shows the help. A minus before a digit, or before a point and a
    // digit, starts a value, so "-.5" and "-5mV" pass and "-." does not. Nothing after "--" is
    // judged.
    const Case cases[] = {
        {{}, std::nullopt, "", ""},
        {{"Download"}, std::nullopt, "", ""},
        {{"EBR", "0.05"}, std::nullopt, "", ""},
        {{"EBR", "-0.05"}, std::nullopt, "", ""},
        {{"-0.05"}, std::nullopt, "", ""},
        {{"-.5"}, std::nullopt, "", ""},
        {{"-5mV"}, std::nullopt, "", ""},
        {{"--", "--help"}, std::nullopt, "", ""},
        {{"EBR", "--", "-x"}, std::nullopt, "", ""},
        {{"Download", "--", "-x", "--", "--bogus"}, std::nullopt, "", ""},
        {{"--help"}, 0, kHelp, ""},
        {{"-h"}, 0, kHelp, ""},
        {{"EBR", "--help"}, 0, kHelp, ""},
        {{"--help", "--bogus"}, 0, kHelp, ""},
        {{"--version"}, 0, version, ""},
        {{"--version", "--help"}, 0, version, ""},
        {{"--bogus"}, 2, "", refused("--bogus")},
        {{"-x"}, 2, "", refused("-x")},
        {{"-"}, 2, "", refused("-")},
        {{"-."}, 2, "", refused("-.")},
        {{"--help=all"}, 2, "", refused("--help=all")},
        {{"--bogus", "--help"}, 2, "", refused("--bogus")},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& argument : c.arguments)
            shown += " " + argument;
        // The checks below carry no message of their own; the trace tells which row failed.
        SCOPED_TRACE("ietrim" + shown);
        std::ostringstream out, err;
        EXPECT_EQ(answerCommandLine("ietrim", c.arguments, out, err), c.code);
        EXPECT_EQ(out.str(), c.out == kHelp ? helpText("ietrim") : c.out);
        EXPECT_EQ(err.str(), c.err);
    }
}

// The first "--" is dropped wherever it stands and what follows is kept: {"--", "--"} leaves one
// "--" as an argument.
TEST(CommandLine, TheRunTakesTheArgumentsWithoutTheEndOfOptions) {
    using Words = std::vector<std::string>;
    EXPECT_EQ(runArguments({"EBR", "0.05"}), (Words{"EBR", "0.05"}));
    EXPECT_EQ(runArguments({"--", "-x"}), (Words{"-x"}));
    EXPECT_EQ(runArguments({"EBR", "--", "-1"}), (Words{"EBR", "-1"}));
    EXPECT_EQ(runArguments({"--", "--"}), (Words{"--"}));
}

// Both kinds of slash end a directory, and an upper-case ".EXE" is dropped too.
TEST(CommandLine, TheProgramIsNamedAsItsExecutable) {
    EXPECT_EQ(executableName("/usr/bin/trim-ac3"), "trim-ac3");
    EXPECT_EQ(executableName("build/bin/trim-2t-a"), "trim-2t-a");
    EXPECT_EQ(executableName("C:\\caltrim\\ietrim.EXE"), "ietrim");
    EXPECT_EQ(executableName("iepeek"), "iepeek");
}

// Splits the macro's text at commas without trimming, so a blank after a comma would become part
// of a name.
std::vector<std::string> entryPoints() {
    std::vector<std::string> names;
    std::istringstream list(CALTRIM_PROGRAM_NAMES);
    for (std::string name; std::getline(list, name, ',');)
        names.push_back(name);
    return names;
}

// The lines of `text` from the one starting with `from` up to the one
// starting with `to`.
std::string section(const std::string& text, const std::string& from, const std::string& to) {
    const auto begin = text.find("\n" + from);
    // When `from` is missing, begin + 1 wraps round to 0; the search is then harmless, as the next
    // line returns an empty text.
    const auto end = text.find("\n" + to, begin + 1);
    if (begin == std::string::npos || end == std::string::npos) return {};
    return text.substr(begin, end - begin);
}

// Every program of programs/ explains itself: what it does, the record's
// length and the fields it reads and writes (real fields, and only those its
// record holds), its arguments and the instrument's settings.
TEST(CommandLine, EveryProgramHasAHelpTextNamingItsRecordFields) {
    const std::vector<std::string> programs = entryPoints();
    ASSERT_EQ(programs.size(), 21u);
    std::vector<std::string> withHelp = programsWithHelp();
    std::vector<std::string> sorted = programs;
    // Both lists are sorted because only their content must agree; a name listed twice in one of
    // them still shows.
    std::sort(withHelp.begin(), withHelp.end());
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(withHelp, sorted);

    std::set<std::string> fieldNames;
    for (const HostRecordField& field : hostRecordFields())
        fieldNames.emplace(field.name);
    for (const std::string& program : programs) {
        SCOPED_TRACE(program);
        const std::string help = helpText(program);
        // rfind from position 0 can match only at the start, so this asks whether the help begins
        // with the usage line.
        EXPECT_EQ(help.rfind("usage: " + program + " [--help | --version]", 0), 0u);
        const std::string record = section(help, "Record: ExtCtrl.dat", "  Every other field");
        ASSERT_NE(record, "");
        // The length is the number after the first ", " of the section; stoi stops at the first
        // character that is no digit and throws when there is no number.
        const int length = std::stoi(record.substr(record.find(", ") + 2));
        EXPECT_TRUE(length == 210 || length == 215 || length == 245) << length;
        // Words that look like field names (a capital inside) must be fields.
        std::set<std::string> named;
        std::string word;
        // The added blank ends the last word, which would otherwise never be checked.
        for (const char c : record + " ") {
            if (std::isalnum(static_cast<unsigned char>(c))) {
                word += c;
                continue;
            }
            if (fieldNames.count(word) != 0)
                named.insert(word);
            else if (word.size() > 1 && std::islower(static_cast<unsigned char>(word[0])) &&
                     std::any_of(word.begin(), word.end(),
                                 [](char letter) { return letter >= 'A' && letter <= 'Z'; }))
                ADD_FAILURE() << "not a record field: " << word;
            word.clear();
        }
        EXPECT_EQ(named.count("restartFlag"), 1u);
        EXPECT_EQ(named.count("rerunCountOut"), 1u);
        // Compared as equalities, so a field missing from a long record fails just as one named
        // for a short record does.
        EXPECT_EQ(named.count("serialPort") != 0, length >= 215) << "serialPort";
        EXPECT_EQ(named.count("FactorFileStem1") != 0, length == 245) << "factor-file stems";
        const bool gpib = help.find("\nGPIB:") != std::string::npos;
        EXPECT_EQ(gpib, program == "gpibmeter");
        // A program names either the GPIB library or the COM port variable, never both.
        EXPECT_EQ(help.find("CALTRIM_GPIB_LIBRARY") != std::string::npos, gpib);
        EXPECT_EQ(help.find("CALTRIM_COM<n>") != std::string::npos, !gpib);
        for (const char* shared : {"CALTRIM_HISTORY", "CALTRIM_OPERATOR", "CALTRIM_TRANSCRIPT",
                                   "QT_QPA_PLATFORM", "\nExit codes:", "\nOptions"})
            EXPECT_NE(help.find(shared), std::string::npos) << shared;
        std::istringstream lines(help);
        for (std::string line; std::getline(lines, line);)
            EXPECT_LE(line.size(), 79u) << line;
    }
    // The arguments the host passes.
    EXPECT_NE(helpText("factorpeek").find("res2, res3, res4, cap, ind or prt"), std::string::npos);
    EXPECT_NE(helpText("iepeek").find("VoltMeasure, TestVolt, Loop"), std::string::npos);
    EXPECT_NE(helpText("ietrim").find("Download"), std::string::npos);
    EXPECT_NE(helpText("ietrim").find("Factor file:"), std::string::npos);
}

} // namespace
} // namespace caltrim
