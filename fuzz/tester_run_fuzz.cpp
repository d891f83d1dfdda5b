// SPDX-License-Identifier: GPL-3.0-or-later
// One whole run of a tester program per input, on the fake port and clock,
// with arbitrary record values, factor files, typed texts and E367 replies:
// ietrim (an adjustment with its factor file, or the download), ietrim-keyin
// or iepeek. The run always reaches its end, a resistance factor is "Z" and a
// plain decimal (no exponent) sent only while the firmware the two "V"
// replies before it give is known, and a readable factor file stays readable.
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/run_checks.h"
#include "tester/e367_protocol.h"
#include "tester/factor_file.h"
#include "tester/iepeek.h"
#include "tester/ietrim.h"
#include "tester/ietrim_keyin.h"
#include "tester/tester_common.h"

using namespace caltrim;
using namespace caltrim::tester;

namespace {

constexpr const char* kFactorFile = "UNIT-42.txt";

std::string fileText(const char* name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

bool readable(const std::string& text) {
    try {
        readFactorFileText(text);
        return true;
    } catch (const FactorFileError&) {
        return false;
    }
}

// Every "Z" exchange carries a plain decimal and follows two "V" in a row whose
// replies gave the firmware that scales it (firmwareFromReplies, each reply
// whole as far as the history tells: see askedAsRecorded).
void requireResistanceFactors(const History& history) {
    const std::vector<History::Exchange>& exchanges = history.exchanges();
    std::optional<AskedReply> earlierVersion;
    bool firmwareKnown = false;
    for (std::size_t i = 0; i < exchanges.size(); ++i) {
        const History::Exchange& e = exchanges[i];
        if (e.command != kVersionQuery) {
            earlierVersion.reset();
        } else {
            const AskedReply asked = fuzz::askedAsRecorded(i == 0 ? nullptr : &exchanges[i - 1], e,
                                                           ReplyEnd::Terminator);
            std::string why;
            firmwareKnown =
                earlierVersion && firmwareFromReplies(*earlierVersion, asked, why).has_value();
            earlierVersion = asked;
        }
        if (!e.command.starts_with(kFactorPrefix)) continue;
        fuzz::require(firmwareKnown && plainDecimal(std::string_view(e.command).substr(
                                           std::string_view(kFactorPrefix).size())));
    }
}

void runIetrimOnce(fuzz::Input& in, FakeSerialPort& port, const History& history, FakeClock& clock,
                   const Regional& regional) {
    static const char* const kCodes[] = {"EBR",   "LOOP_R", "CONT_I_Z", "CONT_I_F", "ACV",
                                         "RCD_I", "EBC",    "AUTOLOOP", "INS_R_V",  "Download"};
    const std::string code = kCodes[in.byte() % 10];
    const std::string commandLine = code == "Download" ? code : code + " " + in.text();

    HostRecord record;
    record.nominal = in.text();
    record.resultText = in.text();
    record.serialPort = in.text();
    record.FactorFileStem1 = "UNIT";
    record.FactorFileStem2 = "42";
    writeHostRecord(record, kIetrimRecord);
    std::filesystem::remove(kFactorFile);
    switch (in.byte() % 3) {
    case 0:
        break; // no factor file
    case 1: {
        FactorList factors{};
        for (int n = 1; n <= kFactorSlots; ++n)
            factors[n] = std::to_string(1000 + n);
        factors[1 + in.byte() % kFactorSlots] = in.text();
        std::ofstream(kFactorFile, std::ios::binary) << factorFileText(factors);
        break;
    }
    default:
        std::ofstream(kFactorFile, std::ios::binary) << in.text();
        break;
    }
    const bool readableBefore = readable(fileText(kFactorFile));

    FakeEntryWindow form({"MainDescLab", "CalDescLab"});
    fuzz::fuzzedOperator(in, form);
    IetrimRun run(form, port, clock);
    run.regional = regional;
    run.commandLine = commandLine;
    fuzz::runToItsEnd([&] { runIetrim(run, form); });
    if (code == "EBR" || code == "LOOP_R") requireResistanceFactors(history);
    if (readableBefore) fuzz::require(readable(fileText(kFactorFile)));
}

void runKeyinOnce(fuzz::Input& in, FakeSerialPort& port, const History& history, FakeClock& clock,
                  const Regional& regional) {
    fuzz::writeFuzzedRecord(in, kKeyinRecord);
    FakeEntryWindow form({"UnitLab"});
    fuzz::fuzzedOperator(in, form);
    KeyinRun run(form, port, clock);
    run.regional = regional;
    fuzz::runToItsEnd([&] { runKeyin(run, form); });
    requireResistanceFactors(history);
}

void runPeekOnce(fuzz::Input& in, FakeSerialPort& port, FakeClock& clock,
                 const Regional& regional) {
    static const char* const kKinds[] = {"VoltMeasure", "TestVolt",    "Loop", "BondRes",
                                         "BondCurrent", "TripCurrent", "other"};
    fuzz::writeFuzzedRecord(in, RecordFile{});
    FakeWindow window;
    CalibratorLink link(port, clock, &window, LinkRules{.logWord = false});
    PeekRun run(window, link, clock);
    run.regional = regional;
    run.commandLine = kKinds[in.byte() % 7];
    fuzz::runToItsEnd([&] { runIepeek(run); });
    for (const std::string& command : port.commands())
        fuzz::require(command == "V" || command == "T");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::InScratchDirectory scratch("tester");
    fuzz::Input in(data, size);
    const int program = in.byte() % 3;
    const Regional regional{in.flag() ? ',' : '.'};
    FakeClock clock;
    FakeSerialPort port(clock);
    port.responder = fuzz::fuzzedReplies(in);
    History history;
    port.recordTo(&history);
    if (program == 0) runIetrimOnce(in, port, history, clock, regional);
    if (program == 1) runKeyinOnce(in, port, history, clock, regional);
    if (program == 2) runPeekOnce(in, port, clock, regional);
    return 0;
}
