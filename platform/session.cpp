#include "platform/session.h"

#include <cstdio>
#include <cstdlib>

namespace caltrim {
namespace {

std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

} // namespace

Session Session::fromEnvironment() {
    const std::string transcriptPath = environmentValue("CALTRIM_TRANSCRIPT");
    const std::string scriptPath = environmentValue("CALTRIM_OPERATOR");
    std::optional<OperatorScript> script;
    if (!scriptPath.empty()) script = OperatorScript::fromFile(scriptPath);
    return Session(Transcript(transcriptPath), std::move(script));
}

ScriptLine Session::take(std::string_view waitingFor) {
    std::optional<ScriptLine> line;
    if (script_) line = script_->next();
    if (!line) stuck(waitingFor);
    return *line;
}

void Session::stuck(std::string_view waitingFor) {
    const std::string waiting(waitingFor);
    std::fprintf(stderr, "operator script stuck: waiting for %s\n", waiting.c_str());
    transcript_.stuck(waitingFor);
    exitProcess(kStuckExitCode);
}

void Session::misfit(const ScriptLine& line, std::string_view waitingFor) {
    std::fprintf(stderr, "operator script: line \"%s\" does not fit\n", line.line.c_str());
    stuck(waitingFor);
}

void Session::exitProcess(int code) {
    transcript_.exit(code);
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

} // namespace caltrim
