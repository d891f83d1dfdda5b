// SPDX-License-Identifier: GPL-3.0-or-later
// What the three E367 programs share: the checked query with whether its
// reply was read whole, the firmware generation read from "V" asked twice,
// the check and scaling of a typed resistance, and their boxes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/asked_twice.h"
#include "core/checked_exchange.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/run_journal.h"
#include "core/serial_port.h"
#include "core/ui.h"
#include "core/value_text.h"

namespace caltrim::tester {

// The firmware taken when a whole "V" reply is too short to carry a version.
inline constexpr float kDefaultFirmware = 5.0f;
// From this firmware on resistances are sent in millionths, below it in
// thousandths.
inline constexpr float kMillionthsFirmware = 4.2f;

// One checked exchange (exchangeCheckedCommand) of `command` and whether its
// reply was read whole, as CalibratorLink::lastReplyWhole tells it: it ended
// at the first attempt, nothing replaced what was collected, and the exchange
// before it on the line had no cut or silent attempt. `unsettled` carries
// that from one exchange to the next: false before the first, true after an
// exchange whose last reply may still be on its way.
AskedReply askChecked(SerialPort& port, Clock& clock, Operator& op, const std::string& command,
                      const CheckedRules& rules, bool& unsettled);

// The firmware version in single precision from a "V" reply: the number
// leading the first four characters of an identity (identityShape; 5 should
// that number be 0), 5 for a complete, clean reply of at most 50 characters.
// Unknown (none) for anything else: no reply, a reply cut short, with a byte
// no calibrator sends, or a long one without a version in front.
// A reply joined from several attempts (see CollectedReply) is unknown too.
std::optional<float> firmwareFromReply(const std::string& reply, bool joined = false);

// The firmware from "V" asked twice in a row, `earlier` then `later`. The
// later reply is read when it was read whole, the earlier one when it
// confirms a later one that was not (core/asked_twice.h), and the two must
// agree: an identity's version only when the earlier reply starts with the
// same four characters and is no short identity (which tells no version);
// the default 5 only when both are the same short identity. Unknown (none)
// otherwise, with the reason in `why`: a byte lost or changed in either
// reply's version, or a long identity shortened on the way, never gives a
// wrong scaling.
std::optional<float> firmwareFromReplies(const AskedReply& earlier, const AskedReply& later,
                                         std::string& why);
// firmwareFromReplies, keeping a refused later reply in `history` (may be
// null) and the transcript (core/refused_reply.h).
std::optional<float> readTesterFirmware(const AskedReply& earlier, const AskedReply& later,
                                        RunJournal* history, Operator& op);
// The version as the status line shows it: 5, 4.3 (the shortest text that
// reads back as the same single), with the regional separator; "unknown"
// when there is none.
std::string firmwareText(std::optional<float> firmware, const Regional& regional);
// "Could not determine calibrator version!": a value that the firmware scales
// is not sent while the firmware is unknown.
void showVersionUnknown(Operator& op);

// The number leading a text that this program wrote with the regional
// separator (",0512" on a decimal-comma system reads 0.0512).
double leadingRegionalNumber(std::string_view text, const Regional& regional);

// Display format of a resistance: four decimals below 55, three from 55 on.
const char* resistanceFormat(double value);

// True when `value` lies strictly above 40 % of the nominal's leading number.
bool aboveFortyPercent(double value, const std::string& nominal);
// "Value Out of Range": the entry was not above 40 % of the nominal.
void showOutOfRange(Operator& op);
// The title of that box, which the history's refusal note repeats.
inline constexpr const char* kValueOutOfRangeTitle = "Value Out of Range";

// The factor of a resistance value text: its number times 1000 below firmware
// 4.2, times 1000000 from 4.2 on. Raises "Overflow" for a result that is no
// finite number.
double scaledResistance(const std::string& valueText, float firmware, const Regional& regional);

// An accepted resistance entry: the value text (the formatted number and the
// unit) and the factor text sent after "Z".
struct ResistanceEntry {
    std::string valueText;
    std::string factor;
};
// Refuses every entry while the firmware is unknown (showVersionUnknown and
// none). Checks the plain typed number against 40 % of the nominal (refused:
// the "Value Out of Range" box and none), formats it with `format` (written
// with the regional separator, as normaliseNumberText reads it back), appends
// `unit` and scales it for the firmware; a factor too large to be written as
// plain digits is refused as out of range too. Each out-of-range refusal
// leaves a note in `history` (when there is one). Run-time errors pass to the
// caller.
std::optional<ResistanceEntry> acceptResistance(Operator& op, RunJournal* history, double plain,
                                                const char* format, const std::string& unit,
                                                const std::string& nominal,
                                                std::optional<float> firmware,
                                                const Regional& regional);

} // namespace caltrim::tester
