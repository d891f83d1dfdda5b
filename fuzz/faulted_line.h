// SPDX-License-Identifier: GPL-3.0-or-later
// A serial line with faults: the simulated calibrator's model answers every
// command written on a FakeSerialPort in the reply layout of the run, and the
// faults decoded from a fuzz input damage its replies on the way back (lost,
// late, cut, split, split past the time-out, with NUL bytes, CR-only ends,
// line noise before or after, repeated, a byte changed or dropped) or take
// the port away from some exchange on.
//
// The model carries out every command it is sent, whatever then happens to
// its reply: a factor command whose reply is lost has still set the factor,
// as on the instrument. So has a command written while the calibrator is
// still sending the rest of a reply split past the time-out, which gets no
// reply of its own.
//
// A byte changed or dropped alters one reply to each command at most: the
// programs take a value only when two replies to the same query agree, and
// two replies that a line altered the same way would be, to anyone reading
// them, the calibrator's own answer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "tests/unit/fake_serial_port.h"
#include "tools/calsim/model.h"

namespace caltrim::fuzz {

// The damage a fault does to a reply. Several faults on one reply act in this
// order: the text first (NUL bytes, CR-only ends, noise, repetition, a byte
// changed or dropped), then the cut, the splits, the delay, and a lost reply
// last.
enum class Damage : std::uint8_t {
    Nul,         // NUL bytes inserted at a position
    CrOnly,      // every CR LF sent as CR alone
    JunkBefore,  // line noise ahead of the reply
    JunkAfter,   // line noise after the reply
    Repeated,    // the whole reply sent twice
    Flipped,     // a byte replaced by another (flippedByte)
    Dropped,     // a byte missing
    Cut,         // the reply stops at a byte
    CutRestLate, // the reply stops at a byte; the rest follows seconds later
    Split,       // the reply in pieces, the last one within the time-out
    // The reply in two: the part before a byte at once, the rest past the
    // time-out, so that it comes during the link's next attempt; the next
    // writing of the same command, which the busy calibrator ignores, gets
    // no reply.
    SplitPastTimeout,
    Late, // the whole reply past the time-out
    Lost, // no reply at all
};
inline constexpr int kDamageKinds = 13;

// The damages by the kind number an input gives them (decodeLineFaults):
// 0 to 9 the first ten below, kPortGoneKind (10) the port gone, and from 11
// on the damages added since, in the order they came, so that the kind
// numbers an input gave before a damage came keep their meaning.
inline constexpr Damage kDamageOfKind[kDamageKinds] = {
    Damage::Nul,      Damage::CrOnly, Damage::JunkBefore,       Damage::JunkAfter,
    Damage::Repeated, Damage::Cut,    Damage::CutRestLate,      Damage::Split,
    Damage::Late,     Damage::Lost,   Damage::SplitPastTimeout, Damage::Flipped,
    Damage::Dropped};
inline constexpr int kPortGoneKind = 10;

// A damage that changes or removes a byte the calibrator sent.
inline bool altersBytes(Damage d) {
    return d == Damage::Flipped || d == Damage::Dropped;
}

// Seconds after which a reply counts as missing, and the longest an attempt
// lasts (core/calibrator_link.h): the delays are chosen around them.
inline constexpr double kSplitSpan = 1.9;
// The least delay of the rest of a reply split past the time-out: after the
// first attempt has ended (its last look at 2.1 s at the latest), so after
// the link has written its command again.
inline constexpr double kSplitPastTimeoutAfter = 2.2;

struct LineFault {
    Damage damage = Damage::Lost;
    char command = 0;      // first letter of the commands whose replies it strikes; 0: every
    int nth = 0;           // only the N-th reply (from 1) to those commands; 0: every one
    std::size_t at = 0;    // cut, split or NUL position, taken modulo the reply's length
    int count = 1;         // NUL bytes, or pieces of a split
    double seconds = 0;    // the delay of a late reply or of a rest, a split's pause
    std::string junk = {}; // the noise, already made line noise
    std::uint8_t pick = 0; // which byte a flip puts in (flippedByte)
};

// The port fails every operation `op` from the `fromWrite`-th write on.
struct PortGone {
    int fromWrite = 0; // 0: the port stays
    FakeSerialPort::Op op = FakeSerialPort::Op::Write;
};

struct LineFaults {
    std::vector<LineFault> faults;
    PortGone gone;
};

// The reply layouts a program reads: standard, compact and loose, and
// unterminated too for a program whose link takes a reply that ends with
// CR LF alone.
inline std::size_t layoutsRead(bool crLfEndsReply) {
    return crLfEndsReply ? 4 : 3;
}

// The reply layout of a run from one byte of the input (its remainder by the
// layouts read). The clean and the faulted run share it.
inline calsim::Layout replyLayout(std::uint8_t byte, bool crLfEndsReply) {
    return calsim::kLayoutNames[byte % layoutsRead(crLfEndsReply)].second;
}

// The style of the "Y" dump's fields from the same byte (right, left, zeros,
// decimal by its quotient by the layouts read): a byte below the number of
// layouts keeps the instrument's right-aligned numbers. The clean and the
// faulted run share it.
inline calsim::FieldStyle fieldStyle(std::uint8_t byte, bool crLfEndsReply) {
    const std::size_t style = byte / layoutsRead(crLfEndsReply) % calsim::kFieldStyleNames.size();
    return calsim::kFieldStyleNames[style].second;
}

// Noise as a line picks it up: the bytes given, with at least one byte a
// calibrator never sends (a control character other than CR and LF, or one
// above 0x7E) and never the end of a reply of the layout ("*0" CR LF, or CR LF
// for Unterminated). Printable text that forges a whole reply is no line
// fault: nobody could tell it from the reply.
inline std::string lineNoise(std::string junk, calsim::Layout layout = calsim::Layout::Standard) {
    const std::string_view end = calsim::replyEnd(layout);
    for (std::size_t p; (p = junk.find(end)) != std::string::npos;)
        junk.erase(p, end.size());
    const bool noisy = std::any_of(junk.begin(), junk.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return (b < 0x20 && b != '\r' && b != '\n') || b > 0x7E;
    });
    // Nor may it end in a start of the reply's end that the reply would finish.
    bool opensEnd = false;
    for (std::size_t n = 1; n < end.size(); ++n)
        opensEnd = opensEnd || junk.ends_with(end.substr(0, n));
    if (!noisy || opensEnd) junk.push_back('\x7f');
    return junk;
}

