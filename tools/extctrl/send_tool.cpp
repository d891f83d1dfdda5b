// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/extctrl/send_tool.h"

#include <QCoreApplication>
#include <QDateTime>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <iomanip>
#include <istream>
#include <ostream>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "core/calibrator_link.h"
#include "core/checked_exchange.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/exchange_observer.h"
#include "core/k615_protocol.h"
#include "core/reply_shape.h"
#include "core/text_util.h"
#include "core/version.h"
#include "history/history.h"
#include "platform/history_file.h"
#include "platform/qt_serial_port.h"
#include "platform/station_settings.h"
#include "system/system_text.h"
#include "system/text_encoding.h"
#include "tester/e367_protocol.h"
#include "tools/extctrl/record_tool.h"

namespace caltrim::extctrl {
namespace {

// Sends one command to a calibrator and turns the reply into an outcome with a reason, which
// printSent lays out for the terminal. sendCommand tests the reply in a fixed order, first for a
// refusal, then for a fault in its body, then, for a factor command, against the acknowledgement
// rules of the model; the first test that fails settles the reason. The small parsers for model
// and port names return nullopt for input they don't know, so a caller can reject it before a port
// is opened.
bool startsWith(std::string_view text, std::string_view head) {
    return text.substr(0, head.size()) == head;
}

// A command that stores a factor on `model`: the K615/K819 factor letters
// and the tester's factor prefixes, followed by a number (blanks before it
// taken as the calibrator may take them).
bool isFactorCommand(std::string_view command, Model model) {
    const auto numberAt = [&](std::size_t at) {
        while (at < command.size() && command[at] == ' ')
            ++at;
        return command.size() > at &&
               (std::isdigit(static_cast<unsigned char>(command[at])) || command[at] == '-' ||
                command[at] == '+' || command[at] == '.');
    };
    if (model == Model::K615) {
        // The letters every K615/K819 family's factor map reads a factor
        // from (history/letter_factors.h).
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

// What the port and the link tell of one exchange: the history hears of the
// port and of the command about to go out at once, and of the exchange only
// once it is judged (sendCommand).
class SendObserver final : public ExchangeObserver {
public:
    explicit SendObserver(History* history) : history_(history) {}
    void portOpened(const std::string& port, const std::string& device) override {
        if (history_ != nullptr) history_->portOpened(port, device);
    }
    void aboutToSend(const std::string& command) override {
        if (history_ != nullptr) history_->aboutToSend(command);
    }
    void exchanged(const ExchangeReport& exchange) override { last = exchange; }
    // The link's own account of the exchange.
    std::optional<ExchangeReport> last;

private:
    History* history_;
};

} // namespace

bool setsFactor(std::string_view command) {
    return isFactorCommand(command, Model::K615) || isFactorCommand(command, Model::E367);
}

bool refusedReply(std::string_view reply) {
    // An empty or blank reply has no text to test and is no refusal.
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
    // Leaves at least one character after "COM" for the number, which also makes reading *first
    // further down valid.
    if (name.size() < 4) return std::nullopt;
    for (std::size_t i = 0; i < 3; ++i) {
        if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i]) return std::nullopt;
    }
    int number = 0;
    const char* first = name.data() + 3;
    const char* last = name.data() + name.size();
    const auto [end, ec] = std::from_chars(first, last, number);
    // Each test turns away a different form: the error code "COMx" or a number too large for int,
    // the end pointer "COM3x", the lower bound "COM-1", and the leading zero "COM03".
    if (ec != std::errc() || end != last || number < 1 || *first == '0') return std::nullopt;
    return number;
}

SendResult sendCommand(RunStationSettings& settings, int port, const std::string& command,
                       Model model, History* history) {
    SendResult result;
    result.device = settings.get().portDevice(port);
    QtSerialPort serial(settings);
    serial.setPortNumber(port);
    SendObserver observer(history);
    serial.recordTo(&observer);
    CalibratorLink link(serial, systemClock(), nullptr, LinkRules{.logWord = false});
    // The exchange as the history keeps it: the outcome judged here, the
    // reply or the port's error.
    const auto keep = [&] {
        if (history != nullptr)
            history->exchanged({command, result.outcome,
                                result.error.empty() ? result.reply : result.error,
                                result.attempts});
    };
    std::string reply;
    try {
        reply = link.exchangeCommand(command);
    } catch (const RuntimeError& error) {
        // Written before the port failed, the command may have been carried
        // out.
        const bool written = observer.last && observer.last->outcome == kSentUnacknowledgedOutcome;
        result.outcome = written ? kSentUnacknowledgedOutcome : kPortErrorOutcome;
        result.error = error.description();
        result.attempts = observer.last ? observer.last->attempts : 0;
        keep();
        return result;
    }
    result.reply = reply;
    result.joined = link.lastReplyJoined();
    result.attempts = observer.last ? observer.last->attempts : 0;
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
    keep();
    return result;
}

bool standardInputIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stdin)) != 0;
#else
    return isatty(STDIN_FILENO) == 1;
