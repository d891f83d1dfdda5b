// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/history.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string_view>

#include "core/number_text.h"
#include "system/text_encoding.h"

namespace caltrim {

namespace {

// A program text as a JSON string.
std::string text(const std::string& windows1252) {
    return jsonString(utf8FromWindows1252(windows1252));
}

// Factors are whole counts: written as plain digits (268000000).
std::string number(double value) {
    return std::isfinite(value) ? plainNumberText(value) : "null";
}

// A JSON object built field by field in the order the fields are added.
class Object {
public:
    Object& raw(std::string_view key, const std::string& json) {
        if (body_.size() > 1) body_ += ',';
        body_ += jsonString(key) + ":" + json;
        return *this;
    }
    Object& text(std::string_view key, const std::string& windows1252) {
        return raw(key, caltrim::text(windows1252));
    }
    Object& integer(std::string_view key, long long value) {
        return raw(key, std::to_string(value));
    }
    std::string str() const { return body_ + "}"; }

private:
    std::string body_ = "{";
};

template <typename T, typename F> std::string array(const std::vector<T>& items, F&& render) {
    std::string out = "[";
    for (const T& item : items) {
        if (out.size() > 1) out += ',';
        out += render(item);
    }
    return out + "]";
}

} // namespace

void History::setPort(std::string port, std::string device, std::string instrumentPort) {
    instrumentPort_ = instrumentPort.empty() ? port : std::move(instrumentPort);
    port_ = std::move(port);
    device_ = std::move(device);
}

void History::setTestPoint(const HostRecordWorking& record) {
    testPoint_ = record;
}

void History::setVerdict(const HostRecord& record, const std::string& failure) {
    verdict_ =
        Verdict{record.restartFlag, record.rerunCountOut, record.resultText.bytes(), failure};
}

bool History::query(std::string_view command) {
    for (const std::string_view q : {"T", "X", "%", "Y", "V", "U"})
        if (command == q) return true;
    return false;
}

bool History::identityQuery(std::string_view command) {
    return command == "T" || command == "V";
}

void History::exchanged(const ExchangeReport& exchange) {
    exchanges_.push_back(exchange);
    pending_.reset();
    if (identity_.empty() && identityQuery(exchange.command) &&
        exchange.outcome == kAcceptedOutcome && !exchange.reply.empty()) {
        identity_ = exchange.reply;
        if (identitySink_) identitySink_(identity_);
    }
}

void History::aboutToSend(const std::string& command) {
    if (intentSink_ && !query(command)) intentSink_(command);
    pending_ = command;
}

std::string History::intentLine(const std::string& command) const {
    return render(&command, 0);
}

std::string History::line(int exitCode) const {
    return render(nullptr, exitCode);
}

std::string History::render(const std::string* intent, int exitCode) const {
    Object out;
    out.text("time", time_).text("program", program_);
    // Which build, who and where (UTF-8 already; empty when unknown): lines
    // written before these were kept have none of them.
    out.raw("version", jsonString(version_)).raw("revision", jsonString(revision_));
    out.raw("operator", jsonString(operator_)).raw("station", jsonString(station_));
    out.text("port", port_);
    if (!runId_.empty()) out.text("run", runId_);
    // The device is the platform's own name of the port (UTF-8 already).
    out.raw("device", jsonString(device_)).raw("instrument", jsonString(instrument_));
    out.raw("instrumentSerial", jsonString(instrumentSerial_));
    // The calibrator's own word on who it is, kept as its reply is (empty
    // when the run never asked).
    out.text("identity", identity_);
    out.text("firmware", firmware_);
    if (testPoint_) {
        // The test point first, as lines have always named it; then every
        // other field of the record as the program read it, in file order
        // (the factor-file stems only when the record had them).
        static constexpr std::string_view kPointFields[] = {"functionCode", "nominal", "range",
                                                            "reading", "frequency"};
        Object point;
        const auto add = [&](const HostRecordField& field) {
            if (field.isInteger()) {
                point.integer(field.name, (*testPoint_).*field.workingInteger);
            } else {
                point.text(field.name, (*testPoint_).*field.workingText);
            }
        };
        const auto fields = hostRecordFields();
        const bool stems =
            !testPoint_->FactorFileStem1.empty() || !testPoint_->FactorFileStem2.empty();
        for (const std::string_view name : kPointFields) {
            for (const HostRecordField& field : fields)
                if (field.name == name) add(field);
        }
        for (const HostRecordField& field : fields) {
            if (std::find(std::begin(kPointFields), std::end(kPointFields), field.name) !=
                std::end(kPointFields))
                continue;
            if (field.name.starts_with("FactorFileStem") && !stems) continue;
            add(field);
        }
        out.raw("testPoint", point.str());
    } else {
        out.raw("testPoint", "null");
    }
    out.raw("factorsBefore", array(factors_, [](const Factors& f) {
                Object values;
                for (const auto& [name, value] : f.values)
                    values.raw(name, number(value));
                return Object().integer("slot", f.slot).raw("values", values.str()).str();
            }));
    std::vector<Exchange> exchanges = exchanges_;
    // An intent line names its command apart; a run's own line rendered with
    // an exchange under way keeps it as interrupted.
    if (pending_ && intent == nullptr) exchanges.push_back({*pending_, kInterruptedOutcome, {}, 0});
    out.raw("commands", array(exchanges, [](const Exchange& e) {
                return Object()
                    .text("command", e.command)
                    .text("outcome", e.outcome)
                    .text("reply", e.reply)
                    .integer("attempts", e.attempts)
                    .str();
            }));
    out.raw("entered", array(entered_, text));
    out.raw("boxes", array(boxes_, text));
    if (verdict_) {
        Object verdict;
        verdict.integer("restartFlag", verdict_->restartFlag)
            .integer("rerunCountOut", verdict_->rerunCountOut)
            .text("resultText", verdict_->resultText)
            .raw("written", verdict_->failure.empty() ? "true" : "false");
        if (!verdict_->failure.empty()) verdict.text("failure", verdict_->failure);
        out.raw("verdict", verdict.str());
    } else {
        out.raw("verdict", "null");
    }
    out.raw("notes", array(notes_, [](const std::pair<std::string, std::string>& n) {
                return Object().text("key", n.first).text("value", n.second).str();
            }));
    // An intent is the run so far and the command it is about to send.
    if (intent != nullptr) return out.text("intent", *intent).str();
    out.integer("exitCode", exitCode);
    return out.str();
}

} // namespace caltrim
