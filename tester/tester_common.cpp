// SPDX-License-Identifier: GPL-3.0-or-later
#include "tester/tester_common.h"

#include <charconv>

#include "core/calibrator_link.h"
#include "core/number_text.h"
#include "core/refused_reply.h"
#include "core/reply_shape.h"
#include "history/factor_series.h"
#include "tester/e367_protocol.h"

namespace caltrim::tester {
namespace {

// Turns E367 replies and typed resistances into values the programs can act on. askChecked grades
// a reply, two graded "V" replies give the firmware through firmwareFromReplies, and that version
// picks the scale acceptResistance applies to an entry. The caller's unsettled flag ties
// consecutive exchanges together, so one flag has to follow the line through them. An unknown
// version or a refused entry comes back as an empty optional, while calculation errors are raised.
constexpr const char* kNoVersion = "no firmware version in front";
// Must equal the length firmwareFromReply cuts off, so that the agreement check covers exactly the
// characters the version is parsed from.
constexpr std::size_t kVersionCharacters = 4;

} // namespace

AskedReply askChecked(SerialPort& port, Clock& clock, Operator& op, const std::string& command,
                      const CheckedRules& rules, bool& unsettled) {
    // This reply is graded by how the previous exchange ended. After a cut exchange, a clean
    // single-attempt reply still gets whole = false, but it clears unsettled, so the one after it
    // can be whole again.
    const bool afterUnsettled = unsettled;
    bool joined = false;
    int attempts = 0;
    AskedReply asked;
    asked.reply = exchangeCheckedCommand(port, clock, op, command, rules, &joined, &attempts);
    // Every attempt but one that ended the reply was cut or silent.
    const bool settled = asked.reply.ends_with(kReplyTerminator) && attempts == 1;
    asked.whole = settled && !joined && !afterUnsettled;
    unsettled = !settled;
    return asked;
}

std::optional<float> firmwareFromReply(const std::string& reply, bool joined) {
    // A cut identity joined to the next attempt's whole one can read as
    // another version ("3" + "3.10 ..." reads 33.1).
    if (joined) return std::nullopt;
    if (identityShape(reply)) {
        // Single precision makes a version of 4.2 equal to kMillionthsFirmware, so it falls on the
        // millionths side in scaledResistance.
        const float version = toSingle(leadingNumber(std::string_view(reply).substr(0, 4)));
        // Version 0 would send resistances in thousandths to a calibrator
        // that reads millionths.
        return version > 0 ? version : kDefaultFirmware;
    }
    if (shortIdentityShape(reply)) return kDefaultFirmware;
    return std::nullopt;
}

std::optional<float> firmwareFromReplies(const AskedReply& earlier, const AskedReply& later,
                                         std::string& why) {
    constexpr ReplyEnd end = ReplyEnd::Terminator;
    // Points at the reply the version is taken from; it moves to the earlier one when the later
    // was not read whole but confirms it.
    const std::string* read = &later.reply;
    if (!later.whole) {
        if (!confirmsJoined(earlier, later, end)) {
            why = later.reply.empty() ? refusalReason(later.reply, false, end, kNoVersion)
                                      : std::string(kUnconfirmedJoined);
            return std::nullopt;
        }
        // The same text: the earlier reply, read whole, is read.
        read = &earlier.reply;
    }
    const auto firmware = firmwareFromReply(*read);
    if (!firmware) {
        why = refusalReason(*read, false, end, kNoVersion);
        return std::nullopt;
    }
    // For an identity the four version characters decide: "4.31" against "4.21" is refused, while
    // differences further on are ignored. A short identity has no version to compare, so the whole
    // text must match.
    const bool agree = identityShape(*read, end)
                           ? std::string_view(earlier.reply).substr(0, kVersionCharacters) ==
                                     std::string_view(*read).substr(0, kVersionCharacters) &&
                                 !shortIdentityShape(earlier.reply, end)
                           : earlier.reply == *read;
    if (!agree) {
        why = kDisagreesWithFirst;
        return std::nullopt;
    }
    return firmware;
}

std::optional<float> readTesterFirmware(const AskedReply& earlier, const AskedReply& later,
                                        RunJournal* history, Operator& op) {
    std::string why;
    const auto firmware = firmwareFromReplies(earlier, later, why);
    if (!firmware) noteRefusedReply(history, op, kVersionQuery, later.reply, why);
    return firmware;
}

std::string firmwareText(std::optional<float> firmware, const Regional& regional) {
    if (!firmware) return "unknown";
    char buffer[32];
    // The shortest text of a float fits easily in 32 bytes. to_chars writes no terminating null,
    // so the string is built up to result.ptr.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, *firmware);
    std::string text(buffer, result.ptr);
    for (char& c : text) {
        if (c == '.') c = regional.decimalSeparator;
    }
    return text;
}

void showVersionUnknown(Operator& op) {
    op.messageBox("Could not determine calibrator version!", "Reading Calibrator Version",
                  BoxIcon::Exclamation);
}

double leadingRegionalNumber(std::string_view text, const Regional& regional) {
    std::string pointed(text);
    if (regional.decimalSeparator != '.') {
        // Replacing the first separator is enough, as one leading number is read: "0,0512 Ohm"
        // becomes "0.0512 Ohm".
        if (const auto at = pointed.find(regional.decimalSeparator); at != std::string::npos)
            pointed[at] = '.';
    }
    return leadingNumber(pointed);
}

const char* resistanceFormat(double value) {
    return value < 55 ? "#0.0000" : "#0.000";
}

bool aboveFortyPercent(double value, const std::string& nominal) {
    // The unit is ignored, so value must already be in the nominal's unit. For a nominal of 0.5
    // the limit is 0.2: 0.2 itself is refused and 0.21 passes. There is no upper limit here.
    return value > 0.4 * checkedFinite(leadingNumber(nominal));
}

void showOutOfRange(Operator& op) {
    op.messageBox("The value entered is < 40% of the nominal and will\r"
                  "not be sent to the calibrator.\r"
                  "Please check the entered value and try again.",
                  kValueOutOfRangeTitle, BoxIcon::Information);
}

double scaledResistance(const std::string& valueText, float firmware, const Regional& regional) {
    const double scale = firmware < kMillionthsFirmware ? 1000.0 : 1000000.0;
    // The inner check covers the number read, the outer one an overflow from scaling. A text of
    // 0.5000 gives 500 at firmware 4.1 and 500000 at 4.2.
    return checkedFinite(checkedFinite(leadingRegionalNumber(valueText, regional)) * scale);
}

namespace {

void refuseOutOfRange(Operator& op, RunJournal* history) {
    note(history, kRefusedNote, std::string(kValueOutOfRange) + ": " + kValueOutOfRangeTitle);
    showOutOfRange(op);
}

} // namespace

std::optional<ResistanceEntry> acceptResistance(Operator& op, RunJournal* history, double plain,
                                                const char* format, const std::string& unit,
                                                const std::string& nominal,
                                                std::optional<float> firmware,
                                                const Regional& regional) {
    // Comes before the range check because the firmware is dereferenced below; an entry that is
    // also out of range gets only the version box.
    if (!firmware) {
        showVersionUnknown(op);
        return std::nullopt;
    }
    if (!aboveFortyPercent(plain, nominal)) {
        refuseOutOfRange(op, history);
        return std::nullopt;
    }
    ResistanceEntry entry;
    entry.valueText =
        normaliseNumberText(numberText(plain, regional.decimalSeparator), format, regional) + unit;
    // Scaled from the rounded text, not from plain, so the factor sent matches the value recorded.
    // With four decimals, 0.12346 becomes 0.1235 and in millionths 123500, not 123460.
    entry.factor = numberText(scaledResistance(entry.valueText, *firmware, regional));
    // The calibrator reads a factor in plain digits only, never an exponent.
    if (!plainDecimal(entry.factor)) {
        refuseOutOfRange(op, history);
        return std::nullopt;
    }
    return entry;
}

} // namespace caltrim::tester