#endif
}

bool confirmedAtTerminal(const std::string& command, int port, std::istream& answers,
                         std::ostream& prompt) {
    // The command as typed, control characters escaped as the reply line
    // shows them (without its quotes).
    const std::string typed = shown(command);
    prompt << "set factor " << typed.substr(1, typed.size() - 2) << " on COM" << port << "? [y/N] "
           << std::flush;
    std::string answer;
    if (!std::getline(answers, answer)) {
        // No answer at all (end of input): the prompt's line ended here.
        prompt << "\n";
        return false;
    }
    if (answer.ends_with('\r')) answer.pop_back();
    answer = asciiLower(trimBlanks(answer));
    return answer == "y" || answer == "yes";
}

SendResult sendRecorded(RunStationSettings& settings, int port, const std::string& command,
                        Model model, const std::string& confirmed, SendRecord& record,
                        std::ostream& err) {
    record.path = historyFilePath(settings);
    const auto append = [&](const std::string& line) {
        if (!record.path) return;
        const std::string failure = appendHistoryLine(*record.path, line);
        // A history that refuses the intent line refuses the run's own line
        // too, as a rule: the first reason is told.
        if (failure.empty() || !record.failure.empty()) return;
        err << "extctrl: history " << *record.path
            << " not written: " << utf8FromWindows1252(failure) << "\n";
        record.failure = failure;
    };
    // The run as a program's is named: its start, who, where, which build.
    History history;
    const std::string start = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
    history.setTime(start);
    history.setProgram(kSendProgram);
    history.setRunId(start + "/" + std::to_string(QCoreApplication::applicationPid()));
    history.setOperator(accountName());
    const StationSettings& station = settings.get();
    history.setStation(station.stationName());
    history.setVersion(suiteVersion(), sourceRevision());
    // The port and the instrument on it are known before anything is sent:
    // the intent line names them.
    const std::string portName = "COM" + std::to_string(port);
    history.setPort(portName, station.portDevice(port), {});
    history.setInstrument(station.instrument(portName));
    history.setInstrumentSerial(station.instrumentSerial(portName));
    history.note(kConfirmedNote, confirmed);
    history.setIntentSink(
        [&](const std::string& intended) { append(history.intentLine(intended)); });
    const SendResult result = sendCommand(settings, port, command, model, &history);
    append(history.line(result.outcome == kAcceptedOutcome ? 0 : 1));
    return result;
}

void printSent(const SendResult& result, int port, const std::string& command, std::ostream& out) {
    const auto line = [&](const char* name) -> std::ostream& {
        return out << "  " << std::left << std::setw(9) << name;
    };
    line("port") << "COM" << port << " (" << result.device << ")\n";
    line("command") << shown(command) << "\n";
    if (result.outcome == kPortErrorOutcome || result.outcome == kSentUnacknowledgedOutcome) {
        line("error") << result.error << "\n";
        if (result.outcome == kSentUnacknowledgedOutcome)
            line("why") << "the port failed after the command went out: it may have been "
                           "carried out\n";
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