// The byte a flip puts in place of `c`: mostly another digit for a digit (a
// reply that still reads, with another number), else another printable
// character (any one for a byte that is none), as `pick` chooses.
inline char flippedByte(char c, std::uint8_t pick) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= '0' && b <= '9' && pick < 0xC0)
        return static_cast<char>('0' + (b - '0' + 1 + pick % 9) % 10);
    constexpr int kPrintable = 0x7F - 0x20;
    if (b < 0x20 || b >= 0x7F) return static_cast<char>(0x20 + pick % kPrintable);
    return static_cast<char>(0x20 + (b - 0x20 + 1 + pick % (kPrintable - 1)) % kPrintable);
}

// Reads the faults from the rest of the input: a kind byte per fault (one
// more value than the damages: the port gone; see kDamageOfKind), then its
// target and parameters. `letters` are the first letters of the family's
// commands; the noise keeps clear of the end of a reply of `layout`.
inline LineFaults decodeLineFaults(Input& in, std::string_view letters,
                                   calsim::Layout layout = calsim::Layout::Standard) {
    LineFaults out;
    for (int n = 0; n < 8 && !in.remaining().empty(); ++n) {
        int kind = in.byte() % (kDamageKinds + 1);
        if (kind == kPortGoneKind) {
            static constexpr FakeSerialPort::Op kOps[] = {
                FakeSerialPort::Op::Open,  FakeSerialPort::Op::Discard,
                FakeSerialPort::Op::Write, FakeSerialPort::Op::Waiting,
                FakeSerialPort::Op::Read,  FakeSerialPort::Op::Close};
            out.gone.op = kOps[in.byte() % 6];
            out.gone.fromWrite = 1 + in.byte() % 16;
            continue;
        }
        if (kind > kPortGoneKind) --kind;
        LineFault f;
        f.damage = kDamageOfKind[kind];
        const std::uint8_t target = in.byte();
        f.command = target == 0 || letters.empty() ? 0 : letters[(target - 1) % letters.size()];
        f.nth = in.byte() % 4;
        f.at = in.byte();
        f.at |= static_cast<std::size_t>(in.byte()) << 8;
        f.count = 1 + in.byte() % 4;
        const std::uint8_t time = in.byte();
        switch (f.damage) {
        case Damage::Late: // past the time-out, and often past an attempt's bound
            f.seconds = 2.05 + time * 0.025;
            break;
        case Damage::CutRestLate: // after the time-out, or during a later exchange
            f.seconds = 0.5 + time * 0.04;
            break;
        case Damage::SplitPastTimeout: // after the first attempt, often during a later one
            f.seconds = kSplitPastTimeoutAfter + time * 0.025;
            break;
        case Damage::Split:
            f.count += 1;
            f.seconds = (1 + time) * kSplitSpan / 256 / f.count;
            break;
        case Damage::JunkBefore:
        case Damage::JunkAfter:
            f.junk = lineNoise(in.text(), layout);
            break;
        case Damage::Flipped:
            f.pick = time;
            break;
        default:
            break;
        }
        out.faults.push_back(std::move(f));
    }
    return out;
}

