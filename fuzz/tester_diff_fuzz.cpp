// SPDX-License-Identifier: GPL-3.0-or-later
// One run of a tester program per input (ietrim with its factor file or the
// download, ietrim-keyin or iepeek), run twice on the fake port and clock
// against the simulated E367 with its replies in one layout: once on a clean
// line, once with the input's line faults. Both runs end through the program's
// own ending with the record's length kept, and the faulted run sends no
// factor the clean run does not. The factor file ietrim leaves (stored by an
// adjustment or written by the download) is the clean run's or the one it
// found; the value iepeek hands the host (the record's result text) is the
// clean run's, none, or the record's as it was. The calibrator holds other
// factors than the file, so that a download shows in it.
//
// Input: the reply layout (standard, compact, loose), program, regional,
// firmware, the calibrator's slot, its measured value, the command line (one
// byte each); the test point (byte), the record's bytes (see
// writeTestPointRecord); the factor file (byte); the operator (see
// decidedOperator); the box answers (byte); then the faults.
#include <optional>
#include <string>
#include <vector>

#include "fuzz/faulted_line.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/run_checks.h"
#include "tester/factor_file.h"
#include "tester/iepeek.h"
#include "tester/ietrim.h"
#include "tester/ietrim_keyin.h"

using namespace caltrim;
using namespace caltrim::tester;

namespace {

constexpr const char* kFactorFile = "UNIT-42.txt";
constexpr const char* kFirmware[] = {"3.10", "4.1", "4.30", "5.0"};
constexpr const char* kMeasured[] = {"0", "51200", "0.05", "230.4", "-12", "1021"};
constexpr const char* kCommandLines[] = {"EBR 0.05",   "EBR 0.5",  "EBR 5",      "LOOP_R 1",
                                         "LOOP_R 100", "ACV 230",  "ACV 450",    "INS_R_V 500",
                                         "RCD_I 30",   "EBC 10",   "AUTOLOOP 1", "CONT_I_Z 1",
                                         "CONT_I_F 1", "Download", "EBR 0.05",   "LOOP_R 10"};
constexpr const char* kPeekKinds[] = {"VoltMeasure", "TestVolt",    "Loop",  "BondRes",
                                      "BondCurrent", "TripCurrent", "other", "Loop"};
constexpr fuzz::PointForm kPoints[] = {{"", "0.05", ""}, {"", "100 Ohm", ""}, {"", "500", ""},
                                       {"", "30", ""},   {"", "10", ""},      {"", "0.5", ""},
                                       {"", "1", ""},    {"", "250", ""}};
const std::vector<std::string> kTyped = {"0.0512", "0.05",  "1.02", "100.02",
                                         "1021",   "980.5", "-3",   "0.4998"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::InScratchDirectory scratch("tester-diff");
    fuzz::Input in(data, size);
    const calsim::Layout layout = fuzz::replyLayout(in.byte(), false);
    const int program = in.byte() % 3;
    const Regional regional{in.flag() ? ',' : '.'};

    fuzz::ModelSetup setup;
    setup.settings.layout = layout;
    setup.settings.model = calsim::Model::E367;
    setup.settings.firmware = kFirmware[in.byte() % std::size(kFirmware)];
    setup.settings.slot = 1 + in.byte() % calsim::kTesterSlots;
    for (int n = 1; n <= calsim::kTesterSlots; ++n)
        setup.state.tester[n] = std::to_string(2000 + n);
    setup.state.measured = kMeasured[in.byte() % std::size(kMeasured)];
    const std::uint8_t line = in.byte();

    const RecordFile record = program == 0   ? kIetrimRecord
                              : program == 1 ? kKeyinRecord
                                             : RecordFile{};
    fuzz::writeTestPointRecord(in, record, kPoints[in.byte() % std::size(kPoints)]);
    std::vector<fuzz::FileBefore> files{fuzz::recordBefore(record.path)};
    FactorList factors{};
    for (int n = 1; n <= kFactorSlots; ++n)
        factors[n] = std::to_string(1000 + n);
    const std::uint8_t factorFile = in.byte();
    if (program == 0 && factorFile % 4 != 0)
        files.push_back({kFactorFile, factorFileText(factors), false});
    else
        std::filesystem::remove(kFactorFile);
    const std::vector<std::string> script = fuzz::decidedOperator(in, kTyped);
    const std::uint8_t boxes = in.byte();
    const fuzz::LineFaults faults = fuzz::decodeLineFaults(in, "VTUZF", layout);

    const std::optional<std::string> factorFileBefore =
        files.size() > 1 ? std::optional(files[1].bytes) : std::nullopt;
    HostRecord before;
    readHostRecord(before, record);
    const std::string resultBefore = before.working.resultText;
    const auto handedOn = [&] {
        std::vector<fuzz::HandedOn> out;
        if (program == 0)
            out.push_back({"the factor file", fuzz::fileIfAny(kFactorFile), {factorFileBefore}});
        if (program == 2) {
            HostRecord after;
            readHostRecord(after, record);
            out.push_back(
                {"the record's result text", after.working.resultText, {"", resultBefore}});
        }
        return out;
    };

    fuzz::runCleanAndFaulted(
        setup, faults, files, fuzz::e367FactorCommand,
        [&](FakeSerialPort& port, FakeClock& clock) {
            if (program == 0) {
                if (files.size() == 1) std::filesystem::remove(kFactorFile);
                fuzz::DecidingWindow<FakeEntryWindow> form({"MainDescLab", "CalDescLab"});
                form.salt = boxes;
                form.script.assign(script.begin(), script.end());
                IetrimRun run(form, port, clock);
                run.regional = regional;
                run.commandLine = kCommandLines[line % std::size(kCommandLines)];
                runIetrim(run, form);
            } else if (program == 1) {
                fuzz::DecidingWindow<FakeEntryWindow> form({"UnitLab"});
                form.salt = boxes;
                form.script.assign(script.begin(), script.end());
                KeyinRun run(form, port, clock);
                run.regional = regional;
                runKeyin(run, form);
            } else {
                fuzz::DecidingWindow<FakeWindow> window;
                window.salt = boxes;
                CalibratorLink link(port, clock, &window, LinkRules{.logWord = false});
                PeekRun run(window, link, clock);
                run.regional = regional;
                run.commandLine = kPeekKinds[line % std::size(kPeekKinds)];
                runIepeek(run);
            }
        },
        handedOn);
    return 0;
}
