// SPDX-License-Identifier: GPL-3.0-or-later
// A session for the platform tests: a transcript in a fresh directory and,
// unless a person answers, a script of the given lines.
#pragma once

#include <QTemporaryDir>
#include <optional>
#include <string>
#include <vector>

#include "platform/session.h"

#include "file_lines.h"

namespace caltrim {

struct TestSession {
    explicit TestSession(const std::vector<std::string>& script, bool person = false)
        : path(dir.filePath("transcript.jsonl").toStdString()) {
        std::optional<OperatorScript> lines;
        if (!person) {
            std::vector<ScriptLine> parsed;
            for (const std::string& line : script)
                parsed.push_back(parseScriptLine(line));
            lines = OperatorScript(std::move(parsed));
        }
        session = Session(Transcript(path), std::move(lines));
    }
    std::vector<std::string> transcript() const { return fileLines(path); }

    QTemporaryDir dir;
    std::string path;
    Session session;
};

} // namespace caltrim
