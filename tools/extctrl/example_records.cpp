// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/extctrl/example_records.h"

#include <array>

namespace caltrim::extctrl {
namespace {

using Fields = std::string_view;

// An AC voltage gain point at 1 kHz.
constexpr Fields kAc[] = {"functionCode=ACV", "frequency=1000Hz", "nominal=1.00000V",
                          "range=1.00000V",   "reading=1.00010V", "percentOfSpec=3",
                          "rerunCountIn=2",   "serialPort=COM1"};
// A positive DC voltage gain point.
constexpr Fields kDc[] = {"functionCode=DCV", "nominal=10.0000V", "range=10.0000V",
                          "reading=9.999V",   "percentOfSpec=4",  "rerunCountIn=3",
                          "serialPort=COM1"};
// The oscilloscope amplitude and reference: one gain point.
constexpr Fields kScope[] = {"functionCode=SCOPE", "nominal=1.00000V", "range=1.00000V",
                             "reading=0.9999V",    "percentOfSpec=4",  "rerunCountIn=3",
                             "serialPort=COM1"};
// A full-scale point of the synthesised resistance.
constexpr Fields kOhmsyn[] = {"functionCode=OHM", "nominal=-100.00R", "range=100.00R",
                              "reading=-101.00R", "percentOfSpec=4",  "rerunCountIn=3",
                              "serialPort=COM1"};
// A full-scale power point (a re-run).
constexpr Fields kWatt[] = {"functionCode=PWR", "nominal=10.000W", "range=10.000W",
                            "reading=10.1W",    "percentOfSpec=4", "rerunCountIn=3",
                            "serialPort=COM1"};

// The resistance, capacitance, inductance and temperature points: the
// nominal value and the reading differ.
constexpr Fields kTwoWire[] = {"functionCode=OHMS", "nominal=1k",           "reading=1.000012k",
                               "percentOfSpec=5",   "resultText=host text", "rerunCountIn=2",
                               "rerunCountOut=9",   "restartFlag=1",        "serialPort=COM1"};
// The earliest two-wire build reads the 210-byte record, which has no port
// field: it always uses COM1.
constexpr Fields kTwoWireShort[] = {
    "functionCode=OHMS",    "nominal=1k",     "reading=1.000012k", "percentOfSpec=5",
    "resultText=host text", "rerunCountIn=2", "rerunCountOut=9",   "restartFlag=1"};
// The reading sits 12 ppm above the nominal value: 1.0000120M against 1M. The zero after the 12
// gives it one more digit than the two-wire reading. resultText, rerunCountOut and restartFlag are
// filled in beforehand, so a field that a program leaves alone can be told from one it has
// written.
constexpr Fields kFourWire[] = {"functionCode=OHMS", "nominal=1M",           "reading=1.0000120M",
                                "percentOfSpec=5",   "resultText=host text", "rerunCountIn=2",
                                "rerunCountOut=9",   "restartFlag=1",        "serialPort=COM1"};
// The reading lies 120 ppm above nominal (1.00012u against 1u). The function code is OHMS here
// too, as in the resistance lists, so it does not tell the quantities apart; the program that gets
// the record does.
constexpr Fields kFarad[] = {"functionCode=OHMS", "nominal=1u",           "reading=1.00012u",
                             "percentOfSpec=5",   "resultText=host text", "rerunCountIn=2",
                             "rerunCountOut=9",   "restartFlag=1",        "serialPort=COM1"};
// 10.002m against 10m is 0.02 percent high. The m has to stand in both texts, since each one
// carries its own scale.
constexpr Fields kHenry[] = {"functionCode=OHMS", "nominal=10m",          "reading=10.002m",
                             "percentOfSpec=5",   "resultText=host text", "rerunCountIn=2",
                             "rerunCountOut=9",   "restartFlag=1",        "serialPort=COM1"};
// A negative nominal value: the reading of -49.98 lies 0.02 above -50 although its magnitude is
// smaller. This makes the point a handy trial of signs. Neither text carries a unit or a scale
// letter.
constexpr Fields kThermo[] = {"functionCode=OHMS", "nominal=-50",          "reading=-49.98",
                              "percentOfSpec=5",   "resultText=host text", "rerunCountIn=2",
                              "rerunCountOut=9",   "restartFlag=1",        "serialPort=COM1"};

// The typed-value and read-back programs: the host's own texts, which the
// program replaces.
constexpr Fields kKeyin[] = {"functionCode=LCR",     "nominal=10mH",   "reading=host reading",
                             "resultText=host text", "rerunCountIn=2", "rerunCountOut=5",
                             "restartFlag=3",        "serialPort=COM1"};
// This differs from the typed-value list in its nominal value alone. What to look up comes from
// the argument "res2" in the table below, not from a field here.
constexpr Fields kFactorPeek[] = {"functionCode=LCR",     "nominal=1k",     "reading=host reading",
                                  "resultText=host text", "rerunCountIn=2", "rerunCountOut=5",
                                  "restartFlag=3",        "serialPort=COM1"};
// The tester: an earth-bond point with its factor file UNIT-42.txt.
constexpr Fields kTester[] = {"nominal=0.05",      "resultText=host text", "restartFlag=5",
                              "rerunCountOut=7",   "serialPort=COM1",      "FactorFileStem1=UNIT",
                              "FactorFileStem2=42"};
// No serialPort is given because this list goes with a 210-byte record, which has no port field.
// Adding one here would mean changing the length in the table as well.
constexpr Fields kTesterKeyin[] = {"nominal=100 Ohm", "reading=host reading",
                                   "resultText=host text", "restartFlag=5", "rerunCountOut=7"};
// There is no nominal value or reading: the argument "Loop" in the table selects what is looked
// up. The serial port can be named because this record has the standard length.
constexpr Fields kTesterPeek[] = {"resultText=host text", "restartFlag=5", "rerunCountOut=7",
                                  "serialPort=COM1"};
// A DC voltage reading from the meter at GPIB address 22.
constexpr Fields kMeter[] = {"functionCode=DCV", "nominal=1.00000V", "reading=host reading",
                             "percentOfSpec=7",  "rerunCountIn=4",   "text13=  kept",
                             "restartFlag=-1",   "rerunCountOut=3",  "serialPort=22"};

// The record length in bytes that most rows below use. Three rows differ: trim-2t-a and
// ietrim-keyin take 210, and ietrim takes 245, the one whose list fills the FactorFileStem fields.
constexpr int kStandard = 215;

// One row per program, holding its name, record length, fields and arguments. The fields member is
// a span, so a row does not copy its list but points at one of the arrays above; those have static
// storage and outlive any use of the table. Rows may therefore share a list, as trim-ac3, trim-ac
// and trim-acx share kAc. The array's size is deduced from the rows, so a new program needs no
// count changed, but its length must have room for the fields its list names.
constexpr std::array kExamples{
    ExampleRecord{"trim-ac3", kStandard, kAc, ""},
    ExampleRecord{"trim-ac", kStandard, kAc, ""},
    ExampleRecord{"trim-acx", kStandard, kAc, ""},
    ExampleRecord{"trim-dc", kStandard, kDc, ""},
    ExampleRecord{"trim-osclevel", kStandard, kScope, ""},
    ExampleRecord{"trim-oscref", kStandard, kScope, ""},
    ExampleRecord{"trim-ohmsyn", kStandard, kOhmsyn, ""},
    ExampleRecord{"trim-watt", kStandard, kWatt, ""},
    ExampleRecord{"trim-2t", kStandard, kTwoWire, ""},
    ExampleRecord{"trim-2t-b", kStandard, kTwoWire, ""},
    ExampleRecord{"trim-2t-a", 210, kTwoWireShort, ""},
    ExampleRecord{"trim-4t", kStandard, kFourWire, ""},
    ExampleRecord{"trim-farad", kStandard, kFarad, ""},
    ExampleRecord{"trim-henry", kStandard, kHenry, ""},
    ExampleRecord{"trim-thermo", kStandard, kThermo, ""},
    ExampleRecord{"trim-keyin", kStandard, kKeyin, ""},
    ExampleRecord{"factorpeek", kStandard, kFactorPeek, "res2"},
    ExampleRecord{"ietrim", 245, kTester, "EBR 0.05"},
    ExampleRecord{"ietrim-keyin", 210, kTesterKeyin, ""},
    ExampleRecord{"iepeek", kStandard, kTesterPeek, "Loop"},
    ExampleRecord{"gpibmeter", kStandard, kMeter, ""},
};

} // namespace

// The result points into the static table: it stays valid for the whole run, and the caller must
// not delete it.
const ExampleRecord* exampleRecord(std::string_view program) {
    // Iterating by reference matters, for the address of a row is returned; a copy made for the
    // loop would be gone by then.
    for (const ExampleRecord& example : kExamples) {
        // The whole name must match, letter case included: "trim-ac" passes over the trim-ac3 row
        // before it and finds its own. With a name listed twice, the first row would win.
        if (example.program == program) return &example;
    }
    // An unknown or empty name ends here, so callers must test the result before using it.
    return nullptr;
}

} // namespace caltrim::extctrl
