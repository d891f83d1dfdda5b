// A GPIB driver library that plays a 34401A multimeter answering "READ?", for
// the tests of gpibmeter. Configured by environment variables, read at each
// call:
//
//   FAKE_GPIB_LOG       file to which every call appends one line:
//                       "<monotonic seconds>\t<call> <arguments>"; buffers are
//                       quoted with \n, \r, \\, \" and \xHH escapes
//   FAKE_GPIB_REPLY     the bytes ibrd hands back (at most its count; the
//                       rest of the buffer is left as it was)
//   FAKE_GPIB_TIMEOUT   when set: ibrd reads nothing and reports a time-out
//   FAKE_GPIB_DELAY     seconds ibrd takes before it answers (a slow meter,
//                       which keeps the window up for the screenshots)
//   FAKE_GPIB_FAIL      the name of a call that fails (ibdev returns -1, the
//                       others report an error in the status word)
//   FAKE_GPIB_REGISTER  comma-separated results of successive
//                       RegisterGpibGlobalsForThread calls (0 once used up)
//
// Built without the registration functions (FAKE_GPIB_WITHOUT_REGISTRATION)
// or without ibrd (FAKE_GPIB_WITHOUT_IBRD) to try a driver that lacks them.
//
// Its calls have the types and calling convention of the build's form
// (core/gpib_binding.h): on 64-bit Windows it is an ni4882.dll, with the
// status functions Ibsta, Iberr and Ibcnt and no registration; on 32-bit
// Windows a gpib-32.dll, which also exports the status as the variables
// user_ibsta, user_iberr, user_ibcnt and user_ibcntl.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "core/gpib_binding.h"

#ifdef _WIN32
#define FAKE_GPIB_EXPORT extern "C" __declspec(dllexport)
#else
#define FAKE_GPIB_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

constexpr int kErr = 0x8000;
constexpr int kTimo = 0x4000;
constexpr int kEnd = 0x2000;
constexpr int kCmpl = 0x0100;
constexpr int kEabo = 6; // the operation was aborted (time-out)
constexpr int kEdvr = 0; // system error
constexpr int kHandle = 16;

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

double monotonicSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void logCall(const std::string& line) {
    const std::string path = environment("FAKE_GPIB_LOG");
    if (path.empty()) return;
    if (std::FILE* file = std::fopen(path.c_str(), "a")) {
        std::fprintf(file, "%.6f\t%s\n", monotonicSeconds(), line.c_str());
        std::fclose(file);
    }
}

std::string quoted(const void* buffer, std::size_t count) {
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    std::string out = "\"";
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char c = bytes[i];
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\\' || c == '"') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

bool fails(const char* call) {
    return environment("FAKE_GPIB_FAIL") == call;
}

// The caller's status variables, once registered.
int* gIbsta = nullptr;
int* gIberr = nullptr;
int* gIbcnt = nullptr;
long* gIbcntl = nullptr;

} // namespace

// The status of the last call, as the library keeps it.
#if defined(_WIN32) && !defined(_WIN64)
extern "C" {
__declspec(dllexport) int user_ibsta = 0;
__declspec(dllexport) int user_iberr = 0;
__declspec(dllexport) int user_ibcnt = 0;
__declspec(dllexport) long user_ibcntl = 0;
}
#else
namespace {
int user_ibsta = 0;
int user_iberr = 0;
int user_ibcnt = 0;
long user_ibcntl = 0;
} // namespace
#endif

namespace {

int finish(int status, int error = 0, long count = 0) {
    user_ibsta = status;
    user_iberr = error;
    user_ibcnt = static_cast<int>(count);
    user_ibcntl = count;
    if (gIbsta != nullptr) *gIbsta = status;
    if (gIberr != nullptr) *gIberr = error;
    if (gIbcnt != nullptr) *gIbcnt = static_cast<int>(count);
    if (gIbcntl != nullptr) *gIbcntl = count;
    return status;
}

caltrim::gpib_abi::Status simpleCall(const char* call, const std::string& arguments) {
    logCall(std::string(call) + " " + arguments);
    return static_cast<caltrim::gpib_abi::Status>(fails(call) ? finish(kErr | kCmpl, kEdvr)
                                                              : finish(kCmpl));
}

using caltrim::gpib_abi::Count;
using caltrim::gpib_abi::Status;
using caltrim::gpib_abi::WriteBuffer;

} // namespace

