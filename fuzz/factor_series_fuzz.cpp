// SPDX-License-Identifier: GPL-3.0-or-later
// The drift report's factor maps and series on arbitrary history runs: any
// program, test-point texts, factors read, commands and outcomes, notes and
// times. No map may throw or name a factor without a name, no value it gives
// may be other than finite, and what the series derive stays finite.
#include <cmath>
#include <cstring>
#include <iterator>

#include "ac/ac_factors.h"
#include "dc/dc_factors.h"
#include "dmm/dmm_factors.h"
#include "fuzz/fuzz_input.h"
#include "history/factor_series.h"
#include "manual/manual_factors.h"
#include "ohmsyn-power/ohmsyn_power_factors.h"
#include "rlc/rlc_factors.h"
#include "tester/tester_factors.h"

using namespace caltrim;

namespace {

const char* const kPrograms[] = {
    "trim-ac3",     "trim-ac",    "trim-acx",    "trim-dc",    "trim-osclevel", "trim-oscref",
    "trim-ohmsyn",  "trim-watt",  "trim-2t",     "trim-2t-b",  "trim-2t-a",     "trim-4t",
    "trim-farad",   "trim-henry", "trim-thermo", "trim-keyin", "factorpeek",    "ietrim",
    "ietrim-keyin", "iepeek",     "gpibmeter"};
const char* const kFactorNames[] = {"fullScale", "zero", "positive", "negative", "res2",
                                    "res4",      "cap",  "ind",      "temp"};
const char* const kOutcomes[] = {"OK", "NOT ACCEPTED", "PORT ERROR"};
const char* const kNoteKeys[] = {"refused", "stored", "reading"};

// A finite number from eight bytes, or a whole count from two.
double numberOf(fuzz::Input& in) {
    // Two bytes give a whole number from -1000 (both 0) to 64535 (both 255), so negative, zero and
    // ordinary factor counts all turn up often.
    if (in.flag()) return static_cast<double>(in.byte()) * 256 + in.byte() - 1000;
    unsigned char bytes[sizeof(double)];
    for (auto& b : bytes)
        b = in.byte();
    double value = 0;
    // The eight bytes may form any bit pattern. NaN and infinity become 0 below, so a non-finite
    // value found later did not come in through the factors read.
    std::memcpy(&value, bytes, sizeof value);
    return std::isfinite(value) ? value : 0;
}

// The array length is deduced, so the remainder is a valid index for a list of any size.
// Reordering a list changes what an existing input picks.
template <std::size_t n> const char* oneOf(fuzz::Input& in, const char* const (&list)[n]) {
    return list[in.byte() % n];
}

// Builds a run by consuming the input field by field, so the order of the reads defines the
// input's format. The fields are drawn independently: the program need not suit the test point,
// factors or commands beside it.
HistoryRun runOf(fuzz::Input& in) {
    HistoryRun run;
    run.program = oneOf(in, kPrograms);
    run.port = in.flag() ? "COM1" : "";
    run.firmware = in.text();
    if (in.flag()) {
        HistoryRun::TestPoint& point = run.testPoint.emplace();
        point.functionCode = in.text();
        point.nominal = in.text();
        point.range = in.text();
        point.reading = in.text();
        point.frequency = in.text();
        // The two bytes fill all 16 bits, so the value can be negative: both 255 gives -1.
        if (in.flag()) point.percentOfSpec = static_cast<std::int16_t>(in.byte() << 8 | in.byte());
    }
    // Up to two blocks of up to two values each; slots and names may repeat, and a block may be
    // empty.
    for (int i = in.byte() % 3; i > 0; --i) {
        HistoryRun::Factors factors;
        factors.slot = in.byte() % 48;
        for (int j = in.byte() % 3; j > 0; --j)
            factors.values.emplace_back(oneOf(in, kFactorNames), numberOf(in));
        run.factorsBefore.push_back(std::move(factors));
    }
    for (int i = in.byte() % 6; i > 0; --i)
        run.commands.push_back({in.text(), oneOf(in, kOutcomes), in.text(), 1});
    for (int i = in.byte() % 3; i > 0; --i)
        run.notes.emplace_back(oneOf(in, kNoteKeys), in.text());
    if (in.flag()) run.verdict = HistoryRun::Verdict{};
    return run;
}

// An absent value passes; only a value that is present must be finite.
bool finiteOrNone(const std::optional<double>& value) {
    return !value || std::isfinite(*value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    // One book serves all runs of an input, so later runs can extend a series begun by earlier
    // ones.
    SeriesBook book;
    // Each run goes through every map, so a map also meets programs of other families.
    const FactorMap maps[] = {ac::factorEvents,  dc::factorEvents,     ohmsyn_power::factorEvents,
                              rlc::factorEvents, manual::factorEvents, tester::factorEvents,
                              dmm::factorEvents};
    std::int64_t time = 0;
    for (int runs = 0; runs < 8 && !in.remaining().empty(); ++runs) {
        const HistoryRun run = runOf(in);
        // The step runs from -20 days (byte 0) through none (byte 20) to +235 days (byte 255), so
        // runs can share a time or go backwards.
        time += static_cast<std::int64_t>(in.byte()) * 86400 - 20 * 86400;
        for (const FactorMap map : maps) {
            for (const FactorEvent& event : map(run)) {
                fuzz::require(!event.factor.name.empty());
                fuzz::require(finiteOrNone(event.found) && finiteOrNone(event.left));
                const Series& series = book.add("calibrator", "family", time, run, event);
                // Relies on add leaving at least one point in the series it returns.
                const SeriesPoint& p = series.points.back();
                fuzz::require(finiteOrNone(p.size) && finiteOrNone(p.days) &&
                              finiteOrNone(p.driftPer30Days) && finiteOrNone(p.outsideChange) &&
                              finiteOrNone(p.errorPer30Days));
                const SeriesStatus status = statusOf(series, book.rules(), time);
                // The days until the threshold need only be finite, but an interval must also be
                // above zero.
                fuzz::require(finiteOrNone(status.daysUntilThreshold) &&
                              finiteOrNone(status.intervalDays) &&
                              (!status.intervalDays || *status.intervalDays > 0));
                if (const auto trend = series.trend()) {
                    // Equal ends are allowed, for a trend or segment that spans no time.
                    fuzz::require(std::isfinite(trend->slopePer30Days) && trend->from <= trend->to);
                    for (const Trend::Segment& segment : trend->segments)
                        fuzz::require(std::isfinite(segment.atFrom) &&
                                      std::isfinite(segment.atTo) && segment.from <= segment.to);
                }
            }
        }
    }
    return 0;
}
