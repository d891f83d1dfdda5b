// SPDX-License-Identifier: GPL-3.0-or-later
// A serial port for unit tests, driven by a FakeClock.
//
// Every text written is recorded as written (CR included) in `written`. Each
// write is answered by the first matching rule set with answer() /
// answerPrefix(), else by `responder` (default: silence). An answer is a list
// of pieces; a piece becomes waiting once the fake clock has moved `delay`
// seconds past the write, so a reply in fragments arrives while the code under
// test sleeps on the same clock.
//
//     caltrim::FakeClock clock;
//     caltrim::FakeSerialPort port(clock);
//     port.answer("T", "10.2 K615*0\r\n");              // whole reply at once
//     port.responder = [](const std::string& command) { // anything else
//         return caltrim::FakeSerialPort::Pieces{{"1.0", 0.05}, {"*0\r\n", 0.3}};
//     };
//     port.failOn(caltrim::FakeSerialPort::Op::Open, "Port not found");
//
// Input that arrives is kept until read or discarded; closing the port does
// not drop it. Any operation but open/setPortNumber on a closed port raises
// RuntimeError("Port is closed"), so a stray access is caught.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/errors.h"
#include "core/serial_port.h"

namespace caltrim {

class FakeSerialPort : public SerialPort {
public:
    // A piece of a reply: its text and the seconds after the write at which it
    // becomes waiting.
    struct Piece {
        std::string text;
        double delay = 0.0;
    };
    using Pieces = std::vector<Piece>;
    // Takes the command as written without its trailing CR.
    using Responder = std::function<Pieces(const std::string& command)>;

    enum class Op { Open, Discard, Write, Waiting, Read, Close };

    explicit FakeSerialPort(FakeClock& clock) : clock_(clock) {}

    FakeClock& clock() { return clock_; }

    // Everything written, one entry per write, exactly as written.
    std::vector<std::string> written;
    int opens = 0;
    int closes = 0;
    int discards = 0;
    // Used when no answer() rule matches; the default is silence.
    Responder responder = [](const std::string&) { return Pieces{}; };

    // Answers the command `command` (exact text, without CR) with `reply`,
    // waiting after `delay` seconds. Rules are tried in the order given.
    void answer(const std::string& command, const std::string& reply, double delay = 0.0) {
        rules_.push_back({command, false, Pieces{{reply, delay}}});
    }
    // Answers every command starting with `prefix`.
    void answerPrefix(const std::string& prefix, const std::string& reply, double delay = 0.0) {
        rules_.push_back({prefix, true, Pieces{{reply, delay}}});
    }
    // Answers `command` with several pieces.
    void answerPieces(const std::string& command, Pieces pieces) {
        rules_.push_back({command, false, std::move(pieces)});
    }

    // Makes every later operation `op` raise RuntimeError(description).
    void failOn(Op op, const std::string& description) { failures_[op] = description; }
    void clearFailures() { failures_.clear(); }

    // Puts `text` on the line `delay` seconds from now, unasked.
    void deliver(const std::string& text, double delay = 0.0) {
        pending_.push_back({clock_.now() + delay, text});
    }

    bool isOpen() const { return open_; }
    // The commands written, each without its trailing CR.
    std::vector<std::string> commands() const {
        std::vector<std::string> out;
        for (const auto& w : written) {
            out.push_back(!w.empty() && w.back() == '\r' ? w.substr(0, w.size() - 1) : w);
        }
        return out;
    }

    // SerialPort
    void setPortNumber(int number) override {
        if (number <= 0) throw RuntimeError("Invalid port number");
        number_ = number;
    }
    int portNumber() const override { return number_; }
    void open() override {
        check(Op::Open, false);
        if (open_) throw RuntimeError("Port already open");
        open_ = true;
        ++opens;
    }
    void discardInput() override {
        check(Op::Discard);
        ++discards;
        takeArrived();
    }
    void write(const std::string& text) override {
        check(Op::Write);
        written.push_back(text);
        std::string command = text;
        if (!command.empty() && command.back() == '\r') command.pop_back();
        for (const Piece& piece : replyTo(command))
            deliver(piece.text, piece.delay);
    }
    int waiting() override {
        check(Op::Waiting);
        int count = 0;
        for (const auto& p : pending_) {
            if (p.first <= clock_.now()) count += static_cast<int>(p.second.size());
        }
        return count;
    }
    std::string readWaiting() override {
        check(Op::Read);
        return takeArrived();
    }
    void close() override {
        check(Op::Close);
        open_ = false;
        ++closes;
    }

private:
    struct Rule {
        std::string text;
        bool prefix;
        Pieces pieces;
    };

    void check(Op op, bool mustBeOpen = true) {
        auto it = failures_.find(op);
        if (it != failures_.end()) throw RuntimeError(it->second);
        if (mustBeOpen && !open_) throw RuntimeError("Port is closed");
    }

    Pieces replyTo(const std::string& command) {
        for (const Rule& rule : rules_) {
            const bool match =
                rule.prefix ? command.rfind(rule.text, 0) == 0 : command == rule.text;
            if (match) return rule.pieces;
        }
        return responder ? responder(command) : Pieces{};
    }

    // Removes and returns the input that has arrived by now, in order.
    std::string takeArrived() {
        std::string out;
        std::vector<std::pair<double, std::string>> later;
        // Arrival order: by due time, then by order of delivery.
        std::vector<std::pair<double, std::string>> due;
        for (auto& p : pending_) {
            (p.first <= clock_.now() ? due : later).push_back(std::move(p));
        }
        std::stable_sort(due.begin(), due.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& p : due)
            out += p.second;
        pending_ = std::move(later);
        return out;
    }

    FakeClock& clock_;
    int number_ = 1;
    bool open_ = false;
    std::vector<Rule> rules_;
    std::map<Op, std::string> failures_;
    std::vector<std::pair<double, std::string>> pending_; // (due time, text)
};

} // namespace caltrim