FAKE_GPIB_EXPORT int CALTRIM_GPIB_CALL ibdev(int board, int pad, int sad, int tmo, int eot,
                                             int eos) {
    char arguments[96];
    std::snprintf(arguments, sizeof arguments, "%d %d %d %d %d %d", board, pad, sad, tmo, eot, eos);
    logCall(std::string("ibdev ") + arguments);
    if (fails("ibdev")) {
        finish(kErr, kEdvr);
        return -1;
    }
    finish(kCmpl);
    return kHandle;
}

FAKE_GPIB_EXPORT Status CALTRIM_GPIB_CALL ibclr(int ud) {
    return simpleCall("ibclr", std::to_string(ud));
}

FAKE_GPIB_EXPORT Status CALTRIM_GPIB_CALL ibwrt(int ud, WriteBuffer buf, Count count) {
    const auto size = static_cast<std::size_t>(count);
    logCall("ibwrt " + std::to_string(ud) + " " + quoted(buf, size) + " " + std::to_string(count));
    if (fails("ibwrt")) return static_cast<Status>(finish(kErr | kCmpl, kEdvr));
    return static_cast<Status>(finish(kEnd | kCmpl, 0, static_cast<long>(count)));
}

#ifndef FAKE_GPIB_WITHOUT_IBRD
FAKE_GPIB_EXPORT Status CALTRIM_GPIB_CALL ibrd(int ud, void* buf, Count count) {
    const auto size = static_cast<std::size_t>(count);
    logCall("ibrd " + std::to_string(ud) + " " + quoted(buf, size) + " " + std::to_string(count));
    if (fails("ibrd")) return static_cast<Status>(finish(kErr | kCmpl, kEdvr));
    if (const std::string delay = environment("FAKE_GPIB_DELAY"); !delay.empty())
        std::this_thread::sleep_for(std::chrono::duration<double>(std::atof(delay.c_str())));
    if (!environment("FAKE_GPIB_TIMEOUT").empty())
        return static_cast<Status>(finish(kErr | kTimo | kCmpl, kEabo));
    const std::string reply = environment("FAKE_GPIB_REPLY");
    const std::size_t n = std::min(size, reply.size());
    std::memcpy(buf, reply.data(), n);
    return static_cast<Status>(finish(kEnd | kCmpl, 0, static_cast<long>(n)));
}
#endif

FAKE_GPIB_EXPORT Status CALTRIM_GPIB_CALL ibonl(int ud, int v) {
    return simpleCall("ibonl", std::to_string(ud) + " " + std::to_string(v));
}

#if defined(_WIN64)
FAKE_GPIB_EXPORT unsigned long CALTRIM_GPIB_CALL Ibsta() {
    return static_cast<unsigned long>(user_ibsta);
}
FAKE_GPIB_EXPORT unsigned long CALTRIM_GPIB_CALL Iberr() {
    return static_cast<unsigned long>(user_iberr);
}
FAKE_GPIB_EXPORT unsigned long CALTRIM_GPIB_CALL Ibcnt() {
    return static_cast<unsigned long>(user_ibcntl);
}
#endif

#if !defined(FAKE_GPIB_WITHOUT_REGISTRATION) && !defined(_WIN64)
namespace {
int gRegistrations = 0;
} // namespace

FAKE_GPIB_EXPORT int CALTRIM_GPIB_CALL RegisterGpibGlobalsForThread(int* ibsta, int* iberr,
                                                                    int* ibcnt, long* ibcntl) {
    logCall("RegisterGpibGlobalsForThread");
    // The gRegistrations-th entry of the list, 0 past its end.
    const std::string results = environment("FAKE_GPIB_REGISTER");
    int result = 0;
    std::size_t start = 0;
    for (int i = 0; start <= results.size(); ++i) {
        const std::size_t comma = results.find(',', start);
        const std::string item = results.substr(start, comma - start);
        if (i == gRegistrations) {
            result = item.empty() ? 0 : std::atoi(item.c_str());
            break;
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    ++gRegistrations;
    if (result == 0) {
        gIbsta = ibsta;
        gIberr = iberr;
        gIbcnt = ibcnt;
        gIbcntl = ibcntl;
    }
    return result;
}

FAKE_GPIB_EXPORT int CALTRIM_GPIB_CALL UnregisterGpibGlobalsForThread() {
    logCall("UnregisterGpibGlobalsForThread");
    gIbsta = nullptr;
    gIberr = nullptr;
    gIbcnt = nullptr;
    gIbcntl = nullptr;
    return 0;
}
#endif
