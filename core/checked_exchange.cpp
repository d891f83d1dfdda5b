// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/checked_exchange.h"

#include "core/calibrator_link.h"
#include "core/errors.h"
#include "core/exchange_observer.h"
#include "core/text_util.h"

namespace caltrim {

namespace {

// Runs one command exchange and warns the operator when the reply is not accepted. Each rules
// factory pairs a success test with a caption and a wording function. exchangeCheckedCommand
// collects the reply, closes the port, judges the reply, records it and then shows the box. Port
// and operator steps run under passOver, so a step that fails is skipped and the later ones still
// run.
std::string e367Wording(const std::string&, const std::string& reply) {
    return testerErrorsWording(reply, "E367");
}

std::string k615TesterWording(const std::string&, const std::string& reply) {
    return testerErrorsWording(reply, "K615 Series");
}

} // namespace

std::string commandErrorsWording(const std::string& command, const std::string& reply) {
    return "The K615 Series was not successfully adjusted - \r\rCommand '" + trimBlanks(command) +
           "' produced the following errors :\r\r" + trimBlanks(reply) +
           "\r\rPlease check the value and try again\ror click Cancel to abort.\r";
}

std::string testerErrorsWording(const std::string& reply, const std::string& productName) {
    return "The " + productName + " was not successfully adjusted - \r\rError(s) = \r" +
           trimBlanks(reply) +
           "\r\rPlease check the value and try again\ror click Cancel to abort.\r";
}

CheckedRules keyinCheckedRules() {
    return {CheckedRules::Success::ExactAcknowledgement, true, "K615 Series Not Adjusted",
            &commandErrorsWording};
}

CheckedRules testerAdjustCheckedRules() {
    return {CheckedRules::Success::AcknowledgementAnywhere, false, "E367 Not Adjusted",
            &e367Wording};
}

CheckedRules testerKeyinCheckedRules() {
    return {CheckedRules::Success::AcknowledgementAnywhere, true, "K615 Series Not Adjusted",
            &k615TesterWording};
}

// An empty reply fails both tests. Text kept from an earlier attempt matters for the exact test:
// "8" followed by the terminator is refused there, but accepted when the terminator may stand
// anywhere.
bool checkedReplyAccepted(const std::string& reply, const CheckedRules& rules) {
    if (rules.success == CheckedRules::Success::ExactAcknowledgement) {
        return reply == kReplyTerminator;
    }
    return reply.find(kReplyTerminator) != std::string::npos;
}

std::string exchangeCheckedCommand(SerialPort& port, Clock& clock, Operator& op,
                                   const std::string& command, const CheckedRules& rules,
                                   bool* joined, int* attempts) {
    if (ExchangeObserver* observer = port.observer()) observer->aboutToSend(command);
    passOver([&] { port.open(); });
    if (rules.waitCursor) passOver([&] { op.setWaitCursor(true); });
    passOver([&] { port.discardInput(); });
    const CollectedReply collected = collectReply(port, clock, command, false, PortErrors::Ignore);
    const std::string& reply = collected.reply;
    if (joined != nullptr) *joined = collected.joined;
    if (attempts != nullptr) *attempts = collected.attempts;
    passOver([&] { port.close(); });
    const bool accepted = checkedReplyAccepted(reply, rules);
    if (ExchangeObserver* observer = port.observer()) {
        // Written, then the port failed: the command may have been carried out.
        const char* outcome = accepted ? kAcceptedOutcome
                              : collected.writes > 0 && collected.portFailed
                                  ? kSentUnacknowledgedOutcome
                                  : kNotAcceptedOutcome;
        observer->exchanged({command, outcome, reply, collected.attempts});
    }
    if (!accepted && rules.wording != nullptr) {
        passOver([&] {
            op.messageBox(rules.wording(command, reply), rules.caption, BoxIcon::Exclamation,
                          BoxButtons::OK);
        });
    }
    if (rules.waitCursor) passOver([&] { op.setWaitCursor(false); });
    return reply;
}

} // namespace caltrim
