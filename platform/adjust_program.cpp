// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/adjust_program.h"

#include "platform/window_program.h"

namespace caltrim {

// Connects a run and its serial port to the session's history, and starts a windowed adjust
// program from a title and layout. The run keeps only a pointer, so the session must outlive it.
void keepHistory(Session& session, RunState& run) {
    run.history = &session.history();
    run.link.port().recordTo(run.history);
}

void runAdjustProgram(int& argc, char** argv, const std::string& programTitle,
                      const WindowLayout& layout, LinkRules rules,
                      const std::function<void(RunState&)>& run) {
    MainFormConfig config;
    config.programTitle = programTitle;
    config.layout = layout;
    runWindowProgram(argc, argv, config, rules, [&](WindowProgramParts& parts) { run(parts.run); });
}

} // namespace caltrim
