// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/extctrl/send_tool.h"

#include <cctype>
#include <charconv>
#include <iomanip>
#include <ostream>

#include "core/calibrator_link.h"
#include "core/checked_exchange.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/k615_protocol.h"
#include "core/reply_shape.h"
#include "history/history.h"
#include "platform/qt_serial_port.h"
#include "platform/station_settings.h"
#include "tester/e367_protocol.h"
#include "tools/extctrl/record_tool.h"

namespace caltrim::extctrl {
namespace {

bool startsWith(std::string_view text, std::string_view head) {
    return text.substr(0, head.size()) == head;
}

// A command that stores a factor: the K615/K819 factor letters and the
// tester's factor prefixes, followed by a number.
bool isFactorCommand(std::string_view command, Model model) {
    const auto numberAt = [&](std::size_t at) {
        return command.size() > at &&
               (std::isdigit(static_cast<unsigned char>(command[at])) || command[at] == '-' ||
                command[at] == '+' || command[at] == '.');
    };
    if (model == Model::K615) {
        return !command.empty() &&
               (command[0] == kPositiveLetter || command[0] == kNegativeLetter ||
                command[0] == kZeroLetter) &&
               numberAt(1);
    }
    for (const std::string_view prefix : {std::string_view(tester::kContinuityZeroPrefix),
                                          std::string_view(tester::kContinuityFullScalePrefix),
                                          std::string_view(tester::kFactorPrefix)}) {
        if (startsWith(command, prefix)) return numberAt(prefix.size());
    }
    return false;
}

} // namespace

bool refusedReply(std::string_view reply) {
    const auto text = reply.find_first_not_of(" \r\n");
    return text != std::string_view::npos && reply.substr(text).starts_with("ERR");
}

std::optional<Model> modelNamed(std::string_view name) {
    if (name == "k615") return Model::K615;
    if (name == "e367") return Model::E367;
    return std::nullopt;
}

const char* identityQuery(Model model) {
    return model == Model::K615 ? kIdentityQuery : tester::kVersionQuery;
}

std::optional<int> comNumber(std::string_view name) {
    if (name.size() < 4) return std::nullopt;
    for (std::size_t i = 0; i < 3; ++i) {
        if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i]) return std::nullopt;
    }
    int number = 0;
    const char* first = name.data() + 3;
    const char* last = name.data() + name.size();
    const auto [end, ec] = std::from_chars(first, last, number);
    if (ec != std::errc() || end != last || number < 1 || *first == '0') return std::nullopt;
    return number;
}

SendResult sendCommand(RunStationSettings& settings, int port, const std::string& command,
                       Model model) {
    SendResult result;
    result.device = settings.get().portDevice(port);
    QtSerialPort serial(settings);
    serial.setPortNumber(port);
    CalibratorLink link(serial, systemClock(), nullptr, LinkRules{.logWord = false});
    std::string reply;
    try {
        reply = link.exchangeCommand(command);
    } catch (const RuntimeError& error) {
        result.outcome = kPortErrorOutcome;
        result.error = error.description();
        return result;
    }
    result.reply = reply;
    result.joined = link.lastReplyJoined();
    const std::string_view fault = replyBodyFault(reply);
    bool accepted = false;
    if (refusedReply(reply)) {
        result.why = "the calibrator refused the command";
    } else if (!fault.empty()) {
        // The reply line shows no reply and a reply without its end.
        if (reply.ends_with(kReplyTerminator)) result.why = fault;
    } else if (isFactorCommand(command, model) &&
               !checkedReplyAccepted(reply, model == Model::K615 ? keyinCheckedRules()
                                                                 : testerAdjustCheckedRules())) {
        // Only a K615/K819's: the tester's ack ends every complete reply.
        result.why = "a K615/K819 accepts a factor command with \"*0\" CR LF alone";
    } else {
        accepted = true;
    }
    result.outcome = accepted ? kAcceptedOutcome : kNotAcceptedOutcome;
    return result;
}

void printSent(const SendResult& result, int port, const std::string& command, std::ostream& out) {
    const auto line = [&](const char* name) -> std::ostream& {
        return out << "  " << std::left << std::setw(9) << name;
    };
    line("port") << "COM" << port << " (" << result.device << ")\n";
    line("command") << shown(command) << "\n";
    if (result.outcome == kPortErrorOutcome) {
        line("error") << result.error << "\n";
    } else {
        if (result.reply.empty()) {
            line("reply") << "none (timed out)\n";
        } else {
            line("reply") << shown(result.reply)
                          << (result.reply.ends_with(kReplyTerminator) ? ""
                                                                       : " (no end: timed out)")
                          << "\n";
        }
        if (!result.why.empty()) line("why") << result.why << "\n";
    }
    line("outcome") << result.outcome << "\n";
}

} // namespace caltrim::extctrl