// Does one fault's damage to the pieces of a reply (see Damage for the order
// in which several act).
inline void damageReply(const LineFault& f, FakeSerialPort::Pieces& pieces) {
    if (pieces.empty()) return;
    std::string& text = pieces.front().text;
    switch (f.damage) {
    case Damage::Nul:
        text.insert(f.at % (text.size() + 1), static_cast<std::size_t>(f.count), '\0');
        break;
    case Damage::CrOnly:
        for (std::size_t p; (p = text.find("\r\n")) != std::string::npos;)
            text.erase(p + 1, 1);
        break;
    case Damage::JunkBefore:
        text.insert(0, f.junk);
        break;
    case Damage::JunkAfter:
        text += f.junk;
        break;
    case Damage::Repeated:
        text += std::string(text);
        break;
    case Damage::Flipped:
        if (!text.empty()) {
            char& c = text[f.at % text.size()];
            c = flippedByte(c, f.pick);
        }
        break;
    case Damage::Dropped:
        if (!text.empty()) text.erase(f.at % text.size(), 1);
        break;
    case Damage::Cut:
    case Damage::CutRestLate:
    case Damage::SplitPastTimeout: {
        if (text.empty()) break;
        const std::size_t at = f.at % text.size();
        std::string rest = text.substr(at);
        const double delay = pieces.front().delay;
        text.resize(at);
        if (f.damage != Damage::Cut)
            pieces.insert(pieces.begin() + 1, {std::move(rest), delay + f.seconds});
        break;
    }
    case Damage::Split: {
        const std::string whole = text;
        const double start = pieces.front().delay;
        FakeSerialPort::Pieces split;
        const std::size_t n = static_cast<std::size_t>(f.count);
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t from = whole.size() * i / n;
            const std::size_t to = whole.size() * (i + 1) / n;
            split.push_back(
                {whole.substr(from, to - from), start + f.seconds * static_cast<double>(i)});
        }
        pieces.erase(pieces.begin());
        pieces.insert(pieces.begin(), split.begin(), split.end());
        break;
    }
    case Damage::Late:
        for (auto& piece : pieces)
            piece.delay += f.seconds;
        break;
    case Damage::Lost:
        pieces.clear();
        break;
    }
}

