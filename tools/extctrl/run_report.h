// SPDX-License-Identifier: GPL-3.0-or-later
// What `extctrl run` tells of a program's run beyond its exit code: whether
// the program wrote the record at all, and the boxes it showed, read from the
// transcript the program writes for the run.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "platform/child_program.h"

namespace caltrim::extctrl {

// A record file as it stands: its bytes and when it was last written.
struct RecordSnapshot {
    bool exists = false;
    std::string bytes;
    std::filesystem::file_time_type written{};
};

RecordSnapshot snapshotRecord(const std::string& path);

// Whether the program wrote the file between the two snapshots: its bytes or
// its time of writing differ (a record written back unchanged counts too).
bool recordWritten(const RecordSnapshot& before, const RecordSnapshot& after);

// The transcript of one run: the file CALTRIM_TRANSCRIPT names, read from
// where it ended before the run, or else a file of its own in the temporary
// folder, removed again when this object goes.
class RunTranscript {
public:
    RunTranscript();
    ~RunTranscript();
    RunTranscript(const RunTranscript&) = delete;
    RunTranscript& operator=(const RunTranscript&) = delete;

    // What the program's environment needs for it (nothing when the user's
    // own file is used, or no file could be made).
    std::vector<ChildVariable> variables() const;
    // The lines the run added.
    std::vector<std::string> lines() const;

private:
    std::string path_;
    std::uintmax_t start_ = 0;
    bool own_ = false;
};

// One line per box the run's transcript shows answered ("box", its title,
// text and answer) and for the wait it stopped at ("stopped at", a script
// that ran out or a wait nobody could answer). Lines that are no JSON object
// are passed over.
void printBoxes(const std::vector<std::string>& transcriptLines, std::ostream& out);

} // namespace caltrim::extctrl
