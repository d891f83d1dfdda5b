// SPDX-License-Identifier: GPL-3.0-or-later
// Replies a calibrator may give that are not the instrument's usual form, run
// against every program that reads a value from them: a factor field is read
// as leadingNumber reads it (decimals, exponents, leading zeros, left
// alignment), only the fields a step uses are judged, and a reply the link
// collected over several attempts is read when it repeats the whole first
// reply to the same query.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ac/ac_adjust.h"
#include "dc/dc_adjust.h"
#include "manual/readback.h"
#include "ohmsyn-power/ohmsyn_power_adjust.h"
#include "tester/iepeek.h"
#include "tests/unit/k615_run_fixture.h"
#include "tests/unit/tester_fixture.h"

namespace caltrim {
namespace {

using Pieces = FakeSerialPort::Pieces;

constexpr long kUnity = 268435456;

// How a dump's 9-character fields are written.
using FieldStyle = std::string (*)(long);

std::string right(long v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%9ld", v);
    return buf;
}
std::string left(long v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%-9ld", v);
    return buf;
}
std::string zeros(long v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%09ld", v);
    return buf;
}
// With decimals where they fit, else with an exponent where it holds every
// digit (268000000 as 2.680E+08), else whole.
std::string decimal(long v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%9s", (std::to_string(v) + ".00").c_str());
    if (std::string(buf).size() <= 9) return buf;
    if (v % 1000000 == 0) {
        std::snprintf(buf, sizeof buf, "%.3E", static_cast<double>(v));
        if (std::string(buf).size() <= 9) return right(0).substr(std::string(buf).size()) + buf;
    }
    return right(v);
}

const struct {
    const char* name;
    FieldStyle style;
} kStyles[] = {{"right", right}, {"left", left}, {"zeros", zeros}, {"decimal", decimal}};

// A one-line dump of four fields at columns 1, 12, 23 and 34.
std::string lineDump(FieldStyle f, long a, long b, long c, long d) {
    return f(a) + "  " + f(b) + "  " + f(c) + "  " + f(d) + "\r\n*0\r\n";
}

// The AC dump with the zero slot z's factors in the header, an extra line
// when the slot lines start at column 58, and 40 slot lines; slot k holds
// gain(k), the zero slot's zero factor `zero`.
std::string acDump(FieldStyle f, int z, bool extraLine, long (*gain)(int), long zero) {
    std::string out = f(gain(z)) + "  " + f(0) + "  " + f(zero) + "  \r\n";
    if (extraLine) out += f(0) + "  " + f(0) + "\r\n";
    for (int k = 1; k <= 40; ++k)
        out += f(gain(k)) + "  " + f(k + 20 <= 40 ? gain(k + 20) : 0) + "\r\n";
    return out + "*0\r\n";
}

// Gains that the decimal style writes with an exponent.
constexpr long kGain = 268000000;

long acGain(int k) {
    return kGain + 1000000L * k;
}

class ReplyReadingTest : public K615RunFixture {
public:
    using AdjustRunFixture::pointRecord;
    void writePoint(const HostRecord& r) { writeHostRecord(r, recordFile); }
    void answerQueries(const std::string& except = "", const std::string& frequency = "1000") {
        answerTheRest(except, frequency);
    }
    // The factor commands sent, one after the other.
    std::string sent() {
        std::string out;
        for (const std::string& c : factorCommands())
            out += c + " ";
        return out;
    }
    // factorpeek res2; gives the result text written back.
    std::string runPeek() {
        CalibratorLink link(port(), clock, &window, LinkRules{.logWord = false});
        RunState state(window, link, clock);
        manual::ReadbackRun peek{state, recordFile, recordFile};
        EXPECT_THROW(manual::runReadback(peek, "res2"), ProgramExit);
        return readBack().working.resultText;
    }
    // iepeek Loop in the record's folder; gives the result text written back.
    std::string runIepeek() {
        const auto before = std::filesystem::current_path();
        std::filesystem::current_path(dir);
        writeHostRecord(pointRecord("", "", "", ""), RecordFile{"ExtCtrl.dat", 215});
        CalibratorLink link(port(), clock, &window, LinkRules{.logWord = false});
        tester::PeekRun run(window, link, clock);
        run.commandLine = "Loop";
        EXPECT_THROW(tester::runIepeek(run), ProgramExit);
        HostRecord back;
        readHostRecord(back, RecordFile{"ExtCtrl.dat", 215});
        std::filesystem::current_path(before);
        return back.working.resultText;
    }
};

// One test point of a family and the dump it reads, in any field style.
struct StyledPoint {
    const char* name;
    std::function<void(ReplyReadingTest&)> record;
    std::function<std::string(FieldStyle)> dump;
    std::function<int(ReplyReadingTest&)> run;
};

std::vector<StyledPoint> styledPoints() {
    using T = ReplyReadingTest;
    const auto dc = [](FieldStyle f) { return lineDump(f, kGain, kGain + 2000000, -13, 0); };
    return {
        {"trim-dc zero", [](T& t) { t.record("DCV", "0V", "10V", "0.0001V"); }, dc,
         [](T& t) { return t.runDc(); }},
        {"trim-dc positive", [](T& t) { t.record("DCV", "10V", "10V", "10.001V"); }, dc,
         [](T& t) { return t.runDc(); }},
        {"trim-dc negative", [](T& t) { t.record("DCV", "-10V", "10V", "-10.001V"); }, dc,
         [](T& t) { return t.runDc(); }},
        {"trim-osclevel", [](T& t) { t.record("SCOPE", "1V", "1V", "1.001V"); },
         [](FieldStyle f) { return lineDump(f, 0, 0, 0, kGain); },
         [](T& t) { return t.runDc(dc::kTrimOscLevel); }},
        {"trim-ohmsyn zero", [](T& t) { t.record("OHM", "0R", "100R", "0.01R"); },
         [](FieldStyle f) { return lineDump(f, 0, 0, -120, 265000000); },
         [](T& t) { return t.runSyn(ohmsyn_power::kTrimOhmsyn); }},
        {"trim-watt zero, ratio test", [](T& t) { t.record("W", "0.1W", "1W", "0.1001W"); },
         [](FieldStyle f) { return lineDump(f, kGain, kGain, -75, 0); },
         [](T& t) { return t.runSyn(ohmsyn_power::kTrimWatt); }},
        {"trim-watt full scale", [](T& t) { t.record("W", "1W", "1W", "1.001W"); },
         [](FieldStyle f) { return lineDump(f, kGain, kUnity, -75, 0); },
         [](T& t) { return t.runSyn(ohmsyn_power::kTrimWatt); }},
        {"trim-ac gain, firmware 10.2",
         [](T& t) { t.record("ACV", "1V", "1V", "1.0001V", "1kHz"); },
         [](FieldStyle f) { return acDump(f, 5, false, acGain, -13); },
         [](T& t) { return t.runAc(ac::kTrimAc); }},
        {"trim-ac3 zero at the zero slot",
         [](T& t) { t.record("ACV", "0V", "1V", "0.0001V", "206Hz"); },
         [](FieldStyle f) { return acDump(f, 5, false, acGain, -13); },
         [](T& t) { return t.runAc(ac::kTrimAc3); }},
    };
}

// Every field style gives the factors of the calibrator's own right-aligned
// whole numbers.
TEST_F(ReplyReadingTest, EveryFieldStyleSendsTheFactorsOfTheUsualOne) {
    for (const StyledPoint& point : styledPoints()) {
        std::vector<std::string> usual;
        for (const auto& style : kStyles) {
            SCOPED_TRACE(std::string(point.name) + ", " + style.name);
            reset();
            point.record(*this);
            answerQueries("", std::string(point.name).starts_with("trim-ac3") ? "206" : "1000");
            port().answer("Y", point.dump(style.style));
            EXPECT_EQ(point.run(*this), 0);
            if (style.style == right) {
                usual = factorCommands();
                EXPECT_FALSE(usual.empty()) << window.log;
            }
            EXPECT_EQ(factorCommands(), usual) << window.log;
            EXPECT_EQ(window.log.find("Failed"), std::string::npos) << window.log;
        }
    }
}

// Fields that are no whole numbers give the number leadingNumber reads:
// a zero factor of 1234.9 on the 30 A range goes out as a fifth, rounded
// down (Z246); 10.4 and -0.5 round toward minus infinity.
TEST_F(ReplyReadingTest, FieldsThatAreNoWholeNumbersAreReadAsNumbers) {
    const struct {
        const char* name;
        const char* function;
        const char* range;
        std::string zeroField;
        bool ohmsyn;
        std::vector<std::string> sent;
    } cases[] = {
        {"DCI 30 A", "DCI", "30A", "   1234.9", false, {"Z246"}},
        {"DCI 10 A", "DCI", "10A", "   1234.9", false, {"Z1234"}},
        {"left-aligned", "DCV", "10V", "100      ", false, {"Z100"}},
        {"negative half", "DCV", "10V", "     -0.5", false, {"Z-1"}},
        {"exponent", "DCV", "10V", "  1.25E+2", false, {"Z125"}},
        {"OHMSYN, a short decimal", "OHM", "100R", " 10.4    ", true, {"Z10", "Z10"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        record(c.function, c.ohmsyn ? "0R" : "0A", c.range, c.ohmsyn ? "0R" : "0A");
        answerQueries();
        port().answer("Y", right(kUnity) + "  " + right(kUnity) + "  " + c.zeroField + "  " +
                               right(kUnity) + "\r\n*0\r\n");
        EXPECT_EQ(c.ohmsyn ? runSyn(ohmsyn_power::kTrimOhmsyn) : runDc(), 0);
        EXPECT_EQ(factorCommands(), c.sent) << window.log;
    }
}

// Only the fields a step uses are judged: a dump whose other fields are
// text, blank or missing is read; a used field that lies beyond the reply's
// end, or holds no number, is a failed dump and nothing is sent.
TEST_F(ReplyReadingTest, OnlyTheUsedFieldsAreJudged) {
    const struct {
        const char* name;
        const char* nominal;
        const char* reading;
        std::string dump;
        std::vector<std::string> sent;
    } cases[] = {
        {"zero point, the gain fields text",
         "0V",
         "0V",
         "ERR: NONE  ---------          5\r\n*0\r\n",
         {"Z5"}},
        {"zero point, only the zero field",
         "0V",
         "0V",
         "                              5*0\r\n",
         {"Z5"}},
        {"positive point, the other fields missing",
         "10V",
         "10V",
         "268435456*0\r\n",
         {"P268435456"}},
        {"positive point, its field beyond the end", "10V", "10V", "*0\r\n", {}},
        {"zero point, its field cut by the end",
         "0V",
         "0V",
         "268435456  268435456     5*0\r\n",
         {}},
        {"negative point, its field text", "-10V", "-10V", "268435456  ---------*0\r\n", {}},
        {"zero point, its field blank", "0V", "0V", "268435456  268435456           *0\r\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        record("DCV", c.nominal, "10V", c.reading);
        answerQueries();
        port().answer("Y", c.dump);
        EXPECT_EQ(runDc(), 0);
        EXPECT_EQ(factorCommands(), c.sent) << window.log;
        if (c.sent.empty()) {
            // The road of an empty dump: "Failed" and the box.
            EXPECT_TRUE(window.log.ends_with("Failed\r" + std::string(kRestartingText)))
                << window.log;
            ASSERT_EQ(window.boxes.size(), 1u);
            EXPECT_EQ(window.boxes[0].title, "Problem Detected");
            ASSERT_EQ(window.refused.size(), 1u);
        }
    }
}

// The AC dump: the slot the point uses decides. On firmware 8.10 trim-acx
// reads slot lines from column 58, and a short identity (firmware 0) does so
// in every build; a dump laid out from column 36 still holds the field there
// (the next slot's line, which is what the build reads). A dump too short to
// hold the used slot's field is a failed dump.
TEST_F(ReplyReadingTest, AcDumpOfTheOtherLayoutIsReadAtTheUsedSlot) {
    const std::string from36 = acDump(right, 5, false, acGain, 0);
    const struct {
        const char* name;
        const ac::AcBuild* build;
        const char* identity;
        std::string dump;
        std::vector<std::string> sent;
    } cases[] = {
        {"trim-acx, firmware 8.10", &ac::kTrimAcx, "8.10", from36, {"P276000000"}},
        {"trim-ac, firmware 0", &ac::kTrimAc, "", from36, {"P276000000"}},
        {"trim-ac, 100 characters", &ac::kTrimAc, "10.2", from36.substr(0, 100) + "*0\r\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        record("ACV", "1V", "1V", "1V", "1kHz");
        answerQueries("T");
        port().answer("T", *c.identity ? identityReply(c.identity) : "K615\r\n*0\r\n");
        port().answer("Y", c.dump);
        EXPECT_EQ(runAc(*c.build), 0);
        EXPECT_EQ(factorCommands(), c.sent) << window.log;
        if (c.sent.empty()) {
            EXPECT_NE(window.log.find("FS Cal Factor...Failed\r"), std::string::npos);
        }
    }
}

// What the line does to the second of a query asked twice: the pieces each
// attempt of that exchange gets (the last entry again for any later one).
struct Form {
    const char* name;
    std::vector<Pieces> (*attempts)(const std::string& reply);
    bool read; // the run is the undamaged one; otherwise the query failed
    // On a link that takes CR LF as a reply's end the form is read.
    bool readWhereCrLfEnds = read;
};

std::string withoutEnd(const std::string& r) {
    return r.substr(0, r.size() - 4);
}

const Form kForms[] = {
    {"answered on the second writing only",
     [](const std::string& r) {
         return std::vector<Pieces>{Pieces{}, {{r}}};
     },
     true},
    {"split across two attempts, past the time-out",
     [](const std::string& r) {
         return std::vector<Pieces>{{{r.substr(0, 7)}, {r.substr(7), 2.5}}, Pieces{}};
     },
     true},
    {"CR LF without \"*0\" on every attempt",
     [](const std::string& r) { return std::vector<Pieces>{{{withoutEnd(r) + "\r\n"}}}; }, true},
    {"the terminator lost on every attempt",
     [](const std::string& r) { return std::vector<Pieces>{{{withoutEnd(r)}}}; }, true},
    {"the reply again just after it",
     [](const std::string& r) {
         return std::vector<Pieces>{{{r, 0.05}, {r, 0.15}}};
     },
     true},
    {"cut, then the whole reply on the next writing",
     [](const std::string& r) {
         return std::vector<Pieces>{{{r.substr(0, 7)}}, {{r}}};
     },
     false},
    {"characters after the terminator, then the reply again",
     [](const std::string& r) {
         return std::vector<Pieces>{{{r, 0.05}, {"5", 0.15}}, {{r}}};
     },
     false},
    {"split, a digit of its rest changed",
     [](const std::string& r) {
         std::string rest = r.substr(7);
         char& digit = rest[rest.find_first_of("0123456789")];
         digit = digit == '9' ? '8' : '9';
         return std::vector<Pieces>{{{r.substr(0, 7)}, {rest, 2.5}}, Pieces{}};
     },
     false},
    {"copies of the reply and something more",
     [](const std::string& r) {
         return std::vector<Pieces>{{{withoutEnd(r) + "\r\n"}}, {{withoutEnd(r) + "7\r\n"}}};
     },
     false, true},
};

// A reply read over several attempts is used when the doubled query confirms
// it, for every query of every program: the K615/K819 queries, factorpeek's
// "Y" and iepeek's "T"; one that differs from the first, or holds more than
// copies of it, is a failed query.
TEST_F(ReplyReadingTest, AReplyReadOverAttemptsIsUsedWhenTheFirstConfirmsIt) {
    using T = ReplyReadingTest;
    const std::string acY = acDump(right, 5, false, acGain, 0);
    const struct {
        const char* name;
        const char* query;
        std::string reply;
        std::function<void(T&)> rest;       // the record, and answers to the other commands
        std::function<std::string(T&)> run; // what the run hands on
        bool crLfEnds = false;
    } queries[] = {
        {"trim-dc Y", "Y", lineDump(right, kUnity, kUnity, 1000, 0),
         [](T& t) {
             t.record("DCV", "0V", "10V", "0.0001V");
             t.answerQueries("Y");
         },
         [](T& t) { return t.runDc() == 0 ? t.sent() : "exit"; }},
        {"trim-ac T", "T", identityReply("10.2"),
         [&acY](T& t) {
             t.record("ACV", "1V", "1V", "1.0001V", "1kHz");
             t.answerQueries("T");
             t.port().answer("Y", acY);
         },
         [](T& t) { return t.runAc(ac::kTrimAc) == 0 ? t.sent() : "exit"; }},
        {"trim-ac X", "X", "FREQUENCY\r\n  1000\r\n*0\r\n",
         [&acY](T& t) {
             t.record("ACV", "1V", "1V", "1.0001V", "1kHz");
             t.answerQueries("X");
             t.port().answer("Y", acY);
         },
         [](T& t) { return t.runAc(ac::kTrimAc) == 0 ? t.sent() : "exit"; }},
        {"trim-ac3 %", "%", "OPR AC3 FRQ 1000\r\n*0\r\n",
         [&acY](T& t) {
             t.record("ACV", "1V", "1V", "1.0001V", "1kHz");
             t.answerQueries("%");
             t.port().answer("Y", acY);
         },
         [](T& t) { return t.runAc(ac::kTrimAc3) == 0 ? t.sent() : "exit"; }, true},
        {"trim-ac Y", "Y", acY,
         [](T& t) {
             t.record("ACV", "1V", "1V", "1.0001V", "1kHz");
             t.answerQueries("Y");
         },
         [](T& t) { return t.runAc(ac::kTrimAc) == 0 ? t.sent() : "exit"; }},
        {"trim-ohmsyn Y", "Y", lineDump(right, 0, 0, 5000, kUnity),
         [](T& t) {
             t.record("OHM", "0R", "100R", "0.01R");
             t.answerQueries("Y");
         },
         [](T& t) { return t.runSyn(ohmsyn_power::kTrimOhmsyn) == 0 ? t.sent() : "exit"; }},
        {"factorpeek Y", "Y", lineDump(right, 10000120, 0, 0, 0),
         [](T& t) { t.writePoint(T::pointRecord("LCR", "1k", "", "")); },
         [](T& t) { return t.runPeek(); }},
        {"iepeek T", "T", "  51200\r\n*0\r\n",
         [](T& t) { t.port().answer("V", tester::versionReply("4.30")); },
         [](T& t) { return t.runIepeek(); }},
    };
    for (const auto& q : queries) {
        // The run on an undamaged line.
        reset();
        q.rest(*this);
        port().answer(q.query, q.reply);
        const std::string clean = q.run(*this);
        ASSERT_NE(clean.find_first_not_of(' '), std::string::npos) << q.name << window.log;
        for (const Form& form : kForms) {
            SCOPED_TRACE(std::string(q.name) + ", " + form.name);
            reset();
            q.rest(*this);
            answerSecondWith(port(), q.query, q.reply, form.attempts(q.reply));
            const std::string got = q.run(*this);
            if (q.crLfEnds ? form.readWhereCrLfEnds : form.read) {
                EXPECT_EQ(got, clean) << window.log;
            } else {
                EXPECT_TRUE(factorCommands().empty()) << window.log;
                EXPECT_NE(got, clean) << window.log;
            }
        }
    }
}

} // namespace
} // namespace caltrim