// Text with its control bytes as escapes, for a failure's report.
inline std::string shownText(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7F) {
            out += c;
        } else {
            static constexpr char kHex[] = "0123456789abcdef";
            out += c == '\r'   ? std::string("\\r")
                   : c == '\n' ? std::string("\\n")
                               : std::string("\\x") + kHex[b >> 4] + kHex[b & 15];
        }
    }
    return out;
}

// Answers each command written on `port` with the model's reply, damaged by
// the faults that strike it. Lives as long as the port uses it.
class FaultedLine {
public:
    FaultedLine(calsim::Calibrator& model, FakeSerialPort& port, LineFaults faults)
        : model_(model), port_(port), faults_(std::move(faults)) {
        port_.responder = [this](const std::string& command) { return answer(command); };
    }
    FaultedLine(const FaultedLine&) = delete;
    FaultedLine& operator=(const FaultedLine&) = delete;

    // Every command and what came back for it, for the report of a failure.
    std::string transcript;

private:
    using Pieces = FakeSerialPort::Pieces;

    Pieces answer(const std::string& command) {
        ++writes_;
        if (faults_.gone.fromWrite != 0 && writes_ >= faults_.gone.fromWrite)
            port_.failOn(faults_.gone.op, "The port is no longer there");
        const char letter = command.empty() ? '\0' : command[0];
        const int nthOfLetter = ++repliesTo_[letter];
        std::string text = model_.handle(command).reply;
        // The calibrator is still sending the rest of a reply split past the
        // time-out: it has carried out the command written again, and sends
        // nothing for it.
        const bool ignored = busyWith_ && *busyWith_ == command;
        busyWith_.reset();
        if (ignored) {
            transcript += shownText(command) + "\n    (busy: no reply)\n";
            return {};
        }

        // Bytes are altered in one reply to each command at most.
        const bool alteredBefore = altered_.contains(command);
        std::vector<const LineFault*> striking;
        for (const LineFault& f : faults_.faults) {
            const bool letterMatches = f.command == 0 || f.command == letter;
            const int nth = f.command == 0 ? writes_ : nthOfLetter;
            if (alteredBefore && altersBytes(f.damage)) continue;
            if (letterMatches && (f.nth == 0 || f.nth == nth)) striking.push_back(&f);
        }
        std::stable_sort(
            striking.begin(), striking.end(),
            [](const LineFault* a, const LineFault* b) { return a->damage < b->damage; });

        Pieces pieces{{text, 0.0}};
        for (const LineFault* f : striking) {
            damageReply(*f, pieces);
            if (f->damage == Damage::SplitPastTimeout) busyWith_ = command;
            if (altersBytes(f->damage) && !text.empty()) altered_.insert(command);
        }
        // A serial line delays bytes but never reorders them: a piece comes
        // no sooner than the one before it (two splits of one reply could
        // otherwise swap their parts), and the calibrator answers one
        // command after the other, so no reply overtakes what is still
        // coming of an earlier one.
        const double now = port_.clock().now();
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            const double earliest = i == 0 ? lastArrival_ - now : pieces[i - 1].delay;
            pieces[i].delay = std::max(pieces[i].delay, earliest);
        }
        if (!pieces.empty()) lastArrival_ = now + pieces.back().delay;
        transcript += shownText(command) + "\n";
        for (const auto& piece : pieces)
            transcript +=
                "    +" + std::to_string(piece.delay) + " s  " + shownText(piece.text) + "\n";
        return pieces;
    }

    calsim::Calibrator& model_;
    FakeSerialPort& port_;
    LineFaults faults_;
    int writes_ = 0;
    std::map<char, int> repliesTo_;
    // The commands one of whose replies had a byte changed or dropped.
    std::set<std::string> altered_;
    // The command whose reply's rest is still to come after a split past the
    // time-out, until the next write.
    std::optional<std::string> busyWith_;
    // When the last piece of any reply so far comes.
    double lastArrival_ = 0.0;
};

} // namespace caltrim::fuzz
