// SPDX-License-Identifier: GPL-3.0-or-later
// The console form of a window program: <program>.com beside <program>.exe.
// A console (cmd, PowerShell) picks <program>.com before <program>.exe when
// the name is typed without its ending, and waits for a console program,
// where it would return at once from a window program. This one starts the
// .exe beside it with the same command line, in the same folder, with the
// same environment and standard handles, waits for it and ends with its exit
// code. The host keeps starting the .exe by its full name.
//
// The program attaches to this console (as it does to the console of
// whoever starts it) and so writes there in order and gets the console's
// Ctrl+C and Ctrl+Break, on which it ends at its next stop with its history
// line written; this process waits on and ends with the program's code. A
// program not on the console (its output all redirected) is ended at once by
// Ctrl+C or Ctrl+Break instead. Should this process itself be ended, the
// program ends with it.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

// The codes the programs end with on Ctrl+C and Ctrl+Break (128 + the
// request: SIGINT 2, SIGBREAK 21), given to one that had to be ended here.
constexpr UINT kInterruptExitCode = 128 + 2;
constexpr UINT kBreakExitCode = 128 + 21;
// Could not start the program.
constexpr int kNotStartedExitCode = 1;

// The program, for the console's events (handled on a thread of their own).
std::atomic<HANDLE> child{nullptr};
std::atomic<DWORD> childId{0};
// Ctrl+C or Ctrl+Break before the program was there: it is ended once it is.
std::atomic<UINT> earlyEnd{0};

bool isConsole(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

void writeError(const std::wstring& text) {
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    if (isConsole(err)) {
        WriteConsoleW(err, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        return;
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    if (size <= 0) return;
    std::string bytes(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size,
                        nullptr, nullptr);
    WriteFile(err, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

std::wstring systemMessage(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = length > 0 ? std::wstring(text, length) : std::wstring();
    if (text != nullptr) LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                                message.back() == L' ' || message.back() == L'.'))
        message.pop_back();
    if (message.empty()) message = L"error " + std::to_wstring(error);
    return message;
}

std::wstring ownPath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// The command line after the program's own name, as the system split it off
// (a quoted name ends at the next quote, else at the first blank or tab):
// what follows is handed on untouched, so the program reads the same
// arguments.
const wchar_t* argumentsOf(const wchar_t* line) {
    if (*line == L'"') {
        ++line;
        while (*line != L'\0' && *line != L'"')
            ++line;
        if (*line == L'"') ++line;
        return line;
    }
    while (*line != L'\0' && *line != L' ' && *line != L'\t')
        ++line;
    return line;
}

bool childOnConsole() {
    std::vector<DWORD> ids(64);
    for (;;) {
        const DWORD count = GetConsoleProcessList(ids.data(), static_cast<DWORD>(ids.size()));
        if (count == 0) return false;
        if (count <= ids.size()) {
            for (DWORD i = 0; i < count; ++i) {
                if (ids[i] == childId) return true;
            }
            return false;
        }
        ids.resize(count);
    }
}

BOOL WINAPI onConsoleEvent(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        // A program on the console got the event too and ends at its next
        // stop; this process goes on waiting for it.
        if (const HANDLE program = child.load(); program == nullptr) {
            earlyEnd = event == CTRL_C_EVENT ? kInterruptExitCode : kBreakExitCode;
        } else if (!childOnConsole()) {
            TerminateProcess(program, event == CTRL_C_EVENT ? kInterruptExitCode : kBreakExitCode);
        }
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        // The system ends this process when the handler returns, and the
        // program with it: give the program, which got the event too, the
        // time the system allows to end on its own.
        if (const HANDLE program = child.load(); program != nullptr)
            WaitForSingleObject(program, INFINITE);
        return FALSE;
    default:
        return FALSE;
    }
}

// This process's standard handle `which`, made inheritable for the program.
HANDLE handedOn(DWORD which) {
    HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
    if (SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) return handle;
    HANDLE copy = nullptr;
    if (DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE,
                        DUPLICATE_SAME_ACCESS))
        return copy;
    return handle;
}

} // namespace

int wmain() {
    const std::wstring self = ownPath();
    const std::size_t slash = self.find_last_of(L"\\/");
    const std::size_t dot = self.find_last_of(L'.');
    const std::wstring name = self.substr(slash == std::wstring::npos ? 0 : slash + 1);
    if (self.empty() || dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash) ||
        CompareStringOrdinal(self.c_str() + dot, -1, L".exe", -1, TRUE) == CSTR_EQUAL) {
        writeError(name + L": the console form of a window program: copied as <program>.com "
                          L"beside <program>.exe, it starts that program\r\n");
        return kNotStartedExitCode;
    }
    const std::wstring program = self.substr(0, dot) + L".exe";

    std::wstring line = L"\"" + program + L"\"" + argumentsOf(GetCommandLineW());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = handedOn(STD_INPUT_HANDLE);
    startup.hStdOutput = handedOn(STD_OUTPUT_HANDLE);
    startup.hStdError = handedOn(STD_ERROR_HANDLE);

    // The program ends with this process: it runs in a job that ends when
    // the last handle to it, this process's, goes. (Where the job cannot be
    // had, it runs without one.)
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job != nullptr) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);

    PROCESS_INFORMATION started{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED,
                        nullptr, nullptr, &startup, &started)) {
        const DWORD error = GetLastError();
        writeError(name + L": " + program + L" does not start: " + systemMessage(error) + L"\r\n");
        return kNotStartedExitCode;
    }
    if (job != nullptr) AssignProcessToJobObject(job, started.hProcess);
    childId = started.dwProcessId;
    child = started.hProcess;
    if (const UINT code = earlyEnd.load(); code != 0) TerminateProcess(started.hProcess, code);
    ResumeThread(started.hThread);
    CloseHandle(started.hThread);

    WaitForSingleObject(started.hProcess, INFINITE);
    DWORD code = static_cast<DWORD>(kNotStartedExitCode);
    GetExitCodeProcess(started.hProcess, &code);
    return static_cast<int>(code);
}
